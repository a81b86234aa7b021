// Number reading: the value of a text, of bytes in memory and of plain size columns.

#include "services/value_conversions.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "services/byte_words.h"
#include "services/failure.h"

namespace {

constexpr std::ptrdiff_t EXAMINED_MAX = 255;
constexpr int SIGNIFICANT_MAX = 18;
constexpr std::ptrdiff_t PLAIN_DIGITS_MAX = 15;  // below 2^53, so exact in a double
constexpr int EXPONENT_CAP = 100000;             // far beyond any finite double
constexpr std::uint64_t EXACT_LIMIT = std::uint64_t{1} << 53;
constexpr std::uint64_t RADIX_MAX = 0xFFFF'FFFF;

constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int EXACT_POWER_MAX = 22;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Inside a decimal number these are skipped wherever they stand.
bool is_ignored(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_exponent_letter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// Characters after which a plain digit run might still go on or need the suffix check.
bool may_continue(char c) {
  return is_digit(c) || is_ignored(c) || is_exponent_letter(c) || c == '.' || c == '%' || c == '&';
}

int radix_digit(char c, unsigned radix) {
  if (c >= '0' && c <= '7') return c - '0';
  if (radix == 8) return -1;
  if (c == '8' || c == '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// p stands right after the "&".
double radix_value(const char* p, const char* end) {
  unsigned radix = 8;
  if (p < end && (*p == 'H' || *p == 'h')) {
    radix = 16;
    ++p;
  } else if (p < end && (*p == 'O' || *p == 'o')) {
    ++p;
  }
  std::uint64_t value = 0;
  for (; p < end; ++p) {
    const int digit = radix_digit(*p, radix);
    if (digit < 0) break;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > RADIX_MAX) raise_failure(Failure::overflow, SITE_VALUE_OF_TEXT);
  }
  if (value <= 0xFFFF) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// mantissa * 10^exponent, correctly rounded; mantissa has `significant` digits.
double scaled_value(std::uint64_t mantissa, int significant, int exponent) {
  if (mantissa == 0) return 0.0;
  if (mantissa < EXACT_LIMIT) {
    // Both factors are exact, so one rounding gives the nearest double.
    const double exact = static_cast<double>(mantissa);
    if (exponent == 0) return exact;
    if (exponent > 0 && exponent <= EXACT_POWER_MAX) return exact * POWERS_OF_TEN[exponent];
    if (exponent < 0 && exponent >= -EXACT_POWER_MAX) return exact / POWERS_OF_TEN[-exponent];
  }
  const int order = significant - 1 + exponent;
  if (order > 400) raise_failure(Failure::overflow, SITE_VALUE_OF_TEXT);
  if (order < -400) return 0.0;

  // At most 18 digits, "e", a sign and 6 digits.
  char buffer[32];
  char* p = std::to_chars(buffer, buffer + 20, mantissa).ptr;
  *p++ = 'e';
  p = std::to_chars(p, buffer + sizeof buffer, exponent).ptr;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(buffer, p, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (order > 0) raise_failure(Failure::overflow, SITE_VALUE_OF_TEXT);
    return 0.0;
  }
  return value;
}

double decimal_value(const char* p, const char* end) {
  while (p < end && is_ignored(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }

  std::uint64_t mantissa = 0;
  int significant = 0;
  int exponent = 0;
  bool point = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (is_digit(c)) {
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (significant < SIGNIFICANT_MAX) {
        if (mantissa != 0 || digit != 0) {
          mantissa = mantissa * 10 + digit;
          ++significant;
        }
        if (point) --exponent;
      } else if (!point) {
        ++exponent;  // a digit past the 18th counts as a zero
      }
    } else if (c == '.' && !point) {
      point = true;
    } else if (!is_ignored(c)) {
      break;
    }
  }

  bool exponent_letter = false;
  if (p < end && is_exponent_letter(*p)) {
    exponent_letter = true;
    ++p;
    while (p < end && is_ignored(*p)) ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    int written = 0;
    for (; p < end; ++p) {
      if (is_digit(*p)) {
        if (written < EXPONENT_CAP) written = written * 10 + (*p - '0');
      } else if (!is_ignored(*p)) {
        break;
      }
    }
    exponent += exponent_negative ? -written : written;
  }

  double value = scaled_value(mantissa, significant, exponent);
  if (negative) value = -value;
  if (value == 0.0) value = 0.0;  // never a negative zero

  // p now stands on the first character after the number and its trailing blanks.
  if (p < end && (*p == '%' || *p == '&')) {
    const bool plain = !point && !exponent_letter;
    const bool fits = *p == '%' ? value >= -32768.0 && value <= 32767.0
                                : value >= -2147483648.0 && value <= 2147483647.0;
    if (!plain || !fits) raise_failure(Failure::type_mismatch, SITE_VALUE_OF_TEXT);
  }
  return value;
}

// The bytes of a span of 1 to 8 as a word, the first byte lowest; the bytes above it are 0.
// Two overlapping loads cover every length, and or-ing a byte with itself changes nothing.
std::uint64_t short_span(const char* bytes, std::size_t length) {
  if (length >= 4) {
    const std::uint32_t low = word_of_four(bytes);
    const std::uint32_t high = word_of_four(bytes + length - 4);
    return low | (std::uint64_t{high} << (8 * (length - 4)));
  }
  const auto byte = [bytes](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  };
  return byte(0) | byte(length / 2) | byte(length - 1);
}

// A span of up to eight bytes holding blanks and then only digits, as the size columns do:
// its value by word arithmetic, with no branch per byte. False for any other span.
inline bool plain_field_value(const char* bytes, std::size_t length, std::uint32_t* value) {
  if (length == 0 || length > 8) return false;
  constexpr std::uint64_t LOWS = 0x7F7F'7F7F'7F7F'7F7FULL;
  constexpr std::uint64_t HIGHS = 0x8080'8080'8080'8080ULL;
  const std::uint64_t word = short_span(bytes, length);
  const std::uint64_t inside =
      length == 8 ? HIGHS : HIGHS & ((std::uint64_t{1} << (8 * length)) - 1);

  // High bit of each byte that is a blank, and of each that is not a digit; exact per byte,
  // as no sum carries into the next one.
  const std::uint64_t blanks_off = word ^ 0x2020'2020'2020'2020ULL;
  const std::uint64_t blanks = ~(((blanks_off & LOWS) + LOWS) | blanks_off) & inside;
  const std::uint64_t digits_off = word ^ 0x3030'3030'3030'3030ULL;
  const std::uint64_t not_digits = (((digits_off & LOWS) + 0x7676'7676'7676'7676ULL) | digits_off);
  const std::uint64_t digits = ~not_digits & inside;
  const std::uint64_t first_digit = digits & (~digits + 1);
  if ((blanks | digits) != inside || (blanks & ~(first_digit - 1)) != 0) return false;

  // Blanks count as leading zeros. Digits are moved to the top, then pairs, fours and eights
  // of them are combined, the first byte being the most significant.
  std::uint64_t number = (word & 0x0F0F'0F0F'0F0F'0F0FULL) << (8 * (8 - length));
  number = (number * 10 + (number >> 8)) & 0x00FF'00FF'00FF'00FFULL;
  number = (number * 100 + (number >> 16)) & 0x0000'FFFF'0000'FFFFULL;
  number = (number * 10000 + (number >> 32)) & 0xFFFF'FFFFULL;
  *value = static_cast<std::uint32_t>(number);
  return true;
}

// Kept out of line, so that the word path of value_of_bytes sets up no frame for it.
[[gnu::noinline]] double value_of_span(const char* bytes, std::size_t length) {
  const char* p = bytes;
  const char* end = bytes + length;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
  if (end - p > EXAMINED_MAX) end = p + EXAMINED_MAX;

  // Plain digit runs, the usual case, need neither scaling nor rounding.
  const char* q = p;
  std::uint64_t whole = 0;
  while (q < end && is_digit(*q) && q - p < PLAIN_DIGITS_MAX) {
    whole = whole * 10 + static_cast<unsigned>(*q - '0');
    ++q;
  }
  if (q > p) {
    const char* after = q;
    while (after < end && is_ignored(*after)) ++after;
    if (after == end || !may_continue(*after)) return static_cast<double>(whole);
  }

  if (p < end && *p == '&') return radix_value(p + 1, end);
  return decimal_value(p, end);
}

}  // namespace

bool plain_value_of_bytes(const char* bytes, std::size_t length, std::uint32_t* value) {
  // Seven bytes, the width of the size columns, get a copy with every shift fixed.
  return length == 7 ? plain_field_value(bytes, 7, value) : plain_field_value(bytes, length, value);
}

double value_of_bytes(const char* bytes, std::size_t length) {
  std::uint32_t plain = 0;
  if (plain_value_of_bytes(bytes, length, &plain)) return plain;
  return value_of_span(bytes, length);
}

double value_of_text(const Text& text) {
  return value_of_bytes(text.data(), text.size());
}
