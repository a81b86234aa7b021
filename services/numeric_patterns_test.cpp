// Tests of numeric patterns: the two figure patterns, overflow and exponential forms, rounding
// of the decimal form, grouping, the "," ahead of the field, refused patterns and the line output.

#include "services/numeric_patterns.h"

#include <gtest/gtest.h>

#include "tests/support/channel_test.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/text_files.h"
#include "tests/support/failure_test_support.h"

namespace {

// Runs tables of pattern, value and expected text through format_number and compares whole
// strings, so padding, sign, "%" and exponent are checked together. The member type of a table
// picks the overload: std::int64_t leads to the "E" form, double to "D", even where a real is
// written as 5. A bare int argument would be ambiguous between the two, so direct calls spell out
// std::int64_t. Refusals go through failure_of, which turns a raised FailureSignal into its
// number. The last two tests write through a channel and compare the bytes of the file.
struct IntegerCase {
  std::int64_t value;
  const char* text;
};

struct RealCase {
  double value;
  const char* text;
};

struct PatternIntegerCase {
  const char* pattern;
  std::int64_t value;
  const char* text;
};

struct PatternRealCase {
  const char* pattern;
  double value;
  const char* text;
};

// The "," after the first "#" turns grouping on and also counts as a position, so this field is 5
// wide and shows plain digits up to a width of 5 + 4 = 9.
constexpr const char* COUNT_PATTERN = "#,###";
// 6 positions: the exponential form starts above a width of 10 and shows 6 - 1 = 5 digits.
constexpr const char* KBYTES_PATTERN = "##,###";
// 24 positions, grouping off and on.
constexpr const char* WIDE_PLAIN = "########################";
// The trailing "," is the 24th position and is enough to turn grouping on.
constexpr const char* WIDE_GROUPED = "#######################,";

// The array reaches this as a pointer, so the caller passes its size; the message names the
// pattern and value because the loop shares one expectation.
void expect_integer_cases(const char* pattern, const IntegerCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(format_number(pattern, cases[i].value), cases[i].text)
        << pattern << " with " << cases[i].value;
  }
}

void expect_real_cases(const char* pattern, const RealCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(format_number(pattern, cases[i].value), cases[i].text)
        << pattern << " with " << cases[i].value;
  }
}

// The failure number a call raises, or -1 when it returns.
template <typename Value>
int failure_of(const Text& pattern, Value value) {
  // The formatted text is dropped, since only the raise matters. Value keeps the caller's type, so
  // the same helper reaches either overload.
  const std::optional<FailureSignal> failure = raised_by([&] { format_number(pattern, value); });
  if (!failure) return -1;
  EXPECT_FALSE(failure->startup);
  EXPECT_EQ(failure->site, SITE_FORMAT_NUMBER);
  return static_cast<int>(failure->number);
}

// The sign counts toward the width: -999 takes 4 of the 5 positions, while -1,000 needs 6 and so
// gets "%" and no padding.
TEST(NumericPatterns, CountPatternWithSmallIntegers) {
  const IntegerCase cases[] = {
      {0, "    0"},       {5, "    5"},       {12, "   12"},        {999, "  999"},
      {1000, "1,000"},    {1234, "1,234"},    {9999, "9,999"},      {10000, "%10,000"},
      {12345, "%12,345"}, {32767, "%32,767"}, {-5, "   -5"},        {-999, " -999"},
      {-1000, "%-1,000"}, {-9999, "%-9,999"}, {-32768, "%-32,768"},
  };
  expect_integer_cases(COUNT_PATTERN, cases, std::size(cases));
}

// Width is measured after rounding to a whole number: 99999.5 becomes 100,000, which needs 7 of 6
// positions. The plain form lasts to width 10, so 99,999,999 and -9,999,999 still show their
// digits and one more digit switches to the exponent. 999999999 rounds to five digits by carrying
// through the nines, leaving 1 with the point moved from 9 to 10, hence 10000 and 10 - 5 = 5.
TEST(NumericPatterns, KbytesPatternWithReals) {
  const RealCase cases[] = {
      {0, "     0"},
      {5, "     5"},
      {12, "    12"},
      {999, "   999"},
      {1000, " 1,000"},
      {1234, " 1,234"},
      {9999, " 9,999"},
      {10000, "10,000"},
      {12345, "12,345"},
      {32767, "32,767"},
      {99999, "99,999"},
      {100000, "%100,000"},
      {123456, "%123,456"},
      {1234567, "%1,234,567"},
      {12345678, "%12,345,678"},
      {99999999, "%99,999,999"},
      {100000000, "% 10000D+04"},
      {123456789, "% 12346D+04"},
      {999999999, "% 10000D+05"},
      {-5, "    -5"},
      {-9999, "-9,999"},
      {-10000, "%-10,000"},
      {-1234567, "%-1,234,567"},
      {-9999999, "%-9,999,999"},
      {-10000000, "%-10000D+03"},
      {-12345678, "%-12346D+03"},
      {0.4, "     0"},
      {0.5, "     1"},
      {2.5, "     3"},
      {3.5, "     4"},
      {99999.5, "%100,000"},
  };
  expect_real_cases(KBYTES_PATTERN, cases, std::size(cases));
}

// The count is 64-bit wide; past 7 characters of width the exponential form takes over.
TEST(NumericPatterns, CountPatternWithLargeCounts) {
  // The largest value has 19 digits, of which 4 are shown, so the exponent is 19 - 4 = 15.
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The magnitude of this value does not fit in int64; the formatter negates it in unsigned
  // arithmetic, and this case guards that step.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Separators and sign count here: 9,999,999 has width 9 and stays plain, while 10,000,000 and
  // -1,000,000 have width 10 and do not. 99994999 and 99995000 sit on either side of a rounding
  // carry, which raises the exponent from 4 to 5.
  const IntegerCase cases[] = {
      {32767, "%32,767"},       {32768, "%32,768"},       {40000, "%40,000"},
      {999999, "%999,999"},     {1000000, "%1,000,000"},  {9999999, "%9,999,999"},
      {10000000, "% 1000E+04"}, {99994999, "% 9999E+04"}, {99995000, "% 1000E+05"},
      {max, "% 9223E+15"},      {-999999, "%-999,999"},   {-1000000, "%-1000E+03"},
      {min, "%-9223E+15"},
  };
  expect_integer_cases(COUNT_PATTERN, cases, std::size(cases));
}

TEST(NumericPatterns, ExponentialForms) {
  // The exponent is the position of the decimal point less the digits shown: 1e104 has 105 whole
  // digits, so 105 - 5 = 100. For 1e21 in the wide field, 22 digits and 7 separators make 29,
  // above 24 + 4, and 22 - 23 gives -1.
  const PatternRealCase real_cases[] = {
      // Halves of the last shown digit go away from zero.
      {KBYTES_PATTERN, 123455000, "% 12346D+04"},
      {KBYTES_PATTERN, -123455000, "%-12346D+04"},
      {KBYTES_PATTERN, 123454999, "% 12345D+04"},
      // A whole real from 10^16 on keeps 16 digits before the 5 are chosen.
      {KBYTES_PATTERN, 1152921504606846976.0, "% 11529D+14"},
      {KBYTES_PATTERN, 1e99, "% 10000D+95"},
      // Three-digit exponents show "%" and the last digit.
      {KBYTES_PATTERN, 1e104, "% 10000D+%0"},
      {KBYTES_PATTERN, 1.5e116, "% 15000D+%2"},
      {KBYTES_PATTERN, -1.7976931348623157e308, "%-17977D+%4"},
      // 22 integer digits shown as 23 digits: the one negative exponent a field can meet.
      {WIDE_GROUPED, 1e21, "% 10000000000000000000000D-01"},
      {WIDE_GROUPED, -1e21, "%-10000000000000000000000D-01"},
      {"##", 1234567, "% 1D+06"},
  };
  for (const auto& c : real_cases) {
    EXPECT_EQ(format_number(c.pattern, c.value), c.text) << c.pattern << " with " << c.value;
  }
  const PatternIntegerCase integer_cases[] = {
      {KBYTES_PATTERN, 100000000, "% 10000E+04"},
      {KBYTES_PATTERN, -12345678, "%-12346E+03"},
      {"#####", 1234567890, "% 1235E+06"},
  };
  for (const auto& c : integer_cases) {
    EXPECT_EQ(format_number(c.pattern, c.value), c.text) << c.pattern << " with " << c.value;
  }
}

// A single-position field shows one digit in the exponential form.
TEST(NumericPatterns, SinglePositionField) {
  // With one position the plain form lasts to width 5, sign included, so 12345 keeps its digits
  // and -12345 does not. 950000 rounds up to a single 1 with the point moved to 7, giving E+06.
  const IntegerCase cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "%-7"},
      {12, "%12"},
      {12345, "%12345"},
      {123456, "% 1E+05"},
      {150000, "% 2E+05"},
      {-12345, "%-1E+04"},
      {950000, "% 1E+06"},
  };
  expect_integer_cases("#", cases, std::size(cases));
  EXPECT_EQ(format_number("#", 9.5e5), "% 1D+06");
  EXPECT_EQ(format_number(",#", 1234567.0), ",% 1D+06");
}

TEST(NumericPatterns, GroupingAtLargeMagnitudes) {
  // Only the number of positions and the presence of a "," after the first "#" matter. -1.5e20
  // takes 21 digits, 6 separators and a sign, exactly the 28 that the plain form still allows.
  const PatternRealCase cases[] = {
      {WIDE_GROUPED, 1e20, "%100,000,000,000,000,000,000"},
      {WIDE_GROUPED, -9e19, "%-90,000,000,000,000,000,000"},
      {WIDE_GROUPED, 123456789012.0, "         123,456,789,012"},
      {WIDE_GROUPED, -1.5e20, "%-150,000,000,000,000,000,000"},
      {WIDE_PLAIN, 1e20, "   100000000000000000000"},
      // Where the "," stands does not place the separators.
      {",#######,#", 1234567, ",1,234,567"},
      {"#,,#######", 1234567, " 1,234,567"},
      {"########,#", -1234567, "-1,234,567"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.pattern, c.value), c.text) << c.pattern << " with " << c.value;
  }
  // An integer keeps all 19 digits, with no cut to 16 as for reals; 6 separators bring the width
  // to 25, one past the field.
  EXPECT_EQ(format_number(WIDE_GROUPED, std::int64_t{1234567890123456789}),
            "%1,234,567,890,123,456,789");
  EXPECT_EQ(format_number(WIDE_PLAIN, std::numeric_limits<std::int64_t>::max()),
            "     9223372036854775807");
  EXPECT_EQ(format_number(WIDE_PLAIN, std::numeric_limits<std::int64_t>::min()),
            "    -9223372036854775808");
}

TEST(NumericPatterns, CommasAheadOfTheField) {
  // Leading commas are copied in front of the padding or "%", and neither widen the field nor turn
  // grouping on: ",####" has 4 positions and shows 1234 without a separator. In the last case 3
  // digits are shown, so the exponent is 10 - 3 = 7.
  const PatternIntegerCase cases[] = {
      {",####", 1234, ",1234"},
      {",####", 12, ",  12"},
      {",,##", 5, ",, 5"},
      {",####", 123456, ",%123456"},
      {",####", -12345, ",%-12345"},
      {",#,##", 1234, ",%1,234"},
      {",####", 1234567890, ",% 123E+07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.pattern, c.value), c.text) << c.pattern << " with " << c.value;
  }
}

// Negative values that round to zero show no sign, like a negative zero.
TEST(NumericPatterns, RoundingToWholeNumbers) {
  // 0.5 has no digit left of the point, so its first digit decides: 5 or more gives 1, while less
  // gives zero and clears the sign. 1e-300 rounds far left of its first digit and is zero whatever
  // that digit is.
  const RealCase cases[] = {
      {-0.0, "     0"},      {-0.4, "     0"},      {-0.5, "    -1"},       {-2.5, "    -3"},
      {-3.5, "    -4"},      {0.49, "     0"},      {1e-300, "     0"},     {9999.5, "10,000"},
      {-9999.5, "%-10,000"}, {0.1 + 0.2, "     0"}, {-0.1 - 0.2, "     0"}, {1.25, "     1"},
      {1.75, "     2"},
  };
  expect_real_cases(KBYTES_PATTERN, cases, std::size(cases));
}

// Reals are rounded to 16 significant digits before the field rounds them again, and the
// dropped digit is the value's own.
TEST(NumericPatterns, SixteenDigitDecimalForm) {
  // Two roundings in a row can differ from one: 2.4999999999999996 first becomes 2.5 and then 3.
  // Some literals change before formatting: 9007199254740993.0 has no exact double and is stored
  // as ...992, and 9999999999999999.0 is stored as 10^16.
  const PatternRealCase cases[] = {
      // 2.499999999999999555... keeps 2.500000000000000.
      {KBYTES_PATTERN, 2.4999999999999996, "     3"},
      {KBYTES_PATTERN, -2.4999999999999996, "    -3"},
      // 0.4999999999999999444... keeps 0.4999999999999999.
      {KBYTES_PATTERN, 0.49999999999999994, "     0"},
      // 10.4999999999999994670...: the 17th digit is 4, though 17 rounded digits show a 5.
      {KBYTES_PATTERN, 10.499999999999995, "    10"},
      {KBYTES_PATTERN, -10.499999999999995, "   -10"},
      {KBYTES_PATTERN, 12.499999999999995, "    12"},
      {WIDE_PLAIN, 1e15 + 0.5, "        1000000000000001"},
      {WIDE_PLAIN, 1e15 + 0.25, "        1000000000000000"},
      {WIDE_PLAIN, 9007199254740993.0, "        9007199254740992"},
      {WIDE_PLAIN, 123456789012345678.0, "      123456789012345700"},
      {WIDE_PLAIN, 9999999999999999.0, "       10000000000000000"},
      {WIDE_GROUPED, 123456789012345678.0, " 123,456,789,012,345,700"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.pattern, c.value), c.text) << c.pattern << " with " << c.value;
  }
}

TEST(NumericPatterns, RefusedPatterns) {
  // A pattern needs at least one "#", nothing but "#" and ",", and at most 24 positions counted
  // from the first "#". The last entry reaches 25 through commas alone.
  const char* const refused[] = {
      "",
      ",",
      ",,,",
      "#.##",
      "##$",
      "+###",
      "###-",
      "#^^^^",
      "$$#",
      "ab",
      "# #",
      "#,###.##",
      "*##",
      "#########################",  // 25 positions
      "#,,,,,,,,,,,,,,,,,,,,,,,,",  // 25 positions
  };
  for (const char* pattern : refused) {
    const Text text(pattern);
    EXPECT_EQ(failure_of(text, std::int64_t{1}), 5) << "pattern \"" << text << "\"";
    EXPECT_EQ(failure_of(text, 1.0), 5) << "pattern \"" << text << "\"";
  }
  // The explicit length keeps the NUL inside the text; without it the literal would end at the
  // first "#" and be accepted.
  EXPECT_EQ(failure_of(Text("#\0#", 3), std::int64_t{1}), 5);
  // 24 positions with any number of commas ahead of them are accepted.
  EXPECT_EQ(failure_of(Text(WIDE_GROUPED), 1.0), -1);
  // The 30 commas stand before the first "#" and so do not count toward the 24 positions.
  EXPECT_EQ(failure_of(Text(",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,") + WIDE_PLAIN, 1.0), -1);
}

// Values no figure can hold are refused, after the pattern.
TEST(NumericPatterns, NonFiniteReals) {
  EXPECT_EQ(failure_of(Text(KBYTES_PATTERN), std::numeric_limits<double>::infinity()), 6);
  EXPECT_EQ(failure_of(Text(KBYTES_PATTERN), -std::numeric_limits<double>::infinity()), 6);
  EXPECT_EQ(failure_of(Text(KBYTES_PATTERN), std::numeric_limits<double>::quiet_NaN()), 6);
  // The pattern is read before the value is examined, so a bad pattern with an infinite value
  // gives 5 and not 6.
  EXPECT_EQ(failure_of(Text("#.#"), std::numeric_limits<double>::infinity()), 5);
}

class NumberLineFile : public ChannelTest {
 protected:
  // The bytes of the one file written in the directory.
  std::string written_bytes() {
    // Bytes are replaced for each entry found, so the result is meaningful only with exactly one
    // file, which the count checks. Binary mode keeps CR LF as written.
    std::string bytes;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ++files;
    }
    EXPECT_EQ(files, 1);
    return bytes;
  }
};

// The two figure lines as the scratch file receives them: the field and CR LF, nothing else.
TEST_F(NumberLineFile, WritesFieldAndLineEnd) {
  open_file("O", 1, "COUNT");
  write_number_line(1, "#,###", std::int64_t{40000});
  write_number_line(1, "##,###", 123456789.0);
  write_number_line(1, "##,###", 12.0);
  // The channel is closed before the file is read, so the comparison does not depend on output
  // still held back.
  close_files({1});
  EXPECT_EQ(written_bytes(), "%40,000\r\n% 12346D+04\r\n    12\r\n");
}

// The field is formatted before anything is printed, so a refusal leaves the opened file in place
// with no bytes in it.
TEST_F(NumberLineFile, RefusedPatternWritesNothing) {
  open_file("O", 1, "COUNT");
  const std::optional<FailureSignal> failure =
      raised_by([] { write_number_line(1, "#.#", std::int64_t{1}); });
  // This must stop the test, because the next line dereferences the optional.
  ASSERT_TRUE(failure) << "the pattern was accepted";
  EXPECT_EQ(failure->number, Failure::illegal_function_call);
  close_files({1});
  EXPECT_EQ(written_bytes(), "");
}

}  // namespace
