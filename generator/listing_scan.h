// The listing scan: every line of a directory's listing file is classified, entry lines are
// counted and their sizes (columns 15 to 21) added, and the total becomes K-bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "services/value_conversions.h"

// The first bytes of the lines that are no entries, beside the empty ones.
constexpr char LISTING_HEADING = '%';
constexpr char LISTING_CONTINUATION = ' ';
constexpr bool skips_line(char first) {
  return first == LISTING_HEADING || first == LISTING_CONTINUATION;
}
inline bool is_entry_line(std::string_view line) {
  return !line.empty() && !skips_line(line[0]);
}

// An entry's size columns: middle_part(line, 15, 7), in place.
constexpr std::size_t SIZE_COLUMN = 15;
constexpr std::size_t SIZE_FIELD_LENGTH = 7;
inline std::string_view size_columns(std::string_view line) {
  return line.substr(std::min(line.size(), SIZE_COLUMN - 1), SIZE_FIELD_LENGTH);
}
// The value of an entry line's size columns, with the failures of value_of_text.
double entry_size(std::string_view line);
// The byte total with one more size; "Overflow" past the largest real.
double added_size(double byte_total, double size);
// The K-bytes figure: floor((bytes + 500) / 1000).
double kbytes_of(double byte_total);

// listing_prefix + "DIR" + dir_number(d)
Text listing_file_name(int d);
void scan_listing(int d);
