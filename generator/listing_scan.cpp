// The listing scan: entry lines are every line that is not empty and does not begin with "%"
// or a blank; their columns 15 to 21 hold the size in bytes.

#include "generator/listing_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "generator/run_state.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t SIZE_COLUMN = 15;
constexpr std::size_t SIZE_FIELD_LENGTH = 7;
constexpr std::size_t LINE_BATCH = 256;
constexpr std::int64_t EXACT_SUM_LIMIT = std::int64_t{1} << 53;

bool skipped_line(std::string_view line) {
  return line.empty() || line[0] == '%' || line[0] == ' ';
}

// The byte total. While every size is whole and every partial sum lies below 2^53 in
// magnitude, each addition in double precision would be exact, so an integer sum gives the
// same result; from the first size or sum that breaks this on, the sum goes on as a real.
struct ByteSum {
  std::int64_t whole = 0;
  double real = 0;
  bool exact = true;
};

ByteSum add_real(ByteSum sum, double size) {
  if (sum.exact) {
    const double whole = static_cast<double>(sum.whole);
    if (std::trunc(size) == size && std::fabs(size) < static_cast<double>(EXACT_SUM_LIMIT)) {
      const auto next = sum.whole + static_cast<std::int64_t>(size);
      if (next < EXACT_SUM_LIMIT && next > -EXACT_SUM_LIMIT) {
        sum.whole = next;
        return sum;
      }
    }
    sum.exact = false;
    sum.real = whole;
  }
  sum.real += size;
  // A sum past the largest real stops the scan here, before COUNT is touched.
  if (!std::isfinite(sum.real)) raise_failure(Failure::overflow, SITE_SCAN_LISTING);
  return sum;
}

// Adds the value of middle_part(line, 15, 7), read in place, where it is a plain whole number
// and the exact sum stays exact; false, with nothing added, for the rest.
inline bool add_plain_size(ByteSum& sum, std::string_view line) {
  if (line.size() < SIZE_COLUMN) return true;
  const char* field = line.data() + (SIZE_COLUMN - 1);
  const std::size_t length = std::min(SIZE_FIELD_LENGTH, line.size() - (SIZE_COLUMN - 1));
  std::uint32_t plain = 0;
  const bool whole = length == SIZE_FIELD_LENGTH ? plain_value_of_seven(field - 1, &plain)
                                                 : plain_value_of_bytes(field, length, &plain);
  // Past the limit only after some 10^9 lines; the real sum then takes over.
  if (!sum.exact || !whole || sum.whole + plain >= EXACT_SUM_LIMIT) return false;
  sum.whole += plain;
  return true;
}

// The rest: the field read as a real, added to a sum that goes in and out by value, so that the
// scan's loop keeps it in registers.
[[gnu::noinline]] ByteSum add_other_size(ByteSum sum, std::string_view line) {
  const char* field = line.data() + (SIZE_COLUMN - 1);
  const std::size_t length = std::min(SIZE_FIELD_LENGTH, line.size() - (SIZE_COLUMN - 1));
  return add_real(sum, value_of_bytes(field, length));
}

}  // namespace

Text listing_file_name(int d) {
  return concatenate(concatenate(run.listing_prefix, "DIR"),
                     run.dir_number[static_cast<std::size_t>(d)]);
}

void scan_listing(int d) {
  open_file("I", 1, listing_file_name(d));
  ByteSum sum;
  if (run.byte_total != 0) {
    sum.exact = false;
    sum.real = run.byte_total;
  }
  // The lines are looked at where they lie, a batch at a time; nothing is copied per line. The
  // count is kept in a register and handed to the run before anything that may fail.
  const std::int64_t counted = run.file_count;
  std::int64_t entries = 0;
  std::string_view lines[LINE_BATCH];
  while (const std::size_t count = next_lines(1, lines, LINE_BATCH)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (skipped_line(lines[i])) continue;
      entries += 1;
      if (add_plain_size(sum, lines[i])) continue;
      run.file_count = counted + entries;
      sum = add_other_size(sum, lines[i]);
    }
    run.file_count = counted + entries;
  }
  close_files({1});
  run.byte_total = sum.exact ? static_cast<double>(sum.whole) : sum.real;
  run.byte_total = floor_real((run.byte_total + 500) / 1000);
}
