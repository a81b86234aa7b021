// Texts, 16-bit integers and reals, and the operations that move between them.
// Every failure is raised through raise_failure; no operation changes its arguments first.
#pragma once

#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A byte string of 0 to 32,767 code page 437 characters; positions count from 1.
using Text = std::string;
using Integer = std::int16_t;

constexpr std::size_t TEXT_MAX = 32767;

double value_of_text(const Text& text);
// value_of_text on bytes in memory, for callers that hold a span of a larger buffer.
double value_of_bytes(const char* bytes, std::size_t length);
// value_of_bytes for up to eight bytes of blanks and then only digits, as the size columns
// hold them, as a whole number; false for any other bytes, which value_of_bytes then reads.
bool plain_value_of_bytes(const char* bytes, std::size_t length, std::uint32_t* value);
// plain_value_of_bytes of the seven bytes from before + 1, as the size columns of a line of 21
// characters or more hold them; the byte at before is read and not used. Inline, as the listing
// scan calls it for nearly every line.
inline bool plain_value_of_seven(const char* before, std::uint32_t* value) {
  constexpr unsigned FIELD = 0xFE;  // bits of the seven bytes after the one before them
#if defined(__SSE2__)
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

Integer round_to_integer(double value);
double floor_real(double value);
Text integer_text(Integer value);
Integer text_length(const Text& text);
Text left_part(const Text& text, int count);
Text middle_part(const Text& text, int start, int length);
void overlay(Text& target, int start, int length, const Text& source);
Text concatenate(const Text& a, const Text& b);

// "MM-DD-YYYY" of the system date, read at each call.
Text date_text();
