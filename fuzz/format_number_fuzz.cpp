// format_number against a model of the layout rules, worked on decimal digit strings: the two
// patterns of the figure lines ("#,###" with 16-bit integers, "##,###" with reals) and, now and
// then, any pattern of "#" and ",".
//
// Byte 0 picks the case; the bytes after it are the value (2 bytes of integer or 8 of a real),
// then the pattern for the general case, "#" for any byte with its low bit set, else ",".

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/failure.h"
#include "services/numeric_patterns.h"

namespace {

// A magnitude as its significant digits and the power of ten of the last of them' place:
// value = digits * 10^scale.
struct Digits {
  std::string digits;  // no leading zeros; empty for zero
  int scale = 0;
};

// Rounds to `keep` significant digits, a first dropped digit of 5 or more rounding up.
Digits round_significant(Digits d, int keep) {
  if (static_cast<int>(d.digits.size()) <= keep) return d;
  const int dropped = static_cast<int>(d.digits.size()) - keep;
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  d.scale += dropped;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
    } else {
      ++d.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.scale;
  }
  if (d.digits.empty()) d.scale = 0;
  return d;
}

// The whole number nearest, halves away from zero, as its digits.
std::string whole_digits(const Digits& d) {
  if (d.digits.empty()) return "0";
  if (d.scale >= 0) return d.digits + std::string(static_cast<std::size_t>(d.scale), '0');
  const int integer_digits = static_cast<int>(d.digits.size()) + d.scale;
  if (integer_digits < 0) return "0";
  std::string whole = d.digits.substr(0, static_cast<std::size_t>(integer_digits));
  if (d.digits[static_cast<std::size_t>(integer_digits)] >= '5') {
    int i = integer_digits - 1;
    while (i >= 0 && whole[static_cast<std::size_t>(i)] == '9')
      whole[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      whole.insert(whole.begin(), '1');
    } else {
      ++whole[static_cast<std::size_t>(i)];
    }
  }
  return whole.empty() ? "0" : whole;
}

Digits digits_of_integer(std::int64_t value) {
  Digits d;
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  if (magnitude != 0) d.digits = std::to_string(magnitude);
  return round_significant(d, 64);  // strips the trailing zeros
}

// 16 significant digits of the exact decimal expansion, a first dropped digit of 5 or more up.
Digits digits_of_real(double value) {
  Digits d;
  if (value == 0) return d;
  char exact[1100];
  std::snprintf(exact, sizeof exact, "%.780e", std::fabs(value));
  const char* e = std::strchr(exact, 'e');
  d.digits = std::string(1, exact[0]) + std::string(static_cast<const char*>(exact) + 2, e);
  d.scale = std::atoi(e + 1) - 780;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.scale;
  }
  return round_significant(d, 16);
}

std::string lay_out(int prefix_commas, int positions, bool grouping, bool negative,
                    const Digits& form, char letter) {
  const std::string whole = whole_digits(form);
  const bool minus = negative && whole != "0";
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (grouping && i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  const int width = static_cast<int>(grouped.size()) + (minus ? 1 : 0);
  std::string out(static_cast<std::size_t>(prefix_commas), ',');
  if (width <= positions) {
    out += std::string(static_cast<std::size_t>(positions - width), ' ');
    return out + (minus ? "-" : "") + grouped;
  }
  if (width <= positions + 4) return out + "%" + (minus ? "-" : "") + grouped;

  const int m = positions - 1;
  const Digits shown = round_significant(form, m);
  std::string mantissa = shown.digits;
  mantissa.resize(static_cast<std::size_t>(m), '0');
  const int e = static_cast<int>(shown.digits.size()) + shown.scale - m;
  out += '%';
  out += negative && !shown.digits.empty() ? '-' : ' ';
  out += mantissa;
  out += letter;
  out += e < 0 ? '-' : '+';
  const int size = std::abs(e);
  char exponent[8];
  if (size >= 100) {
    std::snprintf(exponent, sizeof exponent, "%%%d", size % 10);
  } else {
    std::snprintf(exponent, sizeof exponent, "%02d", size);
  }
  return out + exponent;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 4;
  ++data;
  --size;

  if (kind == 0) {
    if (size < 2) return 0;
    std::int16_t value;
    std::memcpy(&value, data, 2);
    const std::string text = format_number("#,###", std::int64_t{value});
    check(text == lay_out(0, 5, true, value < 0, digits_of_integer(value), 'E'));
    // W is at most 7 for 16 bits: never the exponential form.
    check(text.size() >= 5 && text.size() <= 8);
    return 0;
  }

  double value;
  if (size < 8) return 0;
  std::memcpy(&value, data, 8);
  data += 8;
  size -= 8;
  if (!std::isfinite(value)) return 0;  // no figure is ever one
  const bool negative = std::signbit(value);

  if (kind == 1) {
    const std::string text = format_number("##,###", value);
    check(text == lay_out(0, 6, true, negative, digits_of_real(value), 'D'));
    check(text.size() >= 6 && text.size() <= 11);
    return 0;
  }

  // Any pattern of "#" and ",", with an integer item (kind 2) or a real one (kind 3).
  std::string pattern;
  int prefix_commas = 0;
  int positions = 0;
  bool grouping = false;
  for (std::size_t i = 0; i < size && i < 30; ++i) {
    const char c = (data[i] & 1) != 0 ? '#' : ',';
    pattern += c;
    if (positions == 0 && c == ',') {
      ++prefix_commas;
    } else {
      ++positions;
      grouping = grouping || c == ',';
    }
  }
  const std::int64_t integer = static_cast<std::int64_t>(std::fmod(value, 9.2e18));
  try {
    const std::string text =
        kind == 2 ? format_number(pattern, integer) : format_number(pattern, value);
    check(positions >= 1 && positions <= 24);
    if (positions == 1) return 0;  // its exponential form is the implementation's own
    const std::string expected = kind == 2 ? lay_out(prefix_commas, positions, grouping,
                                                     integer < 0, digits_of_integer(integer), 'E')
                                           : lay_out(prefix_commas, positions, grouping, negative,
                                                     digits_of_real(value), 'D');
    check(text == expected);
  } catch (const FailureSignal& failure) {
    check(failure.number == Failure::illegal_function_call && (positions == 0 || positions > 24));
  }
  return 0;
}
