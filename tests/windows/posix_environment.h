// For the unit tests built for Windows: the POSIX names the tests use, by the C run-time's own.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
