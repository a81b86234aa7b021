// What only the listing scan and its unit test use: the size columns of a long line read in one
// go with SSE2, where the processor has it.
#pragma once

#include <cstdint>

#include "services/byte_words.h"
#include "services/value_conversions.h"

// plain_value_of_bytes of the seven bytes from before + 1, as the size columns of a line of 21
// characters or more hold them; the byte at before is read and not used. Inline, as the listing
// scan calls it for nearly every line.
inline bool plain_value_of_seven(const char* before, std::uint32_t* value) {
  constexpr unsigned FIELD = 0xFE;  // bits of the seven bytes after the one before them
#if BEX_SSE2
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(before));
  const __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const auto digit_bits = static_cast<unsigned>(_mm_movemask_epi8(is_digit)) & FIELD;
  const auto blank_bits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))) & FIELD;
  // Every byte a blank or a digit, the blanks all before the first digit.
  if ((digit_bits | blank_bits) != FIELD || (blank_bits & (blank_bits + 2)) != 0) return false;
  // Blanks count as leading zeros; pairs of digits, then fours, are combined by multiply-adds.
  const __m128i kept = _mm_and_si128(digits, _mm_and_si128(is_digit, _mm_set_epi64x(0, -256)));
  const __m128i pairs = _mm_madd_epi16(_mm_unpacklo_epi8(kept, _mm_setzero_si128()),
                                       _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i fours =
      _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(fours));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(fours, 4)));
  *value = high * 10000 + low;
  return true;
#else
  (void)FIELD;
  return plain_value_of_bytes(before + 1, 7, value);
#endif
}
