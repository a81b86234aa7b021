// value_of_bytes and value_of_text over any bytes, against a plain model of the number rules
// written character by character. The input is used as it is, once more as an exact-sized copy,
// so that the word loads of the size-column path are checked for their bounds too, and with a
// "!" after it, which sends every span down the general path.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "services/failure.h"
#include "services/value_conversions.h"

namespace {

struct Outcome {
  bool failed = false;
  Failure number = Failure::overflow;
  double value = 0;
};

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool skipped(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

Outcome failure(Failure number) {
  return {true, number, 0};
}

Outcome radix_model(const std::string& s, std::size_t i) {
  int radix = 8;
  if (i < s.size() && (s[i] == 'H' || s[i] == 'h')) {
    radix = 16;
    ++i;
  } else if (i < s.size() && (s[i] == 'O' || s[i] == 'o')) {
    ++i;
  }
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '7') d = c - '0';
    if (radix == 16 && (c == '8' || c == '9')) d = c - '0';
    if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // More than 32 bits of digits: refused as too large.
    if (value > 0xFFFFFFFFu) return failure(Failure::overflow);
  }
  const double result = value <= 0xFFFF ? static_cast<double>(static_cast<std::int16_t>(value))
                                        : static_cast<double>(static_cast<std::int32_t>(value));
  return {false, Failure::overflow, result};
}

Outcome model(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  const std::string s = text.substr(i, 255);
  i = 0;
  if (i < s.size() && s[i] == '&') return radix_model(s, i + 1);

  auto skip = [&] {
    while (i < s.size() && skipped(s[i])) ++i;
  };
  skip();
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;  // every mantissa digit as written, leading zeros dropped
  long long point_shift = 0;
  bool point = false;
  bool exponent_letter = false;
  long long exponent = 0;
  for (; i < s.size(); ++i) {
    if (digit(s[i])) {
      if (!digits.empty() || s[i] != '0') digits += s[i];
      if (point) --point_shift;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else if (!skipped(s[i])) {
      break;
    }
  }
  if (i < s.size() && s[i] != '\0' && std::strchr("EeDd", s[i]) != nullptr) {
    exponent_letter = true;
    ++i;
    skip();
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (digit(s[i])) {
        if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
      } else if (!skipped(s[i])) {
        break;
      }
    }
    if (exponent_negative) exponent = -exponent;
  }

  double value = 0;
  if (!digits.empty()) {
    // 18 significant digits; the ones after them count as zeros. The digits after the point
    // that were dropped as leading zeros still moved the point.
    long long scale = point_shift + exponent;
    std::string kept = digits.substr(0, 18);
    scale += static_cast<long long>(digits.size() - kept.size());
    const long long order = static_cast<long long>(kept.size()) - 1 + scale;
    if (order > 400) return failure(Failure::overflow);
    if (order >= -400) {
      const std::string form = kept + "e" + std::to_string(scale);
      value = std::strtod(form.c_str(), nullptr);
      if (std::isinf(value)) return failure(Failure::overflow);
    }
  }
  if (negative) value = -value;
  if (value == 0) value = 0;

  if (i < s.size() && (s[i] == '%' || s[i] == '&')) {
    const bool plain = !point && !exponent_letter;
    const bool fits = s[i] == '%' ? value >= -32768 && value <= 32767
                                  : value >= -2147483648.0 && value <= 2147483647.0;
    if (!plain || !fits) return failure(Failure::type_mismatch);
  }
  return {false, Failure::overflow, value};
}

Outcome run(const char* bytes, std::size_t size) {
  try {
    return {false, Failure::overflow, value_of_bytes(bytes, size)};
  } catch (const FailureSignal& signal) {
    if (signal.startup || signal.site != SITE_VALUE_OF_TEXT) std::abort();
    return failure(signal.number);
  }
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.failed != b.failed) return false;
  if (a.failed) return a.number == b.number;
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome expected = model(text);
  const Outcome direct = run(text.data(), text.size());
  const auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const Outcome copied = run(copy.get(), size);
  // A "!" after any text changes nothing, and takes a span of blanks and digits off the word
  // path of the size columns onto the general one.
  const std::string marked = text + "!";
  const Outcome general = run(marked.data(), marked.size());
  Outcome through_text;
  try {
    through_text = {false, Failure::overflow, value_of_text(text)};
  } catch (const FailureSignal& signal) {
    through_text = failure(signal.number);
  }
  if (!same(direct, expected) || !same(copied, expected) || !same(through_text, expected) ||
      !same(general, expected)) {
    for (const Outcome* o :
         {&expected, &direct, &copied, &general, static_cast<const Outcome*>(&through_text)}) {
      std::fprintf(stderr, "failed %d number %d value %.17g\n", o->failed,
                   static_cast<int>(o->number), o->value);
    }
    std::abort();
  }
  return 0;
}
