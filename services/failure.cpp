// The failure table, the raising of a failure with the memory it needs, and the report bytes.

#include "services/failure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/host_console.h"

namespace {

// Turns a failure number or start-up kind into a thrown FailureSignal, and a signal into the bytes
// of its report. The shared state is failure_reserve: set_aside_failure_memory fills it and
// installs the handler, so it has to run before the reserve can help, and both raising functions
// and the handler empty it before they throw. After that it stays empty until
// set_aside_failure_memory is called again. Reports are put together piece by piece in a fixed
// ReportText, from constant messages and the caller's module name.
struct MessageEntry {
  Failure number;
  const char* message;
};

// Only the entries this system can meet.
constexpr MessageEntry MESSAGE_TABLE[] = {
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

// Enough for the thrown failure and a second one met while the channels are closed, with the
// C++ runtime's own bookkeeping around each.
constexpr std::size_t FAILURE_RESERVE_SIZE = std::size_t{64} * 1024;
void* failure_reserve = nullptr;

// May run any number of times: free does nothing with null, and the reset to null keeps a second
// call from freeing the same block twice.
void give_back_reserve() {
  std::free(failure_reserve);
  failure_reserve = nullptr;
}

// operator new tries again whenever its handler returns, so throwing here is what ends the failed
// allocation.
void out_of_memory_handler() {
  give_back_reserve();
  throw std::bad_alloc();
}

// Cuts text that does not fit, so length never passes the 96 bytes. No terminating NUL is written;
// read the result through text().
void append(ReportText& report, const char* text) {
  const std::size_t room = sizeof report.bytes - report.length;
  const std::size_t length = std::min(std::strlen(text), room);
  std::memcpy(report.bytes + report.length, text, length);
  report.length += length;
}

void append_hex4(ReportText& report, unsigned value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  char digits[5];
  // Fills from the right, lowest digit first, which keeps leading zeros: 0x21 becomes "0021". Bits
  // above the low 16 are dropped.
  for (int i = 3; i >= 0; --i) {
    digits[i] = DIGITS[value & 0xF];
    value >>= 4;
  }
  digits[4] = '\0';
  append(report, digits);
}

}  // namespace

void raise_failure(Failure number, std::uint32_t site) {
  give_back_reserve();
  // The start-up kind is only a filler here, since readers look at startup first.
  throw FailureSignal{false, number, StartupFailure::runtime_initialization, site};
}

void raise_startup_failure(StartupFailure kind) {
  give_back_reserve();
  throw startup_failure(kind);
}

FailureSignal startup_failure(StartupFailure kind) {
  return FailureSignal{true, Failure::illegal_function_call, kind, SITE_STARTUP};
}

FailureSignal text_storage_failure() {
  return FailureSignal{false, Failure::out_of_string_space, StartupFailure::runtime_initialization,
                       SITE_TEXT_STORAGE};
}

const char* failure_message(int number) {
  // An int is compared, not a Failure, so a number outside the enumeration can be asked for and
  // falls through to the default text.
  for (const MessageEntry& entry : MESSAGE_TABLE) {
    if (static_cast<int>(entry.number) == number) return entry.message;
  }
  return "Unprintable error";
}

namespace {

const char* startup_message(StartupFailure kind) {
  switch (kind) {
    case StartupFailure::out_of_memory:
      return "Out of memory";
    case StartupFailure::out_of_string_space:
      return "Out of string space";
    case StartupFailure::runtime_initialization:
      break;
  }
  return "Error during runtime initialization";
}

}  // namespace

const char* report_message(const FailureSignal& failure) {
  return failure.startup ? startup_message(failure.startup_kind)
                         : failure_message(static_cast<int>(failure.number));
}

// The longest message has 23 characters, so with an 8-character module name a report takes at most
// 67 of the 96 bytes.
ReportText failure_report(const FailureSignal& failure, const char* module_name) {
  ReportText report{};
  append(report, "\r\n");
  if (failure.startup) {
    append(report, startup_message(failure.startup_kind));
    if (host_startup_report_ends_line()) append(report, "\r\n");
    return report;
  }
  append(report, failure_message(static_cast<int>(failure.number)));
  append(report, " in module ");
  append(report, module_name);
  append(report, " at address ");
  append_hex4(report, failure.site >> 16);
  append(report, ":");
  append_hex4(report, failure.site & 0xFFFF);
  append(report, "\r\n");
  return report;
}

bool set_aside_failure_memory() {
  if (failure_reserve == nullptr) failure_reserve = std::malloc(FAILURE_RESERVE_SIZE);
  // Installed even when the reserve could not be had.
  std::set_new_handler(out_of_memory_handler);
  return failure_reserve != nullptr;
}
