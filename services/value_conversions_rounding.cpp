// Rounding and whole parts of reals, and the decimal text of an integer.

#include <charconv>
#include <cmath>
#include <cstddef>

#include "services/failure.h"
#include "services/value_conversions.h"
#include "services/value_conversions_internal.h"

Integer round_to_integer(double value) {
  double whole = std::floor(value);
  const double rest = value - whole;
  // Half of an odd whole number has a fraction, below zero as well.
  const bool odd = whole / 2 != std::floor(whole / 2);
  // A tie goes to the even side: 2.5 stays at 2, while -2.5 has the odd floor -3 and becomes -2.
  if (rest > 0.5 || (rest == 0.5 && odd)) whole += 1.0;
  // Negated so that NaN, which fails both comparisons, is refused too.
  if (!(whole >= -32768.0 && whole <= 32767.0)) {
    raise_failure(Failure::overflow, SITE_ROUND_TO_INTEGER);
  }
  return static_cast<Integer>(whole);
}

double floor_real(double value) {
  const double whole = std::floor(value);
  // -0.0 compares equal to 0.0, so it comes back as positive zero.
  return whole == 0.0 ? 0.0 : whole;
}

Text integer_text(Integer value) {
  char buffer[8];
  char* p = buffer;
  if (value >= 0) *p++ = ' ';
  p = std::to_chars(p, buffer + sizeof buffer, value).ptr;
  return text_of(buffer, static_cast<std::size_t>(p - buffer));
}
