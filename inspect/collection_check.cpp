// The collection check: the run's names, drives and line rules, applied to regular files opened
// for reading only; each point found is said as what the run will do and what to do about it.
// Here the report: the points in order, the figures of the headers written, and the stop, as
// lines in the form compilers write or as JSON Lines.

#include "inspect/collection_check.h"

#include <cstdio>

#include "generator/figure_texts.h"
#include "generator/header_block.h"
#include "generator/header_file.h"
#include "generator/listing_scan.h"
#include "generator/run_driver.h"
#include "generator/run_state.h"
#include "inspect/collection_check_internal.h"
#include "platform/host_advice.h"
#include "platform/host_files.h"
#include "services/cp437.h"
#include "services/failure.h"
#include "services/numeric_patterns.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

const char* severity_word(Severity severity) {
  switch (severity) {
    case Severity::error:
      return "error";
    case Severity::warning:
      return "warning";
    default:
      return "note";
  }
}

void run_stops(Check& check, long d, const Text& name) {
  if (check.stop_directory != 0) return;
  check.stop_directory = d;
  check.stop_name = name;
  // The point that says why: the last error of that file.
  check.stop_point = check.points.size();
  for (std::size_t i = check.points.size(); i-- > 0;) {
    if (check.points[i].name == name && check.points[i].severity == Severity::error) {
      check.stop_point = i;
      break;
    }
  }
}

// "FILE:LINE: SEVERITY: " as compilers begin their lines, the host path escaped as every echoed
// name is, so that nothing in it acts on the terminal.
std::string location(const std::string& file, long line, Severity severity) {
  std::string out = shown_text(file);
  if (line > 0) out += ":" + std::to_string(line);
  return out + ": " + severity_word(severity) + ": ";
}

std::string point_line(const CheckPoint& point) {
  std::string out = location(point.file, point.line, point.severity);
  if (!point.name.empty()) out += cp437_as_utf8(point.name) + ": ";
  out += point.message;
  if (!point.remedy.empty()) out += "; " + point.remedy;
  return out + "\n";
}

std::string figures_line(const HeaderFigures& figures) {
  return location(figures.file, 0, Severity::note) + cp437_as_utf8(figures.name) + ": Files " +
         figures.count_text + ", K-Bytes " + figures.kbytes_text + "\n";
}

// The headers after the stop, which the run does not write.
struct Unwritten {
  int first = 0;
  int last = -1;
};

Unwritten unwritten_after_stop(const Check& check, long n) {
  Unwritten headers;
  if (check.stop_directory <= 0) return headers;
  headers.first = static_cast<int>(check.stop_directory + 1);
  headers.last = static_cast<int>(n);
  return headers;
}

const CheckPoint* stop_point(const Check& check) {
  if (check.stop_directory == 0 || check.stop_point >= check.points.size()) return nullptr;
  return &check.points[check.stop_point];
}

std::string stop_line(const Check& check, const Unwritten& headers) {
  if (headers.first > headers.last) return std::string();
  const Text first = header_file_name(headers.first);
  std::string where = cp437_as_utf8(check.stop_name);
  const CheckPoint* point = stop_point(check);
  if (point != nullptr && point->line > 0) {
    where = "line " + std::to_string(point->line) + " of " + where;
  }
  return location(place_of(check, first), 0, Severity::note) + cp437_as_utf8(first) +
         (headers.first < headers.last ? " to " + cp437_as_utf8(header_file_name(headers.last))
                                       : std::string()) +
         ": not written until the stop at " + where + " is mended\n";
}

// JSON Lines: one object a line, its kind first.
std::string json_point(const CheckPoint& point) {
  std::string out = "{\"kind\":\"point\",\"file\":" + json_string(point.file);
  if (point.line > 0) out += ",\"line\":" + std::to_string(point.line);
  return out + ",\"severity\":\"" + severity_word(point.severity) +
         "\",\"name\":" + json_string(cp437_as_utf8(point.name)) +
         ",\"message\":" + json_string(point.message) + ",\"remedy\":" + json_string(point.remedy) +
         "}\n";
}

std::string json_figures(const HeaderFigures& figures) {
  char kbytes[32];
  std::snprintf(kbytes, sizeof kbytes, "%.0f", figures.kbytes);
  return "{\"kind\":\"header\",\"file\":" + json_string(figures.file) +
         ",\"name\":" + json_string(cp437_as_utf8(figures.name)) +
         ",\"files\":" + std::to_string(figures.file_count) + ",\"kbytes\":" + kbytes +
         ",\"files_text\":" + json_string(figures.count_text) +
         ",\"kbytes_text\":" + json_string(figures.kbytes_text) + "}\n";
}

// Where the run stops and why: the point that stops it, and the headers it leaves unwritten;
// report, when the check meets the failure itself, is the message of the run's report.
std::string json_stop(const Check& check, const Unwritten& headers, const char* report) {
  const CheckPoint* point = stop_point(check);
  if (point == nullptr) {
    return report == nullptr
               ? std::string()
               : "{\"kind\":\"stop\",\"report\":" + json_string(report) + ",\"not_written\":[]}\n";
  }
  std::string out = "{\"kind\":\"stop\",\"file\":" + json_string(point->file);
  if (point->line > 0) out += ",\"line\":" + std::to_string(point->line);
  out += ",\"name\":" + json_string(cp437_as_utf8(point->name));
  if (check.stop_directory > 0) out += ",\"directory\":" + std::to_string(check.stop_directory);
  out += ",\"message\":" + json_string(point->message);
  if (report != nullptr) out += ",\"report\":" + json_string(report);
  out += ",\"not_written\":[";
  for (int d = headers.first; d <= headers.last; ++d) {
    out += (d == headers.first ? "" : ",") + json_string(cp437_as_utf8(header_file_name(d)));
  }
  return out + "]}\n";
}

void print_all(const Check& check, CheckFormat format, long n, const char* report, int* status) {
  const Unwritten headers = unwritten_after_stop(check, n);
  std::string out;
  if (format == CheckFormat::json) {
    for (const CheckPoint& point : check.points) out += json_point(point);
    for (const HeaderFigures& figures : check.figures) out += json_figures(figures);
    out += json_stop(check, headers, report);
  } else {
    for (const CheckPoint& point : check.points) out += point_line(point);
    for (const HeaderFigures& figures : check.figures) out += figures_line(figures);
    out += stop_line(check, headers);
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    *status = 1;
  }
}

int check_status(const Check& check) {
  for (const CheckPoint& point : check.points) {
    if (point.severity != Severity::note) return 1;
  }
  return 0;
}

std::string figure_text(const Text& field, int width) {
  Text shown = left_part(field, width);
  const std::size_t first = shown.find_first_not_of(' ');
  return first == Text::npos ? shown : shown.substr(first);
}

// False, with its point, when a drive setting or the working folder stops the run at its start.
bool start_check(Check& check) {
  if (!host_start_files()) {
    if (start_problem_point(check)) return false;
    raise_startup_failure(StartupFailure::runtime_initialization);
  }
  start_text_files();
  const DriveTable& drives = drive_table();
  std::string root;
  host_drive_root(drives.current_drive, &root);
  std::string directory = drives.current_directory[drives.current_drive - 'A'];
  const char separator = host_path_separator();
  for (char& c : directory) {
    if (c == '\\') c = separator;
  }
  check.working_directory = root;
  if (!directory.empty()) {
    if (check.working_directory.back() != separator) check.working_directory += separator;
    check.working_directory += directory;
  }
  return true;
}

// The stops in BEX.CFG itself: the points so far, and where the run stops, which is the last
// error among them.
void config_stops(Check& check) {
  for (std::size_t i = check.points.size(); i-- > 0;) {
    if (check.points[i].severity == Severity::error) {
      check.stop_directory = -1;
      check.stop_name = check.points[i].name;
      check.stop_point = i;
      return;
    }
  }
}

}  // namespace

void add_point(Check& check, const Text& name, long line, Severity severity, std::string message,
               std::string remedy) {
  CheckPoint point{name, std::string(), line, severity, std::move(message), std::move(remedy)};
  long place_line = 0;
  point.file = place_of(check, name, &place_line);
  if (point.line == 0) point.line = place_line;
  check.points.push_back(std::move(point));
}

std::string quoted(std::string_view bytes) {
  return "\"" + cp437_as_utf8(bytes) + "\"";
}

std::string message_of(Failure failure) {
  return std::string("\"") + failure_message(static_cast<int>(failure)) + "\"";
}

namespace {
// The directory cycles as the run goes through them, with their points and figures.
void look_at_directories(Check& check, long n);
}  // namespace

int check_collection(CheckFormat format) {
  Check check;
  int status = 0;
  if (!start_check(check)) {
    print_all(check, format, 0, nullptr, &status);
    return 1;
  }
  try {
    if (!load_for_look(check)) {
      config_stops(check);
      print_all(check, format, 0, nullptr, &status);
      return 1;
    }
  } catch (const FailureSignal& failure) {
    config_stops(check);
    // Lines of JSON, and nothing else: the run's report goes into the stop.
    if (format == CheckFormat::json) {
      print_all(check, format, 0, failure_message(static_cast<int>(failure.number)), &status);
      return 1;
    }
    print_all(check, format, 0, nullptr, &status);
    throw;
  }
  const long n = directory_count(check);
  if (n < 0) {
    config_stops(check);
    print_all(check, format, 0, nullptr, &status);
    return 1;
  }
  check.prefix_line = n + 2;
  setting_points(check, n);
  try {
    look_at_directories(check, n);
  } catch (const FailureSignal& failure) {
    // A failure the check meets itself (a read refused), which a report would follow.
    if (format != CheckFormat::json) throw;
    const bool first_stop = check.stop_directory == 0;
    print_all(check, format, n,
              first_stop ? failure_message(static_cast<int>(failure.number)) : nullptr, &status);
    return 1;
  }
  print_all(check, format, n, nullptr, &status);
  return status != 0 ? status : check_status(check);
}

namespace {

void look_at_directories(Check& check, long n) {
  const long prefix_line = n + 2;
  // COUNT is written in every cycle, first after the scan of directory 1.
  bool count_writable = true;
  if (n > 0) {
    const Text count = checked_name(check, SCRATCH_FILE, "at the first directory", 0);
    count_writable =
        !count.empty() && writable_point(check, SCRATCH_FILE, count, "at the first directory");
  }
  for (long d = 1; d <= n; ++d) {
    const int dir = static_cast<int>(d);
    const Text listing = listing_file_name(dir);
    const Text header = header_file_name(dir);
    const Text listing_full = checked_name(check, listing, "here", prefix_line);
    if (listing_full.empty()) {
      run_stops(check, d, listing);
      continue;
    }
    const ListingFigures figures = look_at_listing(check, listing, listing_full, prefix_line);
    if (figures.run_stops) run_stops(check, d, listing);
    if (d == 1 && !count_writable) run_stops(check, d, SCRATCH_FILE);
    // The header file is reached only after its listing was read through.
    if (!figures.complete) continue;
    const Text header_full = checked_name(check, header, "here", prefix_line);
    if (header_full.empty() || !writable_point(check, header, header_full, "here")) {
      run_stops(check, d, header);
      continue;
    }
    if (check.stop_directory != 0) continue;
    const double kbytes = kbytes_of(figures.byte_total);
    check.figures.push_back(HeaderFigures{
        header, place_of(check, header), figures.file_count, kbytes,
        figure_text(format_number(COUNT_PATTERN, figures.file_count), COUNT_FIELD_LENGTH),
        figure_text(format_number(KBYTES_PATTERN, kbytes), KBYTES_FIELD_LENGTH)});
  }
}

}  // namespace

std::vector<Text> configured_header_names() {
  Check check;
  start_check(check);
  if (!load_for_look(check)) raise_failure(Failure::path_file_access_error, SITE_OPEN_FILE);
  derive_settings();
  fill_directory_tables();
  std::vector<Text> names;
  for (int d = 1; d <= run.dir_count; ++d) names.push_back(header_file_name(d));
  return names;
}
