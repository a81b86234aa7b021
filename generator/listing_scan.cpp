// The listing scan: entry lines are every line that is not empty and does not begin with "%"
// or a blank; their columns 15 to 21 hold the size in bytes.

#include "generator/listing_scan.h"
#include "generator/listing_scan_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "generator/run_state.h"
#include "services/byte_words.h"
#include "services/failure.h"
#include "services/line_ends.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t LINE_BATCH = 256;
constexpr std::int64_t EXACT_SUM_LIMIT = std::int64_t{1} << 53;
// The most a batch of plain sizes adds.
constexpr std::int64_t BATCH_SIZES_MAX = std::int64_t{9'999'999} * LINE_BATCH;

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
  sum.real = added_size(sum.real, size);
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
  return add_real(sum, entry_size(line));
}

// All bits set for the first bytes of the lines that count: all that skips_line lets through,
// but what an empty line shows there (the CR after a line cut in place, the NUL after a text).
// A line handed out never begins with a CR or a NUL (the contract of services/line_ends.h), so
// the size need not be looked at.
constexpr std::array<std::int64_t, 256> COUNTED_FIRST_BYTE = [] {
  std::array<std::int64_t, 256> counted{};
  for (std::size_t byte = 0; byte < counted.size(); ++byte)
    counted[byte] = skips_line(static_cast<char>(byte)) ? 0 : -1;
  for (const char empty : {'\r', '\0'}) counted[static_cast<unsigned char>(empty)] = 0;
  return counted;
}();

// The field read for a line that has none: blanks, which add nothing.
constexpr char BLANK_FIELD[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// An empty line past the last of a batch, so that the fields go in whole registers.
constexpr char NO_LINE[1] = {'\0'};
constexpr std::size_t BATCH_PADDING = 3;
// Registers of digits added a byte to a column before a sum could pass 255.
constexpr std::size_t DIGIT_ROUNDS = 28;

// Where a line's size field is read from (the byte before it, so that eight bytes hold it),
// counting an entry line: the blank field where no size is read. The sign bit of cut_short is
// set for an entry whose size is cut short by the line's end, which needs reading on its own.
// All without a branch: which lines count follows no pattern a processor could predict.
[[gnu::always_inline]] inline const char* field_of(std::string_view line, std::int64_t* counted,
                                                   std::int64_t* cut_short) {
  const auto size = static_cast<std::int64_t>(line.size());
  const std::int64_t entry = COUNTED_FIRST_BYTE[static_cast<unsigned char>(line.data()[0])];
  *counted -= entry;
  // Negative below the field's first column and below its last.
  const std::int64_t before_first = size - static_cast<std::int64_t>(SIZE_COLUMN);
  const std::int64_t before_last =
      size - static_cast<std::int64_t>(SIZE_COLUMN - 1 + SIZE_FIELD_LENGTH);
  *cut_short |= ~before_first & before_last & entry;
  const std::int64_t sized = ~(before_last >> 63) & entry;
  const auto blank = reinterpret_cast<std::uintptr_t>(BLANK_FIELD);
  const auto field = reinterpret_cast<std::uintptr_t>(line.data() + SIZE_COLUMN - 2);
  return reinterpret_cast<const char*>(blank +
                                       ((field - blank) & static_cast<std::uintptr_t>(sized)));
}

// The sum of the sizes from their column sums (column 0 is the byte before the field).
std::int64_t total_of_columns(const std::uint16_t (&sums)[8]) {
  std::int64_t total = 0;
  for (std::size_t k = 1; k < 8; ++k) total = total * 10 + sums[k];
  return total;
}

// A batch in one pass, where every entry line holds a plain size in full or is too short for
// one: the entries are counted and the sizes' digits summed column by column (a blank adds 0),
// the fields one to a word, two (SSE2) or four (AVX2) to a register and their digits a byte to
// a column until a byte could overflow. The lines are read up to BATCH_PADDING past count, where
// NO_LINE lies. False, with nothing changed, where some line needs the size read on its own; the
// batch is then scanned line by line.
//
// Of each field's eight bytes, with their bits against "0" flipped, a digit is its value and a
// blank 0x10; every byte must be one of them, and no blank may follow a digit. The first byte,
// before the field, is left out at the end.
bool add_plain_batch_words(const std::string_view* lines, std::size_t count, std::int64_t* entries,
                           std::int64_t* whole) {
  constexpr std::uint64_t FIELD = ~std::uint64_t{0xFF};
  constexpr std::uint64_t LOW_HALVES = 0x0F0F'0F0F'0F0F'0F0FULL & FIELD;
  constexpr std::uint64_t EVEN_BYTES = 0x00FF'00FF'00FF'00FFULL;
  // Column sums of the even columns and of the odd ones, in 16-bit lanes.
  std::uint64_t even_columns = 0;
  std::uint64_t odd_columns = 0;
  std::uint64_t unknown = 0;
  std::uint64_t bad = 0;
  std::int64_t counted = 0;
  std::int64_t cut_short = 0;
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = std::min(count, i + DIGIT_ROUNDS);
    std::uint64_t digits = 0;
    for (; i < end; ++i) {
      const std::uint64_t bytes =
          word_of_bytes(field_of(lines[i], &counted, &cut_short)) ^ (EVERY_BYTE * '0');
      const std::uint64_t is_digit = bytes_at_most(bytes, 9);
      const std::uint64_t is_blank = bytes_equal(bytes, 0x10);
      unknown |= ~(is_digit | is_blank);
      bad |= (is_blank >> 8) & is_digit;
      // Left out of the sums: the byte before the field; a byte that is neither fails the batch.
      digits += bytes & LOW_HALVES;
    }
    even_columns += digits & EVEN_BYTES;
    odd_columns += (digits >> 8) & EVEN_BYTES;
  }
  if (cut_short < 0 || ((unknown | bad) & HIGH_BITS & FIELD) != 0) return false;
  std::uint16_t sums[8];
  for (std::size_t k = 0; k < 8; ++k) {
    sums[k] =
        static_cast<std::uint16_t>((k % 2 == 0 ? even_columns : odd_columns) >> (16 * (k / 2)));
  }
  *entries += counted;
  *whole += total_of_columns(sums);
  return true;
}

#if BEX_SSE2
bool add_plain_batch_narrow(const std::string_view* lines, std::size_t count, std::int64_t* entries,
                            std::int64_t* whole) {
  constexpr std::size_t CHUNK = 2 * DIGIT_ROUNDS;
  const __m128i field = _mm_set1_epi64x(-256);
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i blank = _mm_set1_epi8(0x10);
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  __m128i columns = zero;
  __m128i known = _mm_cmpeq_epi8(zero, zero);
  __m128i bad = zero;
  std::int64_t counted = 0;
  std::int64_t cut_short = 0;
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = std::min(count, i + CHUNK);
    __m128i digits = zero;
    for (; i < end; i += 2) {
      const char* first = field_of(lines[i], &counted, &cut_short);
      const char* second = field_of(lines[i + 1], &counted, &cut_short);
      const __m128i bytes = _mm_xor_si128(
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second))),
          zero_digit);
      const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(bytes, nine), bytes);
      const __m128i is_blank = _mm_cmpeq_epi8(bytes, blank);
      known = _mm_and_si128(known, _mm_or_si128(is_digit, is_blank));
      bad = _mm_or_si128(bad, _mm_and_si128(_mm_srli_epi64(is_blank, 8), is_digit));
      digits = _mm_add_epi8(digits, _mm_and_si128(bytes, low_half));
    }
    // Column k of the first field is byte k, of the second byte 8 + k.
    columns = _mm_add_epi16(
        columns, _mm_add_epi16(_mm_unpacklo_epi8(digits, zero), _mm_unpackhi_epi8(digits, zero)));
  }
  bad = _mm_and_si128(_mm_or_si128(bad, _mm_xor_si128(known, _mm_cmpeq_epi8(zero, zero))), field);
  if (cut_short < 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) return false;
  alignas(16) std::uint16_t sums[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), columns);
  *entries += counted;
  *whole += total_of_columns(sums);
  return true;
}
#endif

#if BEX_AVX2
[[gnu::target("avx2,bmi")]] bool add_plain_batch_wide(const std::string_view* lines,
                                                      std::size_t count, std::int64_t* entries,
                                                      std::int64_t* whole) {
  constexpr std::size_t CHUNK = 4 * DIGIT_ROUNDS;
  const __m256i field = _mm256_set1_epi64x(-256);
  const __m256i zero_digit = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i blank = _mm256_set1_epi8(0x10);
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  // Four lines at a time, lines i, i + 2, i + 1 and i + 3 in lanes 0 to 3 as their views
  // unpack: sizes, starts, whether they count, and where their fields lie from the blank field
  // (0 where none is read).
  const __m256i long_enough = _mm256_set1_epi64x(SIZE_COLUMN - 2 + SIZE_FIELD_LENGTH);
  const __m256i before_field = _mm256_set1_epi64x(SIZE_COLUMN - 1);
  const auto blank_address = reinterpret_cast<std::intptr_t>(BLANK_FIELD);
  const __m256i blank_field = _mm256_set1_epi64x(blank_address);
  const __m256i field_offset =
      _mm256_set1_epi64x(static_cast<std::int64_t>(SIZE_COLUMN - 2) - blank_address);
  __m256i columns = zero;
  __m256i known = _mm256_cmpeq_epi8(zero, zero);
  __m256i bad = zero;
  __m256i counted = zero;
  __m256i cut_short = zero;
  for (std::size_t i = 0; i < count;) {
    const std::size_t end = std::min(count, i + CHUNK);
    __m256i digits = zero;
    for (; i < end; i += 4) {
      const __m256i first_two = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines + i));
      const __m256i last_two = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines + i + 2));
      const __m256i sizes = _mm256_unpacklo_epi64(first_two, last_two);
      const __m256i starts = _mm256_unpackhi_epi64(first_two, last_two);
      const __m256i entry =
          _mm256_set_epi64x(COUNTED_FIRST_BYTE[static_cast<unsigned char>(lines[i + 3].data()[0])],
                            COUNTED_FIRST_BYTE[static_cast<unsigned char>(lines[i + 1].data()[0])],
                            COUNTED_FIRST_BYTE[static_cast<unsigned char>(lines[i + 2].data()[0])],
                            COUNTED_FIRST_BYTE[static_cast<unsigned char>(lines[i].data()[0])]);
      counted = _mm256_sub_epi64(counted, entry);
      const __m256i sized = _mm256_cmpgt_epi64(sizes, long_enough);
      cut_short = _mm256_or_si256(
          cut_short,
          _mm256_and_si256(_mm256_andnot_si256(sized, _mm256_cmpgt_epi64(sizes, before_field)),
                           entry));
      const __m256i offsets =
          _mm256_and_si256(_mm256_add_epi64(starts, field_offset), _mm256_and_si256(sized, entry));
      alignas(32) std::uintptr_t at[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi64(offsets, blank_field));
      const __m128i low =
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[1])));
      const __m128i high =
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[3])));
      const __m256i bytes = _mm256_xor_si256(_mm256_set_m128i(high, low), zero_digit);
      const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, nine), bytes);
      const __m256i is_blank = _mm256_cmpeq_epi8(bytes, blank);
      known = _mm256_and_si256(known, _mm256_or_si256(is_digit, is_blank));
      bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_srli_epi64(is_blank, 8), is_digit));
      digits = _mm256_add_epi8(digits, _mm256_and_si256(bytes, low_half));
    }
    // Column k of the fields in lanes 0 and 2 is byte k of each half, of lanes 1 and 3 byte 8 + k.
    columns = _mm256_add_epi16(columns, _mm256_add_epi16(_mm256_unpacklo_epi8(digits, zero),
                                                         _mm256_unpackhi_epi8(digits, zero)));
  }
  bad = _mm256_or_si256(
      _mm256_and_si256(_mm256_or_si256(bad, _mm256_xor_si256(known, _mm256_cmpeq_epi8(zero, zero))),
                       field),
      cut_short);
  if (!_mm256_testz_si256(bad, bad)) {
    return false;
  }
  alignas(16) std::uint16_t sums[8];
  _mm_store_si128(
      reinterpret_cast<__m128i*>(sums),
      _mm_add_epi16(_mm256_castsi256_si128(columns), _mm256_extracti128_si256(columns, 1)));
  alignas(32) std::int64_t counts[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(counts), counted);
  *entries += counts[0] + counts[1] + counts[2] + counts[3];
  *whole += total_of_columns(sums);
  return true;
}

// The wide batch reads views as pairs of words, the size first, as the library lays them out
// on x86-64.
bool views_hold_size_first() {
  const std::string_view probe(BLANK_FIELD, sizeof BLANK_FIELD);
  std::uint64_t words[2];
  static_assert(sizeof(std::string_view) == sizeof words);
  std::memcpy(words, &probe, sizeof words);
  return words[0] == sizeof BLANK_FIELD;
}
#endif

// lines holds BATCH_PADDING views past count, which are set to NO_LINE here.
bool add_plain_batch(std::string_view* lines, std::size_t count, std::int64_t* entries,
                     std::int64_t* whole) {
  // Column sums of up to 9 a line must fit the 16-bit lanes.
  static_assert(LINE_BATCH * 9 <= 0xFFFF);
  for (std::size_t k = 0; k < BATCH_PADDING; ++k) lines[count + k] = std::string_view(NO_LINE);
  // The batch as wide as the line cut's, so that the tests of each variant take both.
  [[maybe_unused]] const LineEndVariant variant = selected_line_end_variant();
#if BEX_AVX2
  if (variant == LineEndVariant::wide && views_hold_size_first()) {
    return add_plain_batch_wide(lines, count, entries, whole);
  }
#endif
#if BEX_SSE2
  if (variant == LineEndVariant::wide || variant == LineEndVariant::narrow) {
    return add_plain_batch_narrow(lines, count, entries, whole);
  }
#endif
  return add_plain_batch_words(lines, count, entries, whole);
}

}  // namespace

double entry_size(std::string_view line) {
  const std::string_view field = size_columns(line);
  return value_of_bytes(field.data(), field.size());
}

double added_size(double byte_total, double size) {
  const double sum = byte_total + size;
  // A sum past the largest real stops the scan here, before COUNT is touched.
  if (!std::isfinite(sum)) raise_failure(Failure::overflow, SITE_SCAN_LISTING);
  return sum;
}

double kbytes_of(double byte_total) {
  return floor_real((byte_total + 500) / 1000);
}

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
  std::string_view lines[LINE_BATCH + BATCH_PADDING];
  while (const std::size_t count = next_lines(1, lines, LINE_BATCH)) {
    // Below the limit by more than the batch can add, no plain size ends the exact sum.
    if (sum.exact && sum.whole < EXACT_SUM_LIMIT - BATCH_SIZES_MAX &&
        add_plain_batch(lines, count, &entries, &sum.whole)) {
      run.file_count = counted + entries;
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_entry_line(lines[i])) continue;
      entries += 1;
      if (add_plain_size(sum, lines[i])) continue;
      run.file_count = counted + entries;
      sum = add_other_size(sum, lines[i]);
    }
    run.file_count = counted + entries;
  }
  close_files({1});
  run.byte_total = sum.exact ? static_cast<double>(sum.whole) : sum.real;
  run.byte_total = kbytes_of(run.byte_total);
}
