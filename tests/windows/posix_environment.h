// For the unit tests built for Windows: POSIX's unsetenv by the C run-time's own call.
#pragma once

#include <stdlib.h>

inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
