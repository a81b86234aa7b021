// For the tests of the Windows programs under wine: takes the working directory's lock as a run
// takes it, or with a file's name holds that file open without sharing it, as another program
// may; says so by the file HELD, and keeps either until its standard input ends.

#include <windows.h>

#include <cstdio>

#include "platform/host_lock.h"

int main(int argc, char** argv) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (argc > 1) {
    file =
        CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
  } else if (host_lock_working_directory(60) != HostLock::taken) {
    return 1;
  }
  std::FILE* held = std::fopen("HELD", "wb");
  if (held == nullptr || std::fclose(held) != 0) return 1;
  while (std::getchar() != EOF) {
  }
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  } else {
    host_unlock_working_directory();
  }
  return 0;
}
