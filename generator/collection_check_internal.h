// The line rules and text tests of the collection check, for the check and its unit test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/file_names.h"
#include "services/value_conversions.h"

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
  bool after_line_feed = false;
  bool after_carriage_return = false;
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

// Valid UTF-8 with at least one sequence of two or more bytes.
bool utf8_with_multibyte(std::string_view text);
// "@X" and two hex digits.
bool is_colour_code(std::string_view code);
// Optional blanks around the decimal digits of a whole number, and nothing else.
bool is_whole_number_text(std::string_view text);
// Which of the DOS name rules a name breaks, in words, as canonical_name finds it against
// drives; empty when it breaks none but the length of the full name.
std::string name_rule_reason(std::string_view name, const DriveTable& drives);
