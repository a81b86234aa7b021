/* A preload library for end-to-end tests: write() and read() fail with a chosen errno on
   descriptors whose path ends with a chosen suffix (BEX_FAIL_{WRITE,READ}_{SUFFIX,ERRNO}). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*write_call)(int, const void*, size_t);
typedef ssize_t (*read_call)(int, void*, size_t);

static int chosen_errno(const char* variable) {
  const char* value = getenv(variable);
  return value != NULL ? atoi(value) : EIO;
}

static int path_ends_with(int fd, const char* suffix) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  const size_t suffix_length = strlen(suffix);
  return (size_t)length >= suffix_length &&
         memcmp(path + length - (ssize_t)suffix_length, suffix, suffix_length) == 0;
}

ssize_t write(int fd, const void* bytes, size_t size) {
  static write_call real_write;
  if (real_write == NULL) *(void**)&real_write = dlsym(RTLD_NEXT, "write");
  const char* suffix = getenv("BEX_FAIL_WRITE_SUFFIX");
  if (suffix != NULL && *suffix != '\0' && path_ends_with(fd, suffix)) {
    errno = chosen_errno("BEX_FAIL_WRITE_ERRNO");
    return -1;
  }
  return real_write(fd, bytes, size);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static read_call real_read;
  if (real_read == NULL) *(void**)&real_read = dlsym(RTLD_NEXT, "read");
  const char* suffix = getenv("BEX_FAIL_READ_SUFFIX");
  if (suffix != NULL && *suffix != '\0' && path_ends_with(fd, suffix)) {
    errno = chosen_errno("BEX_FAIL_READ_ERRNO");
    return -1;
  }
  return real_read(fd, buffer, size);
}
