// The collection check: the run's names, drives and line rules, applied to regular files opened
// for reading only; each point found is said as what the run will do and what to do about it.
// Here the report: the points in order, the figures of the headers written, and the stop.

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
#include "services/text_files.h"

namespace {

void run_stops(Check& check, long d, const Text& name) {
  if (check.stop_directory != 0) return;
  check.stop_directory = d;
  check.stop_name = name;
}

// "NAME:LINE: text", the name in UTF-8.
std::string check_point_line(const CheckPoint& point) {
  std::string out = cp437_as_utf8(point.name);
  if (point.line > 0) out += ":" + std::to_string(point.line);
  return out + ": " + point.text;
}

std::string figure_text(const Text& field, int width) {
  Text shown = left_part(field, width);
  const std::size_t first = shown.find_first_not_of(' ');
  return first == Text::npos ? shown : shown.substr(first);
}

void print_all(const Check& check, int* status) {
  std::string out;
  for (const CheckPoint& point : check.points) out += check_point_line(point) + "\n";
  for (const std::string& line : check.figures) out += line + "\n";
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    *status = 1;
  }
}

int check_status(const Check& check) {
  for (const CheckPoint& point : check.points) {
    if (point.finding) return 1;
  }
  return 0;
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

}  // namespace

void add_point(Check& check, const Text& name, long line, std::string text, bool finding) {
  check.points.push_back(CheckPoint{name, line, std::move(text), finding});
}

std::string quoted(std::string_view bytes) {
  return "\"" + cp437_as_utf8(bytes) + "\"";
}

std::string message_of(Failure failure) {
  return std::string("\"") + failure_message(static_cast<int>(failure)) + "\"";
}

int check_collection() {
  Check check;
  int status = 0;
  if (!start_check(check)) {
    print_all(check, &status);
    return 1;
  }
  try {
    if (!load_for_look(check)) {
      print_all(check, &status);
      return 1;
    }
  } catch (const FailureSignal&) {
    print_all(check, &status);
    throw;
  }
  const long n = directory_count(check);
  if (n < 0) {
    print_all(check, &status);
    return 1;
  }
  setting_points(check, n);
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
    check.figures.push_back(
        cp437_as_utf8(header) + ": Files " +
        figure_text(format_number(COUNT_PATTERN, figures.file_count), COUNT_FIELD_LENGTH) +
        ", K-Bytes " +
        figure_text(format_number(KBYTES_PATTERN, kbytes_of(figures.byte_total)),
                    KBYTES_FIELD_LENGTH));
  }
  if (check.stop_directory != 0 && check.stop_directory < n) {
    const Text first = header_file_name(static_cast<int>(check.stop_directory + 1));
    const Text last = header_file_name(static_cast<int>(n));
    check.figures.push_back(
        cp437_as_utf8(first) + (check.stop_directory + 1 < n ? " to " + cp437_as_utf8(last) : "") +
        ": not written until the stop at " + cp437_as_utf8(check.stop_name) + " is mended");
  }
  print_all(check, &status);
  return status != 0 ? status : check_status(check);
}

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
