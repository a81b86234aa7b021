/* A preload library for end-to-end tests: the allocation functions of the C library fail with
   ENOMEM at a chosen call, counted from the library's start (1 is the first).
     BEX_FAIL_ALLOC_AT=N     the Nth call fails.
     BEX_FAIL_ALLOC_REST=1   with AT: from the Nth call on the heap is used up, as at a real
                             limit: a call is met only from what has been freed since.
     BEX_FAIL_ALLOC_LARGER=S every call that asks for more than S bytes fails.
     BEX_FAIL_ALLOC_COUNT=F  the number of calls is written to the file F at exit.
   operator new reaches these through malloc. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

static int armed;
static unsigned long fail_at;
static int fail_rest;
static size_t fail_larger;
static unsigned long calls;
static size_t freed_since; /* bytes given back since the heap was used up */
static const char* count_path;

__attribute__((constructor)) static void start(void) {
  const char* at = getenv("BEX_FAIL_ALLOC_AT");
  const char* rest = getenv("BEX_FAIL_ALLOC_REST");
  const char* larger = getenv("BEX_FAIL_ALLOC_LARGER");
  fail_at = at != NULL ? strtoul(at, NULL, 10) : 0;
  fail_rest = rest != NULL && strcmp(rest, "1") == 0;
  fail_larger = larger != NULL ? (size_t)strtoull(larger, NULL, 10) : 0;
  count_path = getenv("BEX_FAIL_ALLOC_COUNT");
  armed = 1;
}

__attribute__((destructor)) static void finish(void) {
  if (count_path == NULL || *count_path == '\0') return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", calls);
  const int fd = open(count_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) < 0) {
    /* nothing to be done */
  }
  close(fd);
}

static int used_up(void) {
  return fail_rest && fail_at != 0 && calls >= fail_at;
}

/* Counts one call for size bytes; true when it is to fail. */
static int refused(size_t size) {
  if (!armed) return 0;
  ++calls;
  int refuse = fail_larger != 0 && size > fail_larger;
  if (fail_at != 0 && calls == fail_at) refuse = 1;
  if (!refuse && used_up() && calls > fail_at) {
    if (size <= freed_since) {
      freed_since -= size;
    } else {
      refuse = 1;
    }
  }
  if (refuse) errno = ENOMEM;
  return refuse;
}

void free(void* block) {
  if (block != NULL && armed && used_up()) freed_since += malloc_usable_size(block);
  __libc_free(block);
}

void* malloc(size_t size) {
  return refused(size) ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  const size_t total = size != 0 && count > (size_t)-1 / size ? (size_t)-1 : count * size;
  return refused(total) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  /* A size of 0 with a block frees it: no allocation. */
  if (block != NULL && size == 0) {
    free(block);
    return NULL;
  }
  const size_t had = block != NULL ? malloc_usable_size(block) : 0;
  if (refused(size)) return NULL;
  void* moved = __libc_realloc(block, size);
  if (moved != NULL && armed && used_up()) freed_since += had;
  return moved;
}

void* memalign(size_t alignment, size_t size) {
  return refused(size) ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return refused(size) ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (refused(size)) return ENOMEM;
  void* got = __libc_memalign(alignment, size);
  if (got == NULL) return ENOMEM;
  *block = got;
  return 0;
}
