// Tests of the value of a text, the rounding of reals and the text operations, with their
// failures; the global allocator is replaced here to count and to refuse requests.

#include "services/value_conversions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "platform/host_clock.h"
#include "services/failure.h"
#include "services/value_conversions_internal.h"
#include "tests/support/failure_test_support.h"

// The replaced operator delete frees what the replaced operator new took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Goes up with each request that is not refused. The test library allocates through the same
// operator, so only the difference between two readings around a call means anything.
long allocation_count = 0;
// While this is true every request through the operator new below throws, the test library's own
// included, so it may be set only around the call under test.
bool refuse_allocations = false;

}  // namespace

void* operator new(std::size_t size) {
  if (refuse_allocations) throw std::bad_alloc();
  ++allocation_count;
  // malloc may answer a request for 0 bytes with null, which would look like exhausted memory
  // here; asking for 1 byte avoids that.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
// The compiler may call this sized form where it knows the size of the object, so it has to end in
// free as well.
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

void expect_failure(const std::optional<FailureSignal>& failure, Failure number,
                    std::uint32_t site) {
  // A failed ASSERT leaves this function, so the lines below never read an empty optional. The
  // calling test itself goes on.
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->startup);
  // Compared as int, so that a mismatch is reported as two plain numbers.
  EXPECT_EQ(static_cast<int>(failure->number), static_cast<int>(number));
  EXPECT_EQ(failure->site, site);
}

Text repeated(char c, std::size_t n) {
  // Parentheses choose the constructor for n copies of c; braces would ask for a text made of the
  // two listed characters.
  return Text(n, c);
}

// --- value_of_text ------------------------------------------------------------------------

struct ValueCase {
  Text input;
  double expected;
};

// The expected values are exact. "0.000123" is read as mantissa 123 and exponent -6, so a single
// division by 1e6 rounds it. "&HFFFF" fits 16 bits and is sign-extended to -1, while "&H10000" is
// read as 32 bits and stays 65536. "72057594037927944.01" loses its last digit to the 18-digit
// limit; what remains is 2^56 + 8, midway between doubles that lie 16 apart, and goes to 2^56.
const ValueCase VALUE_CASES[] = {
    {"", 0},
    {"   ", 0},
    {" 1234567", 1234567},
    {"  12 34", 1234},
    {"1 2 3", 123},
    {"1\t2\r\n3", 123},
    {"-12", -12},
    {"- 5", -5},
    {"+7", 7},
    {"1,234", 1},
    {"1.2.3", 1.2},
    {"12-3", 12},
    {".5", 0.5},
    {"5.", 5},
    {" . 2 5", 0.25},
    {"0.000123", 0.000123},
    {"1.5E3", 1500},
    {"2d2", 200},
    {"12 D4", 120000},
    {"1.5D-1", 0.15},
    {"1 e - 2", 0.01},
    {"1E+", 1},
    {"1E", 1},
    {"12D", 12},
    {"1EE5", 1},
    {"3 directories", 3},
    {"3\r\n", 3},
    {"7\x1A", 7},
    // No mantissa digit at all.
    {".", 0},
    {"+", 0},
    {"-", 0},
    {"E5", 0},
    {".E5", 0},
    {"0E999", 0},
    {"abc", 0},
    // Radix prefixes.
    {"&H1F", 31},
    {"&h1f", 31},
    {"  &H1F", 31},
    {"\t\n&O17", 15},
    {"&O17", 15},
    {"&o17", 15},
    {"&17", 15},
    {"&HFFFF", -1},
    {"&H8000", -32768},
    {"&H7FFF", 32767},
    {"&H10000", 65536},
    {"&HFFFFFFFF", -1},
    {"&H80000000", -2147483648.0},
    {"&O37777777777", -1},
    {"&H00000000000000001", 1},
    {"&H1G", 1},
    {"&18", 1},
    {"&8", 0},
    {"&", 0},
    {"&H", 0},
    {"&H 1F", 0},
    {"&H-1", 0},
    // Type suffixes.
    {"12%", 12},
    {"12 %", 12},
    {"-32768%", -32768},
    {"32767%", 32767},
    {"12&", 12},
    {"2147483647&", 2147483647},
    {"-2147483648&", -2147483648.0},
    {"12!", 12},
    {"1.5!", 1.5},
    {"12#", 12},
    {"1.5E3#", 1500},
    {"%", 0},
    // Wide and extreme values.
    {"123456789012345", 123456789012345},
    {"9007199254740993", 9007199254740992.0},
    {"1.7976931348623157E308", DBL_MAX},
    {"4.9406564584124654E-324", std::numeric_limits<double>::denorm_min()},
    {"1E-999", 0},
    {"1E-99999999999", 0},
    // Past the 18th significant digit only the magnitude counts.
    {"0000000000000000000001", 1},
    {"1234567890123456789012", 123456789012345678e4},
    {"1.23456789012345678999", 1.23456789012345678},
    // Halfway between two doubles once cut to 18 digits: the tie goes to the even one.
    {"72057594037927944.01", 72057594037927936.0},
};

TEST(ValueOfText, GivesTheValueOfEachForm) {
  for (const ValueCase& c : VALUE_CASES) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    const double value = value_of_text(c.input);
    EXPECT_EQ(value, c.expected);
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a zero needs its own check.
    EXPECT_FALSE(std::signbit(value) && value == 0.0);
  }
}

TEST(ValueOfText, NeverGivesNegativeZero) {
  // These reach zero in different ways: "-0E5" has a zero mantissa, "-1E-999" falls below the
  // order limit of -400 in scaled_value, and "-" has no digit. In each case decimal_value negates
  // the zero first and clears the sign afterwards.
  for (const char* input : {"-0", "- 0.000", "-0E5", "-1E-999", "-.", "-"}) {
    SCOPED_TRACE(input);
    const double value = value_of_text(input);
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(std::signbit(value));
  }
}

TEST(ValueOfText, ExaminesAtMost255CharactersAfterTheLeadingBlanks) {
  // The "2" stands at position 255, then at 256, counted after the leading blanks.
  EXPECT_EQ(value_of_text("1" + repeated(' ', 253) + "2"), 12);
  // One blank more puts the "2" outside the examined part, so the number ends as if the text did.
  EXPECT_EQ(value_of_text("1" + repeated(' ', 254) + "2"), 1);
  // The limit is counted from the first character that is not a leading blank, so the 40 blanks
  // use up none of it.
  EXPECT_EQ(value_of_text(repeated(' ', 40) + "1" + repeated(' ', 253) + "2"), 12);
  EXPECT_EQ(value_of_text(repeated('\n', 40) + "1" + repeated(' ', 254) + "2"), 1);
  // 256 digits: the last one is not examined.
  EXPECT_EQ(value_of_text(repeated('1', 256)), value_of_text(repeated('1', 255)));
  // The "E" is character 256, so the exponent has no effect; if it were read, the result would be
  // about 1.1e18.
  EXPECT_EQ(value_of_text(repeated('1', 255) + "E-236"), value_of_text(repeated('1', 255)));
  // Digits after the 18th count as zeros, so the result is compared by ratio and not for equality.
  EXPECT_NEAR(value_of_text(repeated('1', 256)) / 1.1111111111111111e254, 1.0, 1e-15);
  // A suffix at position 256 is not examined either.
  EXPECT_EQ(value_of_text("1.5" + repeated(' ', 252) + "%"), 1.5);
  // Here 3 + 251 characters precede the "%", which is therefore character 255 and still examined;
  // after a decimal point it is a type mismatch.
  expect_failure(raised_by([] { value_of_text("1.5" + repeated(' ', 251) + "%"); }),
                 Failure::type_mismatch, SITE_VALUE_OF_TEXT);
  // The prefix and the zeros take 254 places, the "1" is the 255th and the "F" is cut off.
  EXPECT_EQ(value_of_text("&H" + repeated('0', 252) + "1F"), 1);
}

TEST(ValueOfBytes, ReadsOnlyTheGivenSpan) {
  const char line[] = "D 12345678%";
  EXPECT_EQ(value_of_bytes(line + 2, 3), 123);
  // The byte after the span is a "%"; if it were read, 12345678 would be outside that suffix's
  // range and raise a failure.
  EXPECT_EQ(value_of_bytes(line + 2, 8), 12345678);
  // An empty span is turned down by the word path and then gives 0 in value_of_span, without a
  // look at the "D".
  EXPECT_EQ(value_of_bytes(line, 0), 0);
}

TEST(ValueOfBytes, DoesNotAllocate) {
  // The inputs take the different routes: blanks and digits in one word, plain digit runs, exact
  // scaling by a power of ten, radix digits, a suffix, and the conversion through from_chars for
  // large exponents or long mantissas.
  const char* inputs[] = {"  12345",
                          "1234567",
                          "   1 234",
                          "      0",
                          "  12 34 ",
                          "4.25",
                          "1.5E3",
                          "-12",
                          "&HFFFF",
                          "12%",
                          "1E-300",
                          "1E300",
                          "72057594037927944.01",
                          "1234567890123456789012345678901234567890"};
  const long before = allocation_count;
  double sum = 0;
  // No assertion may stand between the two readings of the counter, as it could allocate by
  // itself.
  for (const char* input : inputs) sum += value_of_bytes(input, std::strlen(input));
  EXPECT_EQ(allocation_count, before);
  // 1E300 outweighs the negative inputs, so the sum is positive.
  EXPECT_GT(sum, 0);
}

struct FailingValueCase {
  Text input;
  Failure number;
};

// Overflow is found at two places: "1E999" exceeds the order limit of 400, while "1E309" passes it
// and is refused by from_chars. "&H100000000" is 2^32, one above the radix limit. In "1E999%" the
// value is scaled before the suffix is checked, so overflow is raised and not the type mismatch.
const FailingValueCase FAILING_VALUE_CASES[] = {
    {"1E999", Failure::overflow},
    {"-1E999", Failure::overflow},
    {"1E309", Failure::overflow},
    {"1.7976931348623159E308", Failure::overflow},
    {"1E99999999999", Failure::overflow},
    {"&H1FFFFFFFF", Failure::overflow},
    {"&H100000000", Failure::overflow},
    {"&O40000000000", Failure::overflow},
    {"&777777777777", Failure::overflow},
    {"1.5%", Failure::type_mismatch},
    {"40000%", Failure::type_mismatch},
    {"32768%", Failure::type_mismatch},
    {"-32769%", Failure::type_mismatch},
    {"1E2%", Failure::type_mismatch},
    {"12D%", Failure::type_mismatch},
    {"5.%", Failure::type_mismatch},
    {"12 . %", Failure::type_mismatch},
    {"1.5&", Failure::type_mismatch},
    {"1E3&", Failure::type_mismatch},
    {"2147483648&", Failure::type_mismatch},
    {"-2147483649&", Failure::type_mismatch},
    {"1E999%", Failure::overflow},
};

TEST(ValueOfText, RaisesOverflowAndTypeMismatch) {
  for (const FailingValueCase& c : FAILING_VALUE_CASES) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    expect_failure(raised_by([&] { value_of_text(c.input); }), c.number, SITE_VALUE_OF_TEXT);
  }
}

// --- reals and integers -------------------------------------------------------------------

TEST(RoundToInteger, TakesHalvesToTheEvenNeighbour) {
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and taking the floor would
  // wrongly give 1. Its negative has floor -1 and a rest that rounds to exactly 0.5, so the odd -1
  // goes up to 0. -32768.5 is still in range because its tie goes to -32768.
  const struct {
    double value;
    Integer expected;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {0.5, 0},
      {1.5, 2},
      {4.5, 4},
      {5.5, 6},
      {-0.5, 0},
      {-1.5, -2},
      {1.4999, 1},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {2.0000001, 2},
      {-7.6, -8},
      {32767.4, 32767},
      {-32768.5, -32768},
      {-32768.0, -32768},
      {0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_to_integer(c.value), c.expected);
  }
}

TEST(RoundToInteger, RaisesOverflowOutsideTheIntegerRange) {
  // The range applies to the rounded value: 32767.5 is a tie that goes to the even 32768, and
  // -32768.500001 goes down to -32769. Infinity and NaN have to fail the same check, since casting
  // them to Integer would be undefined.
  for (double value :
       {40000.0, 32767.5, 32768.0, -32768.500001, -32769.0, 1e300, -1e300,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(value);
    expect_failure(raised_by([=] { round_to_integer(value); }), Failure::overflow,
                   SITE_ROUND_TO_INTEGER);
  }
}

TEST(FloorReal, GivesTheWholePartBelow) {
  // The two quotients are 1.499 and 0.999, a rounding up to thousands that gives 1 and 0. A value
  // such as 1e20 is already whole and comes back unchanged.
  const struct {
    double value;
    double expected;
  } cases[] = {
      {1.999, 1},
      {2, 2},
      {-0.1, -1},
      {-2, -2},
      {(999.0 + 500) / 1000, 1},
      {(499.0 + 500) / 1000, 0},
      {1e20, 1e20},
      {123456789.75, 123456789},
      {-0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(floor_real(c.value), c.expected);
    EXPECT_FALSE(std::signbit(floor_real(c.value)) && c.expected == 0);
  }
}

TEST(IntegerText, LeadsWithABlankOrAMinus) {
  // The blank stands where a minus would, so zero gets one too. "-32768" and " 32767" are the
  // longest results, with six characters.
  const struct {
    Integer value;
    const char* expected;
  } cases[] = {{1, " 1"},  {160, " 160"},      {0, " 0"},
               {-5, "-5"}, {-32768, "-32768"}, {32767, " 32767"}};
  for (const auto& c : cases) EXPECT_EQ(integer_text(c.value), c.expected);
}

// --- texts --------------------------------------------------------------------------------

TEST(TextLength, CountsBytes) {
  EXPECT_EQ(text_length(""), 0);
  // The explicit length keeps the zero byte inside the text; built from the literal alone, it
  // would end after the "a".
  EXPECT_EQ(text_length(Text("a\0\xDB\xFF", 4)), 4);
  // The longest text has a length that is also the largest Integer, so the result still fits.
  EXPECT_EQ(text_length(repeated('x', TEXT_MAX)), 32767);
}

TEST(LeftPart, TakesTheFirstBytes) {
  // Two literals, because a hexadecimal escape takes every hex digit that follows and "abc" would
  // become part of the last one.
  const Text text =
      "\xC9\xCD\xCD"
      "abc";
  const struct {
    int count;
    Text expected;
  } cases[] = {{0, ""},
               {1, "\xC9"},
               {4,
                "\xC9\xCD\xCD"
                "a"},
               {6, text},
               {7, text},
               {32767, text}};
  // A count beyond the end gives the whole text; only a negative one is a failure.
  for (const auto& c : cases) EXPECT_EQ(left_part(text, c.count), c.expected) << c.count;
  EXPECT_EQ(left_part("", 3), "");
  expect_failure(raised_by([&] { left_part(text, -1); }), Failure::illegal_function_call,
                 SITE_LEFT_PART);
}

TEST(MiddlePart, TakesBytesFromAStart) {
  const Text text = "0123456789";
  // The length is cut to what is left after the start: 7 bytes from position 8 of 10 give three. A
  // start beyond the end gives an empty text and no failure.
  const struct {
    int start;
    int length;
    Text expected;
  } cases[] = {
      {8, 7, "789"}, {1, 10, text}, {1, 3, "012"}, {2, 9, "123456789"}, {10, 1, "9"},
      {11, 1, ""},   {12, 5, ""},   {5, 0, ""},    {32767, 32767, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(middle_part(text, c.start, c.length), c.expected) << c.start << "," << c.length;
  }
  // In the last pair the start is past the end, which alone would give an empty text; the negative
  // length must still raise the failure.
  for (const auto& bad : {std::pair{0, 1}, std::pair{-3, 1}, std::pair{1, -1}, std::pair{11, -1}}) {
    SCOPED_TRACE(bad.first);
    expect_failure(raised_by([&] { middle_part(text, bad.first, bad.second); }),
                   Failure::illegal_function_call, SITE_MIDDLE_PART);
  }
}

TEST(Overlay, ReplacesBytesInPlaceWithoutChangingTheLength) {
  // The number of bytes replaced is the smallest of the given length, the source's length and the
  // room from the start to the end of the target. With start 9 and length 4 in ten bytes there is
  // room for two, so "ab" fills positions 9 and 10.
  const struct {
    int start;
    int length;
    Text source;
    Text expected;
  } cases[] = {
      {9, 4, "ab", "01234567ab"},
      {3, 2, "abc", "01ab456789"},
      {1, 10, "abc", "abc3456789"},
      {3, 0, "abc", "0123456789"},
      {3, 5, "", "0123456789"},
      {10, 1, "xyz", "012345678x"},
      {1, 32767, repeated('z', 20), repeated('z', 10)},
      {4, 3, "\xDB\xB2\xB1",
       "012\xDB\xB2\xB1"
       "6789"},
  };
  for (const auto& c : cases) {
    Text target = "0123456789";
    overlay(target, c.start, c.length, c.source);
    EXPECT_EQ(target, c.expected) << c.start << "," << c.length;
  }
}

TEST(Overlay, LeavesOtherCopiesAlone) {
  const Text constant = "----------";
  Text line = constant;
  overlay(line, 2, 3, "abc");
  EXPECT_EQ(line, "-abc------");
  EXPECT_EQ(constant, "----------");
}

TEST(Overlay, TakesItsSourceFromItself) {
  Text target = "abcdef";
  // The source is the target's own storage and the ranges overlap. "abcd" has to be taken as it
  // was before the call; copying byte by byte from the front would read bytes already replaced and
  // give "ababab".
  overlay(target, 3, 4, target);
  EXPECT_EQ(target, "ababcd");
}

TEST(Overlay, RaisesIllegalFunctionCallBeforeChangingAnything) {
  // Unlike middle_part, overlay refuses a start past the end. An empty target therefore has no
  // valid start, not even for a length of 0.
  const struct {
    Text target;
    int start;
    int length;
  } cases[] = {{"0123456789", 11, 1}, {"0123456789", 0, 1}, {"0123456789", -1, 1},
               {"0123456789", 1, -1}, {"", 1, 0},           {"", 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Text target = c.target;
    expect_failure(raised_by([&] { overlay(target, c.start, c.length, "ab"); }),
                   Failure::illegal_function_call, SITE_OVERLAY);
    // The checks have to come before the first write, so a failed call leaves the target as it
    // was.
    EXPECT_EQ(target, c.target);
  }
}

TEST(Concatenate, JoinsUpToTheTextLimit) {
  EXPECT_EQ(concatenate("C:\\FILES\\", "DIR"), "C:\\FILES\\DIR");
  EXPECT_EQ(concatenate("", ""), "");
  EXPECT_EQ(concatenate("", "x"), "x");
  // 32000 + 767 is exactly the limit of 32767; the pair below, one byte longer, fails.
  EXPECT_EQ(concatenate(repeated('a', 32000), repeated('b', 767)).size(), TEXT_MAX);
  const Text a = repeated('a', 32000);
  const Text b = repeated('b', 768);
  // A result over the limit is an illegal function call, distinct from the out-of-string-space
  // failure of refused storage.
  expect_failure(raised_by([&] { concatenate(a, b); }), Failure::illegal_function_call,
                 SITE_CONCATENATE);
  expect_failure(raised_by([&] { concatenate(repeated('a', TEXT_MAX), "x"); }),
                 Failure::illegal_function_call, SITE_CONCATENATE);
}

TEST(TextStorage, RefusedStorageIsOutOfStringSpace) {
  // The texts and the parts taken from them must be too long for the small buffer inside a
  // std::string; otherwise no storage would be requested and nothing could be refused.
  const Text long_text = repeated('q', 200);
  const auto refused = [](auto call) {
    refuse_allocations = true;
    std::optional<FailureSignal> failure = raised_by(call);
    // Cleared before the result is examined, since the assertions in expect_failure may allocate.
    refuse_allocations = false;
    return failure;
  };
  expect_failure(refused([&] { concatenate(long_text, long_text); }), Failure::out_of_string_space,
                 SITE_TEXT_STORAGE);
  expect_failure(refused([&] { left_part(long_text, 100); }), Failure::out_of_string_space,
                 SITE_TEXT_STORAGE);
  expect_failure(refused([&] { middle_part(long_text, 2, 100); }), Failure::out_of_string_space,
                 SITE_TEXT_STORAGE);
}

// --- the date text ------------------------------------------------------------------------

TEST(DateText, IsMonthDayYear) {
  // Months and days below 10 show the leading zero, and 2000 shows a second year pair of 00.
  const struct {
    int year;
    int month;
    int day;
    const char* expected;
  } cases[] = {{1994, 3, 5, "03-05-1994"},
               {1980, 1, 1, "01-01-1980"},
               {2099, 12, 31, "12-31-2099"},
               {2000, 10, 9, "10-09-2000"}};
  for (const auto& c : cases) EXPECT_EQ(date_text_of(c.year, c.month, c.day), c.expected);
}

TEST(DateText, ReadsTheSystemDate) {
  // The date can change while the test runs. Reading it before and after date_text leaves two
  // acceptable answers if midnight falls in between.
  const HostDate before = host_date();
  const Text text = date_text();
  const HostDate after = host_date();
  EXPECT_EQ(text.size(), 10u);
  EXPECT_TRUE(text == date_text_of(before.year, before.month, before.day) ||
              text == date_text_of(after.year, after.month, after.day))
      << text;
}

// value_of_bytes on short spans, the size fields of listings: the fast path against the general
// one. The value of a span, or the failure it raised.
std::variant<double, int> outcome(const std::string& span) {
  double value = 0;
  const std::optional<FailureSignal> failure =
      raised_by([&] { value = value_of_bytes(span.data(), span.size()); });
  // A failure is held as int and a value as double. Variants are equal only if they hold the same
  // alternative, so a failure number never matches an equal numeric value.
  if (failure) return static_cast<int>(failure->number);
  return value;
}

TEST(ShortSpans, SizeFields) {
  struct Case {
    const char* span;
    double value;
  };
  // "/" and ":" are the neighbours of "0" and "9" in the character set, so they test both edges of
  // the digit check. Digits with blanks after them, as in "12345  ", are turned down by the word
  // path and must get their value from value_of_span. The byte 0x10 has the same low four bits as
  // a blank, yet must not pass for one.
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
    // Each bit of the mask stands for a position, and a set bit leaves it blank. For length 3 the
    // mask 2 gives digit, blank, digit. The masks run from digits only to blanks only, where the
    // expected value stays 0.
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
  // The blank and the digits are listed twice, so they are drawn more often than the other
  // characters and spans that read as numbers turn up more often.
  const char alphabet[] = " 0123456789 0123456789\t\n\r.-+,%&!#EeDdHh/:\x10\x80\xA0\xB5\xFF";
  for (int i = 0; i < 200000; ++i) {
    std::string span(random() % 8 + 1, ' ');
    // The size of the array includes the terminator, which is left out of the draw.
    for (char& byte : span) byte = alphabet[random() % (sizeof alphabet - 1)];
    // The second span is 5 to 12 bytes long; from nine bytes on the word path turns it down and
    // value_of_span reads it. Failures are compared as well, so both sides must raise the same
    // number.
    ASSERT_EQ(outcome(span), outcome("    " + span)) << '"' << span << '"';
  }
}

}  // namespace
