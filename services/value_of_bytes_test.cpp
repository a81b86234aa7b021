// The value of short spans such as the size columns, which take a word-at-a-time path: every
// mix of blanks and digits, and random spans against the same bytes read the long way.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "services/failure.h"
#include "services/value_conversions.h"

namespace {

// The value of a span, or the failure it raised.
std::variant<double, int> outcome(const std::string& span) {
  try {
    return value_of_bytes(span.data(), span.size());
  } catch (const FailureSignal& failure) {
    return static_cast<int>(failure.number);
  }
}

TEST(ShortSpans, SizeFields) {
  struct Case {
    const char* span;
    double value;
  };
  const Case cases[] = {
      {"      1", 1},
      {" 187345", 187345},
      {"1234567", 1234567},
      {"0001234", 1234},
      {"       ", 0},
      {"0000000", 0},
      {"9", 9},
      {" ", 0},
      {"12345678", 12345678},
      {"99999999", 99999999},
      {"  12345", 12345},
      {"12345  ", 12345},
      {" 1 2 3 ", 123},
      {"\t  1234", 1234},
      {"  -1234", -1234},
      {"  +1234", 1234},
      {"  1.5  ", 1.5},
      {"1,234  ", 1},
      {"  12%  ", 12},
      {"1E3    ", 1000},
      {"  &H1F ", 31},
      {"    12/", 12},
      {"    12:", 12},
      {"/", 0},
      {":", 0},
      {"\xB1\xB2", 0},  // digits with the high bit set are no digits
      {"1\xA0"
       "2",
       1},  // nor is a blank with it
      {"\x10"
       "5",
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of_bytes(c.span, std::char_traits<char>::length(c.span)), c.value)
        << '"' << c.span << '"';
  }
}

TEST(ShortSpans, EveryMixOfBlanksAndDigits) {
  // Blanks are ignored wherever they stand, so the value is that of the digits alone.
  std::mt19937 random(21);
  for (std::size_t length = 1; length <= 8; ++length) {
    for (unsigned blanks = 0; blanks < (1u << length); ++blanks) {
      std::string span(length, ' ');
      double digits = 0;
      for (std::size_t i = 0; i < length; ++i) {
        if (blanks & (1u << i)) continue;
        const int digit = static_cast<int>(random() % 10);
        span[i] = static_cast<char>('0' + digit);
        digits = digits * 10 + digit;
      }
      ASSERT_EQ(value_of_bytes(span.data(), span.size()), digits) << '"' << span << '"';
    }
  }
}

TEST(ShortSpans, ShortSpansReadAsTheSameBytesBehindBlanks) {
  // Leading blanks change nothing, and behind four of them a span is too long for the word path.
  std::mt19937 random(1994);
  const char alphabet[] = " 0123456789 0123456789\t\n\r.-+,%&!#EeDdHh/:\x10\x80\xA0\xB5\xFF";
  for (int i = 0; i < 200000; ++i) {
    std::string span(random() % 8 + 1, ' ');
    for (char& byte : span) byte = alphabet[random() % (sizeof alphabet - 1)];
    ASSERT_EQ(outcome(span), outcome("    " + span)) << '"' << span << '"';
  }
}

}  // namespace
