// The failure table, the raising of a failure and its report bytes. A failure is raised where
// it is met and handled once, at the program entry (services/run_ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Failure numbers; only their messages are ever shown.
enum class Failure : std::uint8_t {
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
  subscript_out_of_range = 9,
  type_mismatch = 13,
  out_of_string_space = 14,
  device_timeout = 24,
  device_fault = 25,
  out_of_paper = 27,
  bad_file_name_or_number = 52,
  file_not_found = 53,
  bad_file_mode = 54,
  file_already_open = 55,
  device_io_error = 57,
  disk_full = 61,
  input_past_end = 62,
  bad_file_name = 64,
  too_many_files = 67,
  device_unavailable = 68,
  permission_denied = 70,
  disk_not_ready = 71,
  disk_media_error = 72,
  path_file_access_error = 75,
  path_not_found = 76,
};

enum class StartupFailure : std::uint8_t {
  runtime_initialization,  // "Error during runtime initialization"
  out_of_memory,           // "Out of memory"
  out_of_string_space,     // "Out of string space"
};

// Where a failure was met: the high half names the module (0011 run driver, 0012 listing scan,
// 0021 text files, 0022 numeric patterns, 0023 value conversions, 0024 start-up), the low half
// the operation.
// The report shows it as " at address MMMM:OOOO", stable from build to build.
enum Site : std::uint32_t {
  SITE_RUN_DERIVE = 0x0011'0002,
  SITE_RUN_TABLES = 0x0011'0003,
  SITE_SCAN_LISTING = 0x0012'0001,
  SITE_OPEN_FILE = 0x0021'0001,
  SITE_AT_END = 0x0021'0002,
  SITE_READ_LINE = 0x0021'0003,
  SITE_PRINT = 0x0021'0004,
  SITE_WRITE_OUT = 0x0021'0005,
  SITE_CLOSE = 0x0021'0006,
  SITE_FILE_NAME = 0x0021'0007,
  SITE_FORMAT_NUMBER = 0x0022'0001,
  SITE_VALUE_OF_TEXT = 0x0023'0001,
  SITE_ROUND_TO_INTEGER = 0x0023'0002,
  SITE_LEFT_PART = 0x0023'0003,
  SITE_MIDDLE_PART = 0x0023'0004,
  SITE_OVERLAY = 0x0023'0005,
  SITE_CONCATENATE = 0x0023'0006,
  SITE_TEXT_STORAGE = 0x0023'0007,
  SITE_STARTUP = 0x0024'0001,
  SITE_LOCK_WAIT = 0x0024'0002,
};

// What raise_failure throws; only the program entry catches it.
struct FailureSignal {
  bool startup;
  Failure number;  // ordinary class
  StartupFailure startup_kind;
  std::uint32_t site;
};

[[noreturn]] void raise_failure(Failure number, std::uint32_t site);
[[noreturn]] void raise_startup_failure(StartupFailure kind);

// The message of a failure number; "Unprintable error" for a number without an entry.
const char* failure_message(int number);

// The message a report shows: of the failure number, or of the start-up failure.
const char* report_message(const FailureSignal& failure);

// A report held in place: the failure path takes no memory from the heap.
struct ReportText {
  char bytes[96];
  std::size_t length;
  std::string_view text() const { return {bytes, length}; }
};

// The report bytes: CR LF, message, " in module ", the 8-character module name,
// " at address SSSS:OOOO", CR LF. A start-up failure gives CR LF and the message only.
ReportText failure_report(const FailureSignal& failure, const char* module_name);

// Sets aside what raising a failure needs: a reserve that goes back to the heap just before a
// failure is thrown (the C++ runtime takes the thrown object from there), and a handler that
// gives it back and throws std::bad_alloc when operator new finds no memory. False when the
// reserve cannot be had.
bool set_aside_failure_memory();

// A start-up failure as a value, for a report made without raising it.
FailureSignal startup_failure(StartupFailure kind);
// Memory that cannot be had during the run: text storage, the failure for a std::bad_alloc
// that reaches the program entry.
FailureSignal text_storage_failure();
