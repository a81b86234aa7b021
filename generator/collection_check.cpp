// The collection check: the run's names, drives and line rules, applied to regular files opened
// for reading only; each point found is said as what the run will do and what to do about it.

#include "generator/collection_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "generator/collection_check_internal.h"
#include "generator/figure_texts.h"
#include "generator/run_state.h"
#include "platform/host_files.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/numeric_patterns.h"
#include "services/shown_text.h"
#include "services/text_files.h"

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char END_MARK = 0x1A;
constexpr std::size_t READ_BLOCK = std::size_t{64} * 1024;
constexpr long MAX_DIRECTORIES = 151;
constexpr std::size_t TITLE_FIELD = 36;
constexpr std::size_t HEADING_FIELD = 34;
constexpr std::size_t NOTE_FIELD = 14;
constexpr std::size_t SIZE_COLUMN = 15;
constexpr std::size_t SIZE_FIELD = 7;

const char* const CODE_NAMES[5] = {"frame", "emblem", "heading", "value", "label"};

struct CheckPoint {
  Text name;      // as BEX.CFG gives it
  long line = 0;  // 0: the file as a whole
  std::string text;
  bool finding = false;
};

struct Check {
  std::vector<CheckPoint> points;
  std::vector<std::string> figures;
  std::string working_directory;  // host path, for the paths that commands are given
};

void add(Check& check, const Text& name, long line, std::string text, bool finding) {
  check.points.push_back(CheckPoint{name, line, std::move(text), finding});
}

std::string quoted(std::string_view bytes) {
  return "\"" + cp437_as_utf8(bytes) + "\"";
}

// "NAME:LINE: text", the name in UTF-8.
std::string check_point_line(const CheckPoint& point) {
  std::string out = cp437_as_utf8(point.name);
  if (point.line > 0) out += ":" + std::to_string(point.line);
  return out + ": " + point.text;
}

std::string message_of(Failure failure) {
  return std::string("\"") + failure_message(static_cast<int>(failure)) + "\"";
}

// What the run does with an entry that is no regular file, where it opens it for reading.
std::string not_regular_text(HostEntryKind kind, const std::string& stop) {
  if (kind == HostEntryKind::directory) {
    return "a directory, not a regular file, so the run stops " + stop +
           " with \"Path/File access error\"";
  }
  if (kind == HostEntryKind::named_pipe) {
    return "a named pipe, not a regular file, so the run waits " + stop +
           " for a program to write into it";
  }
  return std::string(kind == HostEntryKind::device ? "a device" : "a special file") +
         ", not a regular file, so the run reads " + stop + " whatever it gives";
}

const char* kind_words(HostEntryKind kind) {
  switch (kind) {
    case HostEntryKind::directory:
      return "a directory";
    case HostEntryKind::named_pipe:
      return "a named pipe";
    case HostEntryKind::device:
      return "a device";
    default:
      return "a special file";
  }
}

// The path to give a command: relative to the working directory when it lies below it, and
// never one that the command would take for an option.
std::string command_path(const Check& check, const Text& canonical) {
  std::string path;
  if (!host_path_of(canonical, &path)) return cp437_as_utf8(canonical);
  const std::string& here = check.working_directory;
  if (path.size() > here.size() && path.compare(0, here.size(), here) == 0 &&
      path[here.size()] == '/') {
    path = path.substr(here.size() + 1);
    if (path[0] == '-') path = "./" + path;
  }
  return path;
}

char free_drive_letter(const DriveTable& drives) {
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (!drives.present[letter - 'A']) return letter;
  }
  return 'D';
}

std::string figure_text(const Text& field, std::size_t width) {
  Text shown = left_part(field, static_cast<int>(width));
  const std::size_t first = shown.find_first_not_of(' ');
  return first == Text::npos ? shown : shown.substr(first);
}

// A name the run could not make canonical: which rule it breaks, and what would mend it.
void name_point(Check& check, const Text& name, const Failure failure, const std::string& stop,
                long prefix_line) {
  const DriveTable& drives = drive_table();
  const std::string prefix_words =
      prefix_line > 0 ? "the listing prefix on BEX.CFG line " + std::to_string(prefix_line)
                      : std::string("the name");
  if (failure == Failure::device_unavailable) {
    const char letter = static_cast<char>(name[0] & ~0x20);
    add(check, name, 0,
        std::string("drive ") + letter + ": has no mapping, so the run stops " + stop + " with " +
            message_of(failure) + "; set BEX_DRIVE_" + letter + " to the folder that " + letter +
            ": stands for (BEX_DRIVE_" + letter + "=/srv/bbs bex60 --check)",
        true);
    return;
  }
  if (failure != Failure::bad_file_name) {
    add(check, name, 0, "the run stops " + stop + " with " + message_of(failure), true);
    return;
  }
  Text full;
  bool only_long = false;
  try {
    full = canonical_name(name, 1, drives, TEXT_MAX);
    only_long = true;
  } catch (const FailureSignal&) {
  }
  if (!only_long) {
    std::string reason = name_rule_reason(name);
    if (reason.empty()) reason = "\"..\" goes above the root";
    add(check, name, 0,
        "breaks the DOS name rules (" + reason + "), so the run stops " + stop + " with " +
            message_of(failure) + "; shorten " + prefix_words +
            " to parts of at most 8 characters, a dot and 3",
        true);
    return;
  }
  // A drive of its own for the collection: the working directory for a relative name, the
  // file's own folder for an absolute one.
  const char letter = free_drive_letter(drives);
  const bool relative =
      !(name.size() >= 2 && name[1] == ':') && !name.empty() && name[0] != '\\' && name[0] != '/';
  std::string folder;
  Text shorter;
  if (relative) {
    folder = check.working_directory;
    const std::size_t skip = 3 + drives.current_directory[drives.current_drive - 'A'].size() +
                             (drives.current_directory[drives.current_drive - 'A'].empty() ? 0 : 1);
    shorter = std::string(1, letter) + ":\\" + full.substr(std::min(skip, full.size()));
  } else {
    const std::size_t cut = full.find_last_of('\\');
    if (!host_path_of(full.substr(0, cut), &folder)) folder = "/the/folder/of/the/file";
    shorter = std::string(1, letter) + ":\\" + full.substr(cut + 1);
  }
  std::string text = "the full name has " + std::to_string(full.size()) +
                     " characters, over 128, so the run stops " + stop + " with " +
                     message_of(failure) + "; give the collection a drive of its own: BEX_DRIVE_" +
                     letter + "=" + shell_quoted(folder) + " (the name is then " +
                     cp437_as_utf8(shorter) + ", " + std::to_string(shorter.size()) + " characters";
  text += relative ? ")" : ", with the listing prefix " + std::string(1, letter) + ":\\)";
  add(check, name, 0, text, true);
}

// The canonical name, or the point the run's failure makes and an empty text.
Text checked_name(Check& check, const Text& name, const std::string& stop, long prefix_line) {
  try {
    Text full = canonical_name(name, 1, drive_table());
    if (!drive_table().present[full[0] - 'A']) {
      add(check, name, 0,
          std::string("drive ") + full[0] + ": has no mapping, so the run stops " + stop +
              " with \"Path not found\"; set BEX_DRIVE_" + full[0] + " to the folder that " +
              full[0] + ": stands for (BEX_DRIVE_" + full[0] + "=/srv/bbs bex60 --check)",
          true);
      return Text();
    }
    return full;
  } catch (const FailureSignal& failure) {
    name_point(check, name, failure.number, stop, prefix_line);
    return Text();
  }
}

// The line rules' points of one file: byte-order mark, LF ends, NULs, a line too long.
struct FileLook {
  bool line_feed_said = false;
  long nul_lines = 0;
  long first_nul_line = 0;
  bool too_long = false;
};

void look_at_line(Check& check, const Text& name, const SplitLine& line, long number,
                  const std::string& path, FileLook& look) {
  if (number == 1 && line.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    add(check, name, 1,
        "starts with a UTF-8 byte-order mark, which the run reads as the three characters "
        "\"\xC3\xAF\xC2\xBB\xC2\xBF\" of line 1; save the file without it",
        true);
  }
  if (line.has_line_feed && !look.line_feed_said) {
    look.line_feed_said = true;
    long parts = 0;
    bool in_part = false;
    for (char c : line.text) {
      if (c == '\n') {
        in_part = false;
      } else if (!in_part) {
        in_part = true;
        ++parts;
      }
    }
    const std::string what =
        parts > 1 ? "the line ends are LF only, so the run reads " + std::to_string(parts) +
                        " lines as this one"
                  : std::string("a LF without a CR before it, which the run keeps in the line");
    add(check, name, number,
        what + "; convert the file with unix2dos " + shell_quoted(path) +
            " (Debian package dos2unix)",
        true);
  }
  if (line.has_nul) {
    if (look.nul_lines++ == 0) look.first_nul_line = number;
  }
  if (line.length >= TEXT_MAX) {
    look.too_long = true;
    add(check, name, number,
        "a line of " + std::to_string(line.length) +
            " bytes, so the run stops here with \"Illegal function call\" (a line holds at most "
            "32,766); break it into shorter lines",
        true);
  }
}

void end_of_file_points(Check& check, const Text& name, const LineSplit& split,
                        const FileLook& look, std::size_t first_point) {
  if (look.nul_lines > 0) {
    add(check, name, look.first_nul_line,
        "NUL bytes" +
            (look.nul_lines > 1 ? " in " + std::to_string(look.nul_lines) + " lines from here"
                                : std::string()) +
            ", which the run drops (UTF-16 files and byte-order marks bring them); save the file "
            "as CP437 text (iconv -f UTF-16 -t CP437//TRANSLIT)",
        true);
  }
  if (split.ended && split.data_after_end && !look.too_long) {
    add(check, name, split.end_mark_line,
        "a Ctrl-Z, where the run's reading ends: nothing after it is read; remove it", true);
  }
  std::stable_sort(check.points.begin() + static_cast<long>(first_point), check.points.end(),
                   [](const CheckPoint& a, const CheckPoint& b) { return a.line < b.line; });
}

// Opens a regular file for the look, or says why not: false then.
bool open_for_look(Check& check, const Text& name, const Text& full, const std::string& stop,
                   const std::string& remedy, HostHandle* handle) {
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_open_regular_input(full, handle, &kind);
  if (error == HostError::none && kind != HostEntryKind::regular) {
    add(check, name, 0, not_regular_text(kind, stop) + "; put the listing there as a regular file",
        true);
    return false;
  }
  if (error == HostError::none) return true;
  const Failure failure = open_refused_failure(error, false);
  std::string what = "cannot be read";
  std::string mend = "make it readable (chmod a+r " + shell_quoted(command_path(check, full)) + ")";
  if (failure == Failure::file_not_found) {
    what = "missing";
    const std::size_t cut = full.find_last_of('\\');
    const Text looked_for = full.substr(cut + 1);
    Text given =
        name.substr(name.find_last_of("\\/:") == Text::npos ? 0 : name.find_last_of("\\/:") + 1);
    for (char& c : given) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (given != looked_for) what += " (the run looks for " + cp437_as_utf8(looked_for) + ")";
    mend = remedy;
  } else if (failure == Failure::path_not_found) {
    what = "in a folder that does not exist";
    mend = "create the folder, or c" + remedy.substr(remedy.find("orrect"));
  }
  add(check, name, 0,
      what + ", so the run stops " + stop + " with " + message_of(failure) + "; " + mend, true);
  return false;
}

void read_block(HostHandle handle, std::string& block) {
  block.resize(READ_BLOCK);
  std::size_t got = 0;
  const HostError error = host_read(handle, block.data(), block.size(), &got);
  if (error != HostError::none) {
    host_close(handle);
    raise_failure(
        error == HostError::io_error ? Failure::device_io_error : Failure::path_file_access_error,
        SITE_READ_LINE);
  }
  block.resize(got);
}

// Whether a file can be written where the run writes it.
bool writable_point(Check& check, const Text& name, const Text& full, const std::string& stop) {
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_check_writable(full, &kind);
  if (error == HostError::none &&
      (kind == HostEntryKind::regular || kind == HostEntryKind::missing))
    return true;
  const std::string path = command_path(check, full);
  std::string text;
  if (kind != HostEntryKind::regular && kind != HostEntryKind::missing) {
    text = std::string(kind_words(kind)) + ", not a regular file, so the run stops " + stop +
           " or waits on it; move it out of the way";
    if (kind == HostEntryKind::directory) {
      text = "a directory, so the run stops " + stop +
             " with \"Path/File access error\"; move it "
             "out of the way";
    }
  } else if (kind == HostEntryKind::regular) {
    text = "cannot be written, so the run stops " + stop + " with " +
           message_of(open_refused_failure(error, true)) + "; make it writable (chmod u+w " +
           shell_quoted(path) + ")";
  } else {
    const Failure failure = open_refused_failure(error, true);
    const std::size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
    text = "cannot be created, so the run stops " + stop + " with " + message_of(failure) +
           "; make its folder writable (chmod u+w " + shell_quoted(folder) + ")";
  }
  add(check, name, 0, text, true);
  return false;
}

struct Configuration {
  std::vector<Text> slots = std::vector<Text>(161);  // slot 0 is never filled
  long lines = 0;
};

// BEX.CFG's lines as the run loads them, with the points of its line rules; a BEX.CFG that
// cannot be opened stops the check as it stops the run.
bool load_for_look(Check& check, Configuration& config) {
  const Text name = CONFIG_FILE;
  const Text full = canonical_name(name, 1, drive_table());
  HostHandle handle = -1;
  HostEntryKind kind = HostEntryKind::missing;
  const HostError error = host_open_regular_input(full, &handle, &kind);
  if (error != HostError::none) {
    const Failure failure = open_refused_failure(error, false);
    add(check, name, 0,
        std::string(failure == Failure::file_not_found ? "missing" : "cannot be read") +
            ", so the run stops with " + message_of(failure) +
            " before it writes anything; run in the folder that holds the collection's BEX.CFG",
        true);
    raise_failure(failure, SITE_OPEN_FILE);
  }
  if (kind != HostEntryKind::regular) {
    add(check, name, 0,
        not_regular_text(kind, "at once") + "; put the configuration there as a regular file",
        true);
    return false;
  }
  const std::size_t first_point = check.points.size();
  LineSplit split;
  FileLook look;
  std::string block;
  const std::string path = command_path(check, full);
  // Small enough to be taken whole; only its first 160 lines are ever read.
  do {
    read_block(handle, block);
    split_bytes(split, block);
  } while (!block.empty() && !(split.ended && split.data_after_end));
  end_split(split);
  for (const SplitLine& line : split.lines) {
    if (config.lines == 160 || look.too_long) break;
    ++config.lines;
    look_at_line(check, name, line, config.lines, path, look);
    config.slots[static_cast<std::size_t>(config.lines)] = line.text;
  }
  host_close(handle);
  end_of_file_points(check, name, split, look, first_point);
  return !look.too_long;
}

const Text& slot(const Configuration& config, long k) {
  static const Text EMPTY;
  if (k < 1 || k > 160) return EMPTY;
  return config.slots[static_cast<std::size_t>(k)];
}

// N as the run derives it, with a point when it is not a whole number from 0 to 151; -1 when
// the run stops there.
long directory_count(Check& check, const Configuration& config) {
  const Text& first = slot(config, 1);
  long n = 0;
  Failure stop = Failure::illegal_function_call;
  bool stops = false;
  try {
    n = round_to_integer(value_of_text(first));
    if (n < 0 || n > MAX_DIRECTORIES) {
      stop = Failure::subscript_out_of_range;
      stops = true;
    }
  } catch (const FailureSignal& failure) {
    stop = failure.number;
    stops = true;
  }
  const std::string remedy = "; write the number of directories, 0 to 151, on line 1";
  if (stops) {
    add(check, CONFIG_FILE, 1,
        quoted(first) + " stops the run with " + message_of(stop) + " before any directory" +
            remedy,
        true);
    return -1;
  }
  if (!is_whole_number_text(first)) {
    std::string taken = "N = " + std::to_string(n);
    if (n == 0) taken += " and writes nothing";
    add(check, CONFIG_FILE, 1,
        quoted(first) + " is not a whole number of directories, so the run takes " + taken + remedy,
        true);
  }
  return n;
}

void text_field_points(Check& check, long line, const Text& text, const char* what,
                       std::size_t field) {
  if (utf8_with_multibyte(text)) {
    add(check, CONFIG_FILE, line,
        std::string("the ") + what + " is UTF-8 text, which the header shows byte by byte as " +
            "CP437 characters (" + quoted(text) +
            "); convert the file with iconv -f UTF-8 -t CP437//TRANSLIT BEX.CFG >BEX.NEW, then "
            "rename BEX.NEW (without //TRANSLIT iconv stops at the first character CP437 lacks)",
        false);
  }
  if (text.size() > field) {
    add(check, CONFIG_FILE, line,
        std::string("the ") + what + " has " + std::to_string(text.size()) +
            " characters; the header keeps the first " + std::to_string(field) + " (" +
            quoted(text.substr(0, field)) + ")",
        false);
  }
}

void setting_points(Check& check, const Configuration& config, long n) {
  for (long i = 1; i <= n; ++i)
    text_field_points(check, i + 1, slot(config, i + 1), "title", TITLE_FIELD);
  text_field_points(check, n + 3, slot(config, n + 3), "heading", HEADING_FIELD);
  text_field_points(check, n + 4, slot(config, n + 4), "second heading", NOTE_FIELD);
  for (long k = 0; k < 5; ++k) {
    const long line = n + 5 + k;
    if (line > config.lines) {
      std::string which;
      for (long rest = k; rest < 5; ++rest) {
        which += rest == k ? "" : rest == 4 ? " and " : ", ";
        which += CODE_NAMES[rest];
      }
      add(check, CONFIG_FILE, line,
          "the file ends before the " + which + " colour code" + (k < 4 ? "s" : "") +
              ", so the template's blanks stay in their places; add the lines if colours are "
              "meant",
          false);
      break;
    }
    const Text code = slot(config, line).substr(0, 4);
    if (is_colour_code(code)) continue;
    add(check, CONFIG_FILE, line,
        std::string("the ") + CODE_NAMES[k] + " colour code " + quoted(code) +
            " is not \"@X\" and two hex digits; the run places it as it stands (codes are never "
            "interpreted, so this may be intended)",
        false);
  }
}

struct ListingFigures {
  bool complete = false;
  std::int64_t file_count = 0;
  double byte_total = 0;
};

// One listing, read through with the run's line kinds and size columns.
ListingFigures look_at_listing(Check& check, const Text& name, const Text& full, long prefix_line) {
  ListingFigures figures;
  HostHandle handle = -1;
  const std::string remedy =
      "create it, or correct the listing prefix on BEX.CFG line " + std::to_string(prefix_line);
  if (!open_for_look(check, name, full, "here", remedy, &handle)) return figures;
  const std::size_t first_point = check.points.size();
  LineSplit split;
  FileLook look;
  std::string block;
  const std::string path = command_path(check, full);
  long no_number = 0;
  long first_no_number = 0;
  std::string first_field;
  bool stopped = false;
  bool at_end = false;
  while (!stopped) {
    if (!at_end) {
      read_block(handle, block);
      if (block.empty() || (split.ended && split.data_after_end)) {
        end_split(split);
        at_end = true;
      } else {
        split_bytes(split, block);
      }
    }
    long number = split.lines_before;
    for (const SplitLine& line : split.lines) {
      ++number;
      look_at_line(check, name, line, number, path, look);
      if (look.too_long) {
        stopped = true;
        break;
      }
      const Text& text = line.text;
      if (text.empty() || text[0] == '%' || text[0] == ' ') continue;
      ++figures.file_count;
      if (text.size() < SIZE_COLUMN) {
        if (no_number++ == 0) first_no_number = number;
        continue;
      }
      const std::string_view field = std::string_view(text).substr(SIZE_COLUMN - 1, SIZE_FIELD);
      if (field.find_first_of("0123456789") == std::string_view::npos) {
        if (no_number++ == 0) {
          first_no_number = number;
          first_field = std::string(field);
        }
      }
      try {
        figures.byte_total += value_of_bytes(field.data(), field.size());
      } catch (const FailureSignal& failure) {
        add(check, name, number,
            "the size columns " + quoted(field) + " stop the run here with " +
                message_of(failure.number) + "; write the size as a plain number of bytes",
            true);
        stopped = true;
        break;
      }
      if (!std::isfinite(figures.byte_total)) {
        add(check, name, number,
            "the sizes add up past the largest number, so the run stops here with \"Overflow\"; "
            "correct the size columns",
            true);
        stopped = true;
        break;
      }
    }
    split.lines_before = number;
    split.lines.clear();
    if (at_end) break;
  }
  host_close(handle);
  if (no_number > 0) {
    std::string text = std::to_string(no_number) +
                       (no_number == 1 ? " entry line whose" : " entry lines whose") +
                       " size columns 15 to 21 hold no number";
    if (!first_field.empty()) text += " (" + quoted(first_field) + ")";
    text += no_number == 1 ? ", counted as 0 bytes" : ", each counted as 0 bytes";
    text += no_number == 1 ? "" : " (the first here)";
    text += "; put the size in columns 15 to 21 where it should count";
    add(check, name, first_no_number, text, false);
  }
  end_of_file_points(check, name, split, look, first_point);
  figures.complete = !stopped;
  return figures;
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

void start_check(Check& check) {
  if (!host_start_files()) raise_startup_failure(StartupFailure::runtime_initialization);
  start_text_files();
  const DriveTable& drives = drive_table();
  std::string root;
  host_drive_root(drives.current_drive, &root);
  std::string directory = drives.current_directory[drives.current_drive - 'A'];
  for (char& c : directory) {
    if (c == '\\') c = '/';
  }
  check.working_directory = root;
  if (!directory.empty()) {
    if (check.working_directory.back() != '/') check.working_directory += '/';
    check.working_directory += directory;
  }
}

}  // namespace

void split_bytes(LineSplit& split, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (split.ended) {
      if (byte != END_MARK && byte != CR && byte != LF) split.data_after_end = true;
      continue;
    }
    if (split.after_carriage_return) {
      split.after_carriage_return = false;
      if (byte == LF) continue;
    }
    if (byte == END_MARK) {
      split.ended = true;
      split.end_mark_line = split.lines_before + static_cast<long>(split.lines.size()) + 1;
      end_split(split);
      continue;
    }
    SplitLine& line = split.current;
    if (byte == CR && !split.after_line_feed) {
      split.lines.push_back(std::move(line));
      line = SplitLine();
      split.started = false;
      split.after_carriage_return = true;
      continue;
    }
    split.started = true;
    split.after_line_feed = byte == LF;
    if (byte == 0x00) {
      line.has_nul = true;
      continue;
    }
    if (byte == LF) line.has_line_feed = true;
    ++line.length;
    if (line.text.size() < TEXT_MAX - 1) line.text.push_back(c);
  }
}

void end_split(LineSplit& split) {
  if (!split.started) return;
  split.lines.push_back(std::move(split.current));
  split.current = SplitLine();
  split.started = false;
  split.after_line_feed = false;
}

bool utf8_with_multibyte(std::string_view text) {
  bool multibyte = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const unsigned least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    multibyte = true;
    i += extra + 1;
  }
  return multibyte;
}

bool is_colour_code(std::string_view code) {
  return code.size() == 4 && code[0] == '@' && code[1] == 'X' &&
         std::isxdigit(static_cast<unsigned char>(code[2])) != 0 &&
         std::isxdigit(static_cast<unsigned char>(code[3])) != 0;
}

bool is_whole_number_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t last = text.find_last_not_of(' ');
  for (std::size_t i = first; i <= last; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

std::string name_rule_reason(std::string_view name) {
  std::size_t start = name.size() >= 2 && name[1] == ':' ? 2 : 0;
  for (std::size_t i = start; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '*' || byte == '?') {
      return std::string("\"") + name[i] + "\" is a pattern character";
    }
    if (byte < 0x20 || byte > 0x7E || std::strchr("\"+,:;<=>[]|", name[i]) != nullptr) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return "the character " + quoted(name.substr(i, 1)) + " (" + hex + ") is not allowed";
    }
  }
  while (start < name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.size() > 2 && part.substr(0, 2) == "..") {
      return "the part " + quoted(part) + " begins with two dots";
    }
    if (part != "." && part != "..") {
      const std::size_t dot = part.find('.');
      if (dot != std::string_view::npos && part.find('.', dot + 1) != std::string_view::npos) {
        return "the part " + quoted(part) + " has two dots";
      }
      if (dot != std::string_view::npos && dot > 8) {
        return "the part " + quoted(part) + " has more than 8 characters before its dot";
      }
    }
    start = end + 1;
  }
  return std::string();
}

std::string cp437_as_utf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += glyph_utf8(static_cast<unsigned char>(c));
  return out;
}

int check_collection() {
  Check check;
  start_check(check);
  int status = 0;
  Configuration config;
  try {
    if (!load_for_look(check, config)) {
      print_all(check, &status);
      return 1;
    }
  } catch (const FailureSignal&) {
    print_all(check, &status);
    throw;
  }
  const long n = directory_count(check, config);
  if (n < 0) {
    print_all(check, &status);
    return 1;
  }
  setting_points(check, config, n);
  const Text& prefix = slot(config, n + 2);
  const long prefix_line = n + 2;
  if (n > 0) {
    const Text count = checked_name(check, SCRATCH_FILE, "at the first directory", 0);
    if (!count.empty()) writable_point(check, SCRATCH_FILE, count, "at the first directory");
  }
  for (long d = 1; d <= n; ++d) {
    const Text listing = concatenate(concatenate(prefix, "DIR"), std::to_string(d));
    const Text header = concatenate(listing, ".HED");
    const Text listing_full = checked_name(check, listing, "here", prefix_line);
    if (listing_full.empty()) continue;
    const ListingFigures figures = look_at_listing(check, listing, listing_full, prefix_line);
    // The header file is reached only after its listing was read through.
    if (!figures.complete) continue;
    const Text header_full = checked_name(check, header, "here", prefix_line);
    if (header_full.empty() || !writable_point(check, header, header_full, "here")) continue;
    const double kbytes = floor_real((figures.byte_total + 500) / 1000);
    check.figures.push_back(cp437_as_utf8(header) + ": Files " +
                            figure_text(format_number("#,###", figures.file_count), 5) +
                            ", K-Bytes " + figure_text(format_number("##,###", kbytes), 6));
  }
  print_all(check, &status);
  return status != 0 ? status : check_status(check);
}

std::vector<Text> configured_header_names() {
  Check check;
  start_check(check);
  Configuration config;
  if (!load_for_look(check, config)) raise_failure(Failure::path_file_access_error, SITE_OPEN_FILE);
  const long n = round_to_integer(value_of_text(slot(config, 1)));
  if (n < 0 || n > MAX_DIRECTORIES) raise_failure(Failure::subscript_out_of_range, SITE_RUN_DERIVE);
  const Text& prefix = slot(config, n + 2);
  std::vector<Text> names;
  for (long d = 1; d <= n; ++d) {
    names.push_back(
        concatenate(concatenate(concatenate(prefix, "DIR"), std::to_string(d)), ".HED"));
  }
  return names;
}
