// The listing scan: entry lines are every line that is not empty and does not begin with "%"
// or a blank; their columns 15 to 21 hold the size in bytes.

#include "generator/listing_scan.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "generator/run_state.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t SIZE_COLUMN = 15;
constexpr std::size_t SIZE_FIELD_LENGTH = 7;

bool skipped_line(std::string_view line) {
  return line.empty() || line[0] == '%' || line[0] == ' ';
}

// The value of middle_part(line, 15, 7), read in place.
double entry_size(std::string_view line) {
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
  // Each line is looked at where it lies; nothing is copied or allocated per line.
  std::string_view line;
  while (next_line(1, &line)) {
    if (skipped_line(line)) continue;
    run.file_count += 1;
    run.byte_total += entry_size(line);
    // A sum past the largest real stops the scan here, before COUNT is touched.
    if (!std::isfinite(run.byte_total)) raise_failure(Failure::overflow, SITE_SCAN_LISTING);
  }
  close_files({1});
  run.byte_total = floor_real((run.byte_total + 500) / 1000);
}
