// The closing of the channels at either end of a run, a failure met while closing reported in
// turn, and the words for what a start-up failed on.

#include "services/run_ends.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_lock.h"
#include "services/console.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_FAILURE_REPORTED = 1;

// Text built in place, cut where it fills: the failure path takes no memory.
struct LineText {
  char* bytes;
  std::size_t room;
  std::size_t length = 0;

  void add(std::string_view text) {
    const std::size_t taken = std::min(text.size(), room - 1 - length);
    std::memcpy(bytes + length, text.data(), taken);
    length += taken;
    bytes[length] = '\0';
  }
  // Bytes from outside (a path, a setting) with their control bytes escaped.
  void add_shown(std::string_view text) {
    length += shown_text_into(text, bytes + length, room - length);
  }
};

// A failure at an operation on a file names that file; the others name their step.
bool about_a_file(const FailureSignal& failure) {
  switch (failure.site) {
    case SITE_OPEN_FILE:
    case SITE_AT_END:
    case SITE_READ_LINE:
    case SITE_PRINT:
    case SITE_WRITE_OUT:
    case SITE_CLOSE:
    case SITE_FILE_NAME:
    case SITE_SCAN_LISTING:
      return true;
    default:
      return lowest_open_channel() != 0;
  }
}

const char* step_of(const FailureSignal& failure) {
  if (failure.startup) return "at start-up";
  switch (failure.site) {
    case SITE_RUN_DERIVE:
    case SITE_VALUE_OF_TEXT:
    case SITE_ROUND_TO_INTEGER:
      return "the number of directories (line 1 of BEX.CFG)";
    case SITE_RUN_TABLES:
      return "the tables of the directories";
    case SITE_FORMAT_NUMBER:
      return "the figures";
    case SITE_LOCK_WAIT:
      return "the lock of this folder";
    default:
      return "the run";
  }
}

char error_line[8192];

// Where standard error is not the terminal the report is drawn on (a log, cron's mail, the
// journal), the failure also goes there as one line: the program, the file or the step, the
// report's message. A drive setting or working folder that stops the start is named on the
// terminal too. Where the line follows a report that ended bare, it begins on a line of its own.
void write_error_line(const FailureSignal& failure, const char* program_name,
                      const ReportText& report) {
  const bool apart = host_stderr_apart();
  const bool start_problem = failure.startup &&
                             failure.startup_kind == StartupFailure::runtime_initialization &&
                             host_start_note().problem != HostStartProblem::none &&
                             host_start_note().problem != HostStartProblem::other;
  if (!apart && !start_problem) return;
  LineText line{error_line, sizeof error_line};
  // After a report that ends bare (the start-up's) on the same terminal or in the same log.
  if (report.length > 0 && report.bytes[report.length - 1] != '\n' &&
      host_stderr_follows_stdout()) {
    line.add("\n");
  }
  line.add(program_name);
  line.add(": ");
  if (start_problem) {
    line.length += start_problem_text(line.bytes + line.length, line.room - line.length);
  } else {
    const char* file = about_a_file(failure) ? last_file_tried() : "";
    if (*file != '\0') {
      line.add_shown(file);
    } else {
      line.add(step_of(failure));
    }
    line.add(": ");
    line.add(report_message(failure));
  }
  line.add("\n");
  std::fwrite(line.bytes, 1, line.length, stderr);
  std::fflush(stderr);
}

void write_report(const FailureSignal& failure, const char* program_name, const char* module_name) {
  const ReportText report = failure_report(failure, module_name);
  console_write_raw(report.bytes, report.length);
  console_flush();
  write_error_line(failure, program_name, report);
}

// Closes every open channel; a failure met on the way is reported in turn and that channel
// let go, and the rest are still closed. True when every channel closed cleanly.
bool close_every_channel(const char* program_name, const char* module_name) {
  bool clean = true;
  while (int channel = lowest_open_channel()) {
    try {
      close_files({channel});
    } catch (const FailureSignal& failure) {
      write_report(failure, program_name, module_name);
      discard_channel(channel);
      clean = false;
    }
  }
  return clean;
}

}  // namespace

std::size_t start_problem_text(char* out, std::size_t room) {
  const HostStartNote& note = host_start_note();
  LineText text{out, room};
  out[0] = '\0';
  const char drive[] = {note.letter, ':', '\0'};
  const char variable[] = {'B', 'E', 'X', '_', 'D', 'R', 'I', 'V', 'E', '_', note.letter, '\0'};
  switch (note.problem) {
    case HostStartProblem::none:
    case HostStartProblem::other:
      return 0;
    case HostStartProblem::working_on_no_drive:
      text.add_shown(note.value);
      text.add(
          ": the working folder lies on no drive; run in a folder of a drive, or give it a "
          "drive of its own (");
      text.add_shown(note.remedy);
      text.add(")");
      return text.length;
    case HostStartProblem::working_unreachable:
      text.add(
          "the working folder cannot be reached (removed, or a folder above it may not be "
          "searched); change to it again");
      return text.length;
    default:
      break;
  }
  text.add(variable);
  text.add(": ");
  switch (note.problem) {
    case HostStartProblem::drive_empty:
      text.add("empty; set it to the folder that drive ");
      text.add(drive);
      text.add(" stands for (");
      text.add_shown(note.remedy);
      text.add("), or unset it");
      break;
    case HostStartProblem::drive_quoted:
      text.add_shown(note.value);
      text.add(" is in quotes, which no folder's name holds; set it without them (");
      text.add_shown(note.remedy);
      text.add(")");
      break;
    case HostStartProblem::drive_missing:
      text.add_shown(note.value);
      text.add(" does not exist; create that folder, or set ");
      text.add(variable);
      text.add(" to the folder that drive ");
      text.add(drive);
      text.add(" stands for");
      break;
    case HostStartProblem::drive_not_folder:
      text.add_shown(note.value);
      text.add(" is no folder; set it to the folder that drive ");
      text.add(drive);
      text.add(" stands for (");
      text.add_shown(note.remedy);
      text.add(")");
      break;
    default:
      text.add_shown(note.value);
      text.add(
          " cannot be reached by this user (a folder on the way may not be searched); set "
          "it to a folder this user may search");
      break;
  }
  return text.length;
}

int end_run(const char* program_name, const char* module_name) {
  const bool clean = close_every_channel(program_name, module_name);
  // Whoever waits for the directory need not wait for a person reading a failure.
  host_unlock_working_directory();
  if (clean) return EXIT_NORMAL;
  console_key_wait();
  return EXIT_FAILURE_REPORTED;
}

int report_failure(const FailureSignal& failure, const char* program_name,
                   const char* module_name) {
  abandon_print();
  write_report(failure, program_name, module_name);
  // A file the failure cut off keeps its old bytes: nothing half written is given to it.
  abandon_files();
  host_unlock_working_directory();
  if (!failure.startup) console_key_wait();
  return EXIT_FAILURE_REPORTED;
}
