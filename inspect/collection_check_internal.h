// The pieces of the collection check and what they share, for its files and its unit test:
// the report (collection_check.cpp), the reading and its line rules (collection_check_lines),
// BEX.CFG's settings (collection_check_settings) and the names (collection_check_names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/line_ends.h"
#include "services/value_conversions.h"

// ---- The report

// How much a point weighs, in the words compilers use: error where the run stops or fails,
// warning where it does what the keeper likely did not mean, note otherwise. An error or a
// warning is a finding, which makes the check's exit code 1.
enum class Severity : std::uint8_t { error, warning, note };

// A point found: in a file as a whole or at one of its lines.
struct CheckPoint {
  Text name;         // the file as BEX.CFG gives it, its DOS name
  std::string file;  // where the point is: the host path a person opens, its bytes as found
  long line = 0;     // 0: the file as a whole
  Severity severity = Severity::note;
  std::string message;  // what the run will do, in UTF-8
  std::string remedy;   // what mends it; may be empty
};

// The figures of a header the run will write.
struct HeaderFigures {
  Text name;
  std::string file;
  std::int64_t file_count = 0;
  double kbytes = 0;
  std::string count_text;  // the fields as the header shows them, without their blanks
  std::string kbytes_text;
};

struct Check {
  std::vector<CheckPoint> points;
  std::vector<HeaderFigures> figures;
  std::string working_directory;  // host path, for the paths that commands are given
  // BEX.CFG's line of the listing prefix, where a name with no host path is mended.
  long prefix_line = 0;
  // Where the run stops: the directory of the cycle (0 before the first stop found), the file
  // and the point that says why; the headers of the directories after it are not written.
  long stop_directory = 0;
  Text stop_name;
  std::size_t stop_point = 0;
};

// The one call that adds a point: the file by its DOS name, the line (0: the whole file), how
// much it weighs, what the run will do and what mends it. Its host path is found here.
void add_point(Check& check, const Text& name, long line, Severity severity, std::string message,
               std::string remedy = std::string());
// Bytes in quotes, in UTF-8.
std::string quoted(std::string_view bytes);
// A failure's message in quotes.
std::string message_of(Failure failure);

// ---- Reading, as the run reads, and the points of its line rules

// A line as a run reads it: CR or CR LF ends it, a LF stays in it, NULs are dropped.
struct SplitLine {
  Text text;  // at most TEXT_MAX - 1 bytes are kept
  std::size_t length = 0;
  bool has_line_feed = false;
  bool has_nul = false;
  // The runs of bytes between its LFs: the lines it would be with CR LF for each LF.
  long parts = 0;
  bool in_part = false;
  std::size_t part_length = 0;
  std::size_t longest_part = 0;
};

// The line rules over bytes that come a block at a time; lines collects the finished ones,
// which the caller takes away (raising lines_before by as many).
struct LineSplit {
  std::vector<SplitLine> lines;
  long lines_before = 0;
  SplitLine current;
  bool started = false;
  LineCut cut;
  bool ended = false;           // a Ctrl-Z ended the data
  bool data_after_end = false;  // something else than Ctrl-Z, CR and LF followed it
  long end_mark_line = 0;
  // With a limit, nothing is taken after that many lines, as the run reads no further;
  // at_limit tells that it was reached, data_after_limit that a byte of data lies after it.
  long line_limit = 0;
  bool at_limit = false;
  bool data_after_limit = false;
};

void split_bytes(LineSplit& split, std::string_view bytes);
// The end of the file: a line begun is finished.
void end_split(LineSplit& split);

// BEX.CFG's lines as the run loads them, into the run's own table, with the points of its line
// rules; a failure the run meets opening it is raised. False where the run stops in it.
bool load_for_look(Check& check);

struct ListingFigures {
  bool complete = false;  // read to its end as the run reads it
  bool run_stops = false;
  std::int64_t file_count = 0;
  double byte_total = 0;
};

// One listing, read through with the run's line kinds and size columns.
ListingFigures look_at_listing(Check& check, const Text& name, const Text& full, long prefix_line);

// ---- BEX.CFG's settings

// N and the settings as the run derives them, with a point when line 1 is not a whole number
// from 0 to 151; -1 when the run stops there.
long directory_count(Check& check);
// The points of the titles, the headings and the colour codes of N directories.
void setting_points(Check& check, long n);

// Valid UTF-8 with at least one sequence of two or more bytes.
bool utf8_with_multibyte(std::string_view text);
// "@X" and two hex digits.
bool is_colour_code(std::string_view code);
// Optional blanks around the decimal digits of a whole number, and nothing else.
bool is_whole_number_text(std::string_view text);

// ---- Names, drives, links and permissions: what stops the run at a file, and what mends it

// After a failed start of the host's files: the point of a BEX_DRIVE_<letter> setting or a
// working folder that stops the run at its start, named by it; false when neither is at fault.
bool start_problem_point(Check& check);
// The host path of a canonical name to give a command, empty where the name leads to none.
std::string command_path(const Check& check, const Text& canonical);
// Where a person finds the file a DOS name gives: its host path as the run's walk finds it, a
// part the walk cannot pass and those after it as the name spells them, relative to the working
// directory when it lies below it. A name that leads to no host path (a drive without a mapping,
// a name the DOS rules refuse) is mended in BEX.CFG: its path, with the listing prefix's line
// in *line where one is asked for.
std::string place_of(const Check& check, const Text& name, long* line = nullptr);
// The canonical name, or the point the run's failure makes and an empty text.
Text checked_name(Check& check, const Text& name, const std::string& stop, long prefix_line);

// What the look at a file found where the run opens it for reading.
enum class LookOpen : std::uint8_t { opened, run_stops };

// Opens a regular file for the look, or says why not.
LookOpen open_for_look(Check& check, const Text& name, const Text& full, const std::string& stop,
                       const std::string& remedy, HostHandle* handle);
// BEX.CFG opened for the look, or the point of what stops the run there: a failure the run
// meets is raised after it; false where it is no regular file.
bool open_config_for_look(Check& check, Text* full, HostHandle* handle);
// Whether a file can be written where the run writes it.
bool writable_point(Check& check, const Text& name, const Text& full, const std::string& stop);

// Which of the DOS name rules a name breaks, in words, as canonical_name finds it against
// drives; empty when it breaks none but the length of the full name.
std::string name_rule_reason(std::string_view name, const DriveTable& drives);
