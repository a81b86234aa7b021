/* A preload library for end-to-end tests: the allocation functions of the C library fail with
   ENOMEM at a chosen call. BEX_FAIL_ALLOC_AT=N fails the Nth call counted from the library's
   start (1 is the first); with BEX_FAIL_ALLOC_REST=1 every call from the Nth on fails, as when
   memory is used up. BEX_FAIL_ALLOC_LARGER=S fails every call that asks for more than S bytes.
   BEX_FAIL_ALLOC_COUNT=path has the number of calls written there at exit.
   operator new reaches these through malloc. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static int armed;
static unsigned long fail_at;
static int fail_rest;
static size_t fail_larger;
static unsigned long calls;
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

/* Counts one call for size bytes; true when it is to fail. */
static int refused(size_t size) {
  if (!armed) return 0;
  ++calls;
  const int by_size = fail_larger != 0 && size > fail_larger;
  const int by_count = fail_at != 0 && (calls == fail_at || (fail_rest && calls > fail_at));
  if (by_size || by_count) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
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
  if (block != NULL && size == 0) return __libc_realloc(block, size);
  return refused(size) ? NULL : __libc_realloc(block, size);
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
