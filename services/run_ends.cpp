// The start-up of the services and the closing of the channels at either end of a run; a
// failure met while closing is reported in turn.

#include "services/run_ends.h"

#include <cstdio>
#include <new>

#include "platform/host_files.h"
#include "platform/host_lock.h"
#include "services/console.h"
#include "services/text_files.h"

namespace {

constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_FAILURE_REPORTED = 1;

void write_report(const FailureSignal& failure, const char* module_name) {
  const ReportText report = failure_report(failure, module_name);
  console_write_raw(report.bytes, report.length);
  console_flush();
}

// Closes every open channel; a failure met on the way is reported in turn and that channel
// let go, and the rest are still closed. True when every channel closed cleanly.
bool close_every_channel(const char* module_name) {
  bool clean = true;
  while (int channel = lowest_open_channel()) {
    try {
      close_files({channel});
    } catch (const FailureSignal& failure) {
      write_report(failure, module_name);
      discard_channel(channel);
      clean = false;
    }
  }
  return clean;
}

// A second run in this directory waits here until the first has closed its files: before the
// terminal's modes change and its screen is cleared, so that its keys still stop it.
void take_directory_lock(const char* program_name) {
  HostLock lock = host_lock_working_directory(false);
  if (lock == HostLock::held_elsewhere) {
    std::fprintf(stderr, "%s: waiting for another run in this folder to end\n", program_name);
    lock = host_lock_working_directory(true);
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

int end_run(const char* module_name) {
  const bool clean = close_every_channel(module_name);
  // Whoever waits for the directory need not wait for a person reading a failure.
  host_unlock_working_directory();
  if (clean) return EXIT_NORMAL;
  console_key_wait();
  return EXIT_FAILURE_REPORTED;
}

int report_failure(const FailureSignal& failure, const char* module_name) {
  abandon_print();
  write_report(failure, module_name);
  // A file the failure cut off keeps its old bytes: nothing half written is given to it.
  abandon_files();
  host_unlock_working_directory();
  if (!failure.startup) console_key_wait();
  return EXIT_FAILURE_REPORTED;
}
