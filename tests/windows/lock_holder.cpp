// For the tests of the Windows programs under wine: takes the working directory's lock as a run
// takes it, says so by the file HELD, and keeps the lock until its standard input ends.

#include <cstdio>

#include "platform/host_lock.h"

int main() {
  if (host_lock_working_directory(60) != HostLock::taken) return 1;
  std::FILE* held = std::fopen("HELD", "wb");
  if (held == nullptr || std::fclose(held) != 0) return 1;
  while (std::getchar() != EOF) {
  }
  host_unlock_working_directory();
  return 0;
}
