// The listing scan: entry lines are every line that is not empty and does not begin with "%"
// or a blank; their columns 15 to 21 hold the size in bytes.

#include "generator/listing_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "generator/run_state.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t SIZE_COLUMN = 15;
constexpr std::size_t SIZE_FIELD_LENGTH = 7;
constexpr std::size_t LINE_BATCH = 256;
constexpr std::int64_t EXACT_SUM_LIMIT = std::int64_t{1} << 53;
// The most a batch of plain sizes adds.
constexpr std::int64_t BATCH_SIZES_MAX = std::int64_t{9'999'999} * LINE_BATCH;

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

// A batch in one pass, where every entry line holds a plain size in full or is too short for
// one: the entries are counted and the sizes' digits summed column by column (a blank adds 0).
// False, with nothing changed, where some line needs the size read on its own; the batch is
// then scanned line by line.
bool add_plain_batch(const std::string_view* lines, std::size_t count, std::int64_t* entries,
                     std::int64_t* whole) {
#if defined(__SSE2__)
  // Column sums of up to 9 a line must fit the 16-bit lanes.
  static_assert(LINE_BATCH * 9 <= 0xFFFF);
  // Where each field lies (from the byte before it), then the fields two at a time.
  const char* fields[LINE_BATCH + 1];
  std::size_t sized = 0;
  std::int64_t counted = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view line = lines[i];
    if (skipped_line(line)) continue;
    counted += 1;
    if (line.size() < SIZE_COLUMN - 1 + SIZE_FIELD_LENGTH) {
      if (line.size() >= SIZE_COLUMN) return false;
      continue;
    }
    fields[sized++] = line.data() + SIZE_COLUMN - 2;
  }
  // The partner of an odd last field: blanks, which add nothing.
  static const char BLANK_FIELD[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  fields[sized] = BLANK_FIELD;
  // Of each eight bytes read, the first is the one before the field, which is not part of it.
  const __m128i field = _mm_set1_epi64x(-256);
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i blank = _mm_set1_epi8(' ');
  __m128i columns = _mm_setzero_si128();
  __m128i bad = _mm_setzero_si128();
  for (std::size_t i = 0; i < sized; i += 2) {
    const __m128i bytes =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields[i])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields[i + 1])));
    const __m128i digits = _mm_sub_epi8(bytes, zero_digit);
    const __m128i is_digit =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(digits, nine), digits), field);
    const __m128i known = _mm_or_si128(is_digit, _mm_cmpeq_epi8(bytes, blank));
    // Every byte a digit or a blank, and no blank after a digit.
    bad = _mm_or_si128(bad, _mm_andnot_si128(known, field));
    bad = _mm_or_si128(bad, _mm_andnot_si128(is_digit, _mm_slli_epi64(is_digit, 8)));
    const __m128i kept = _mm_and_si128(digits, is_digit);
    const __m128i both = _mm_add_epi8(kept, _mm_srli_si128(kept, 8));
    columns = _mm_add_epi16(columns, _mm_unpacklo_epi8(both, _mm_setzero_si128()));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
  alignas(16) std::uint16_t sums[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), columns);
  std::int64_t total = 0;
  for (std::size_t k = 1; k < 8; ++k) total = total * 10 + sums[k];
  *entries += counted;
  *whole += total;
  return true;
#else
  (void)lines, (void)count, (void)entries, (void)whole;
  return false;
#endif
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
    // Below the limit by more than the batch can add, no plain size ends the exact sum.
    if (sum.exact && sum.whole < EXACT_SUM_LIMIT - BATCH_SIZES_MAX &&
        add_plain_batch(lines, count, &entries, &sum.whole)) {
      run.file_count = counted + entries;
      continue;
    }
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
