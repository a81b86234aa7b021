// The failure table and report, and the closing of the channels at either end of a run.

#include "services/failure.h"

#include <cstdio>

#include "platform/host_files.h"
#include "platform/host_lock.h"
#include "services/console.h"
#include "services/text_files.h"

namespace {

struct MessageEntry {
  Failure number;
  const char* message;
};

// Only the entries this system can meet.
constexpr MessageEntry MessageTable[] = {
    {Failure::illegal_function_call, "Illegal function call"},
    {Failure::overflow, "Overflow"},
    {Failure::out_of_memory, "Out of memory"},
    {Failure::subscript_out_of_range, "Subscript out of range"},
    {Failure::type_mismatch, "Type mismatch"},
    {Failure::out_of_string_space, "Out of string space"},
    {Failure::device_timeout, "Device timeout"},
    {Failure::device_fault, "Device fault"},
    {Failure::out_of_paper, "Out of paper"},
    {Failure::bad_file_name_or_number, "Bad file name or number"},
    {Failure::file_not_found, "File not found"},
    {Failure::bad_file_mode, "Bad file mode"},
    {Failure::file_already_open, "File already open"},
    {Failure::device_io_error, "Device I/O error"},
    {Failure::disk_full, "Disk full"},
    {Failure::input_past_end, "Input past end of file"},
    {Failure::bad_file_name, "Bad file name"},
    {Failure::too_many_files, "Too many files"},
    {Failure::device_unavailable, "Device unavailable"},
    {Failure::permission_denied, "Permission denied"},
    {Failure::disk_not_ready, "Disk not ready"},
    {Failure::disk_media_error, "Disk-media error"},
    {Failure::path_file_access_error, "Path/File access error"},
    {Failure::path_not_found, "Path not found"},
};

constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_FAILURE_REPORTED = 1;

void write_report(const FailureSignal& failure, const char* module_name) {
  const std::string report = failure_report(failure, module_name);
  console_write_raw(report.data(), report.size());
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

}  // namespace

void raise_failure(Failure number, std::uint32_t site) {
  throw FailureSignal{false, number, StartupFailure::runtime_initialization, site};
}

void raise_startup_failure(StartupFailure kind) {
  throw FailureSignal{true, Failure::illegal_function_call, kind, SITE_STARTUP};
}

const char* failure_message(int number) {
  for (const MessageEntry& entry : MessageTable) {
    if (static_cast<int>(entry.number) == number) return entry.message;
  }
  return "Unprintable error";
}

const char* startup_message(StartupFailure kind) {
  switch (kind) {
    case StartupFailure::out_of_memory:
      return "Out of memory";
    case StartupFailure::runtime_initialization:
      break;
  }
  return "Error during runtime initialization";
}

std::string failure_report(const FailureSignal& failure, const char* module_name) {
  std::string report = "\r\n";
  if (failure.startup) return report + startup_message(failure.startup_kind);
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", unsigned(failure.site >> 16),
                unsigned(failure.site & 0xFFFF));
  report += failure_message(static_cast<int>(failure.number));
  report += " in module ";
  report += module_name;
  report += " at address ";
  report += address;
  report += "\r\n";
  return report;
}

void start_services() {
  // Descriptors 0 to 2 come first, so that no file the run opens can take their numbers.
  if (!host_start_files()) raise_startup_failure(StartupFailure::runtime_initialization);
  start_console();
  start_text_files();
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
  close_every_channel(module_name);
  host_unlock_working_directory();
  if (!failure.startup) console_key_wait();
  return EXIT_FAILURE_REPORTED;
}
