// The collection check: BEX.CFG and every listing read as a run reads them, regular files
// only, nothing locked or written; what the run will do with each, and the figures it writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/value_conversions.h"

// A line as a run reads it: CR or CR LF ends it, a LF stays in it, NULs are dropped.
struct SplitLine {
  Text text;  // at most TEXT_MAX - 1 bytes are kept
  std::size_t length = 0;
  bool has_line_feed = false;
  bool has_nul = false;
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
// Why a name breaks the DOS name rules, in words; empty when no reason is found.
std::string name_rule_reason(std::string_view name);
// Bytes of code page 437 as UTF-8.
std::string cp437_as_utf8(std::string_view bytes);

struct CheckPoint {
  Text name;      // as BEX.CFG gives it
  long line = 0;  // 0: the file as a whole
  std::string text;
  bool finding = false;
};

// "NAME:LINE: text", the name in UTF-8.
std::string check_point_line(const CheckPoint& point);

// The whole check: prints the points and the figures; 1 when one point is a finding.
int check_collection();

// The header file names of BEX.CFG's directories, read as the check reads it; a failure the
// run would meet in BEX.CFG itself is raised.
std::vector<Text> configured_header_names();
