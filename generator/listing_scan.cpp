// The listing scan: entry lines are every line that is not empty and does not begin with "%"
// or a blank; their columns 15 to 21 hold the size in bytes.

#include "generator/listing_scan.h"

#include <algorithm>

#include "generator/run_driver.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t SIZE_COLUMN = 15;
constexpr std::size_t SIZE_FIELD_LENGTH = 7;

// Reused for every line, so a scan allocates nothing per line.
Text current_line;

bool skipped_line(const Text& line) {
  return line.empty() || line[0] == '%' || line[0] == ' ';
}

// The value of middle_part(line, 15, 7), read in place.
double entry_size(const Text& line) {
  if (line.size() < SIZE_COLUMN) return 0;
  const std::size_t length = std::min(SIZE_FIELD_LENGTH, line.size() - (SIZE_COLUMN - 1));
  return value_of_bytes(line.data() + (SIZE_COLUMN - 1), length);
}

}  // namespace

Text listing_file_name(int d) {
  return concatenate(concatenate(run.listing_prefix, "DIR"),
                     run.dir_number[static_cast<std::size_t>(d)]);
}

void scan_listing(int d) {
  open_file("I", 1, listing_file_name(d));
  while (!at_end(1)) {
    read_line(1, current_line);
    if (skipped_line(current_line)) continue;
    run.file_count += 1;
    run.byte_total += entry_size(current_line);
  }
  close_files({1});
  run.byte_total = floor_real((run.byte_total + 500) / 1000);
}
