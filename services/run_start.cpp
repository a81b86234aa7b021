// The start of the services: the platform's descriptors and drives, the working directory's
// lock, the console and the channels, each in its turn.

#include "services/run_start.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/host_files.h"
#include "platform/host_lock.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

// Anyone who may read the folder may hold its lock, so the wait has a bound: 120 seconds, or the
// 0 to 120 of BEX_LOCK_WAIT.
constexpr int LOCK_WAIT_SECONDS = 120;

int lock_wait_seconds() {
  const char* given = std::getenv("BEX_LOCK_WAIT");
  if (given == nullptr || *given == '\0') return LOCK_WAIT_SECONDS;
  char* end = nullptr;
  const long seconds = std::strtol(given, &end, 10);
  if (*end != '\0' || seconds < 0 || seconds > LOCK_WAIT_SECONDS) return LOCK_WAIT_SECONDS;
  return static_cast<int>(seconds);
}

// A lock still held after the bound: who holds it, where the system says, and the run stops as
// at a lock violation, before it has read or written anything.
[[noreturn]] void give_up_lock(const char* program_name, int seconds) {
  HostLockHolder holder;
  if (host_lock_holder(&holder)) {
    const std::string user = holder.user.empty() ? "" : " of user " + holder.user;
    std::fprintf(stderr,
                 "%s: the lock of this folder is still held after %d s, by process %ld%s; the "
                 "run stops\n",
                 program_name, seconds, holder.process, user.c_str());
  } else {
    std::fprintf(stderr, "%s: the lock of this folder is still held after %d s; the run stops\n",
                 program_name, seconds);
  }
  raise_failure(Failure::permission_denied, SITE_LOCK_WAIT);
}

// A second run in this directory waits here until the first has closed its files: before the
// terminal's modes change and its screen is cleared, so that its keys still stop it.
void take_directory_lock(const char* program_name) {
  HostLock lock = host_lock_working_directory(0);
  if (lock == HostLock::held_elsewhere) {
    std::fprintf(stderr, "%s: waiting for another run in this folder to end\n", program_name);
    const int seconds = lock_wait_seconds();
    lock = host_lock_working_directory(seconds);
    if (lock == HostLock::held_elsewhere) give_up_lock(program_name, seconds);
  }
  if (lock == HostLock::unreadable) {
    std::fprintf(stderr,
                 "%s: this folder cannot be locked (this user may not read it), so the run goes "
                 "on without waiting for other runs\n",
                 program_name);
  } else if (lock == HostLock::unavailable) {
    std::fprintf(stderr,
                 "%s: this folder cannot be locked, so the run goes on without waiting for other "
                 "runs\n",
                 program_name);
  }
}

}  // namespace

void start_services(const char* program_name) {
  try {
    // Descriptors 0 to 2 come first, so that no file the run opens can take their numbers.
    if (!host_start_files()) {
      raise_startup_failure(host_start_lacked_memory() ? StartupFailure::out_of_memory
                                                       : StartupFailure::runtime_initialization);
    }
  } catch (const std::bad_alloc&) {
    raise_startup_failure(StartupFailure::out_of_memory);
  }
  take_directory_lock(program_name);
  try {
    start_console();
  } catch (const std::bad_alloc&) {
    raise_startup_failure(StartupFailure::out_of_memory);
  }
  try {
    start_text_files();
  } catch (const std::bad_alloc&) {
    raise_startup_failure(StartupFailure::out_of_string_space);
  }
}
