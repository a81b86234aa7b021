// Numbers laid out through patterns of "#" and ",": the decimal form of an item, its rounding,
// and the three layouts of a field (fits, "%" with the digits, "%" with the exponential form).

#include "services/numeric_patterns.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "services/failure.h"
#include "services/text_files.h"

namespace {

constexpr int POSITIONS_MAX = 24;
constexpr int REAL_DIGITS = 16;
// An int64 magnitude has at most 19 digits; a real's decimal form at most 16.
constexpr int FORM_DIGITS_MAX = 20;
// Every double has an exact decimal expansion of at most 767 significant digits.
constexpr int EXACT_PRECISION = 766;
constexpr double EXACT_WHOLE_LIMIT = 1e16;

struct PatternField {
  int prefix_commas;  // the "," before the first "#", written unchanged
  int positions;
  bool grouping;
};

// Value = 0.d1d2...dcount times 10^point; count 0 is zero.
struct DecimalForm {
  bool negative;
  int count;
  int point;
  char digits[FORM_DIGITS_MAX];
};

PatternField read_pattern(const Text& pattern) {
  PatternField field{0, 0, false};
  bool in_field = false;
  for (char c : pattern) {
    if (c == '#') {
      in_field = true;
    } else if (c != ',') {
      raise_failure(Failure::illegal_function_call, SITE_FORMAT_NUMBER);
    } else if (in_field) {
      field.grouping = true;
    } else {
      ++field.prefix_commas;
    }
    if (in_field) ++field.positions;
  }
  if (!in_field || field.positions > POSITIONS_MAX) {
    raise_failure(Failure::illegal_function_call, SITE_FORMAT_NUMBER);
  }
  return field;
}

void strip_trailing_zeros(DecimalForm& form) {
  while (form.count > 0 && form.digits[form.count - 1] == '0') --form.count;
  if (form.count == 0) form.negative = false;
}

DecimalForm form_of_magnitude(bool negative, std::uint64_t magnitude) {
  DecimalForm form{negative && magnitude != 0, 0, 0, {}};
  if (magnitude == 0) return form;
  const auto result = std::to_chars(form.digits, form.digits + FORM_DIGITS_MAX, magnitude);
  form.count = static_cast<int>(result.ptr - form.digits);
  form.point = form.count;
  strip_trailing_zeros(form);
  return form;
}

// Keeps the first `keep` significant digits; a first dropped digit of 5 or more raises the
// magnitude. A keep of 0 or less rounds at a position left of the first digit.
void round_to_digits(DecimalForm& form, int keep) {
  if (keep >= form.count) return;
  if (keep < 0 || (keep == 0 && form.digits[0] < '5')) {
    form.count = 0;
    form.negative = false;
    return;
  }
  const bool up = form.digits[keep] >= '5';
  form.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && form.digits[i] == '9') --i;
    if (i < 0) {
      form.digits[0] = '1';
      form.count = 1;
      ++form.point;
      return;
    }
    ++form.digits[i];
    form.count = i + 1;
  }
  strip_trailing_zeros(form);
}

DecimalForm form_of_integer(std::int64_t value) {
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
  return form_of_magnitude(negative, magnitude);
}

DecimalForm form_of_real(double value) {
  if (!std::isfinite(value)) raise_failure(Failure::overflow, SITE_FORMAT_NUMBER);
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude < EXACT_WHOLE_LIMIT && magnitude == std::floor(magnitude)) {
    return form_of_magnitude(negative, static_cast<std::uint64_t>(magnitude));
  }
  // The exact expansion, so that the first dropped digit is the value's own and not one
  // already rounded by the rendering.
  char exact[EXACT_PRECISION + 16];
  const auto result = std::to_chars(exact, exact + sizeof exact, magnitude,
                                    std::chars_format::scientific, EXACT_PRECISION);
  const char* exponent_mark = exact + 2 + EXACT_PRECISION;  // "d." then the digits, then "e"
  int exponent = 0;
  std::from_chars(exponent_mark + 2, result.ptr, exponent);
  if (exponent_mark[1] == '-') exponent = -exponent;

  DecimalForm form{negative, REAL_DIGITS + 1, exponent + 1, {}};
  form.digits[0] = exact[0];
  for (int i = 1; i <= REAL_DIGITS; ++i) form.digits[i] = exact[i + 1];
  round_to_digits(form, REAL_DIGITS);
  return form;
}

char digit_at(const DecimalForm& form, int index) {
  return index < form.count ? form.digits[index] : '0';
}

void append_exponent(Text& out, int exponent) {
  out += exponent < 0 ? '-' : '+';
  const int size = exponent < 0 ? -exponent : exponent;
  if (size >= 100) {
    out += '%';
    out += static_cast<char>('0' + size % 10);
  } else {
    out += static_cast<char>('0' + size / 10);
    out += static_cast<char>('0' + size % 10);
  }
}

Text lay_out(const PatternField& field, const DecimalForm& form, char exponent_letter) {
  DecimalForm whole = form;
  round_to_digits(whole, whole.point);
  const int n = whole.count == 0 ? 1 : whole.point;
  const int separators = field.grouping ? (n - 1) / 3 : 0;
  const int width = n + separators + (whole.negative ? 1 : 0);
  const int p = field.positions;

  Text out;
  if (width > p + 4) {
    // A single-position field still shows one digit.
    const int m = p > 1 ? p - 1 : 1;
    DecimalForm shown = form;
    round_to_digits(shown, m);
    const int length = field.prefix_commas + m + 6;
    out.reserve(static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(field.prefix_commas), ',');
    out += '%';
    out += shown.negative ? '-' : ' ';
    for (int i = 0; i < m; ++i) out += digit_at(shown, i);
    out += exponent_letter;
    append_exponent(out, shown.point - m);
    return out;
  }

  const bool fits = width <= p;
  const int length = field.prefix_commas + (fits ? p : width + 1);
  out.reserve(static_cast<std::size_t>(length));
  out.append(static_cast<std::size_t>(field.prefix_commas), ',');
  if (fits) {
    out.append(static_cast<std::size_t>(p - width), ' ');
  } else {
    out += '%';
  }
  if (whole.negative) out += '-';
  for (int i = 0; i < n; ++i) {
    if (i > 0 && separators > 0 && (n - i) % 3 == 0) out += ',';
    out += digit_at(whole, i);
  }
  return out;
}

}  // namespace

Text format_number(const Text& pattern, std::int64_t value) {
  const PatternField field = read_pattern(pattern);
  return lay_out(field, form_of_integer(value), 'E');
}

Text format_number(const Text& pattern, double value) {
  const PatternField field = read_pattern(pattern);
  return lay_out(field, form_of_real(value), 'D');
}

void write_number_line(int channel, const Text& pattern, std::int64_t value) {
  print_line(channel, format_number(pattern, value));
}

void write_number_line(int channel, const Text& pattern, double value) {
  print_line(channel, format_number(pattern, value));
}
