// The check's own pieces: the run's line rules over bytes that come in blocks, and the tests
// for UTF-8, colour codes, whole numbers and the DOS name rules.

#include "generator/collection_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/collection_check_internal.h"

namespace {

using namespace std::string_literals;

// Runs byte strings through the line splitter in blocks, as a file is read, and compares the
// finished lines and the notes on the end of the data. split_all keeps one LineSplit over all
// blocks, calls end_split once after the last, and folds the result into a Split: texts in order,
// the LF and NUL marks or-ed over the lines. The text and name tests need no such state and
// compare one call with one literal answer.
struct Split {
  std::vector<std::string> lines;
  bool line_feed = false;
  bool nul = false;
  bool ended = false;
  bool after_end = false;
  long end_line = 0;
};

// The bytes given in blocks of block_size, as a file is read.
Split split_all(const std::string& bytes, std::size_t block_size) {
  LineSplit split;
  Split out;
  // substr cuts the last block to what is left: "A\r\nB" in blocks of 3 gives "A\r\n" and "B".
  // Empty bytes reach end_split without a block.
  for (std::size_t i = 0; i < bytes.size(); i += block_size) {
    split_bytes(split, std::string_view(bytes).substr(i, block_size));
  }
  end_split(split);
  for (const SplitLine& line : split.lines) {
    out.lines.push_back(line.text);
    out.line_feed = out.line_feed || line.has_line_feed;
    out.nul = out.nul || line.has_nul;
  }
  out.ended = split.ended;
  out.after_end = split.data_after_end;
  out.end_line = split.end_mark_line;
  return out;
}

TEST(CollectionCheck, LineRulesOfTheRunInAnyBlockSize) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // The s suffix keeps the bytes after a NUL, and the literals broken after \x1A stop the hex
  // escape from taking the B. A CR straight after a LF stays in the line, and a dropped NUL still
  // begins one, so "\0\x1A" gives one empty line where "" gives none.
  const Case cases[] = {
      {"", {}},
      {"A\r\nB", {"A", "B"}},
      {"A\r\n\x1Amore", {"A"}},
      {"A\x1A"
       "B\r\n",
       {"A"}},
      {"A\nB\n", {"A\nB\n"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\r\r\n", {"A", ""}},
      {"A\rB", {"A", "B"}},
      {"A\0B\r\n"s, {"AB"}},
      {"\0\x1A"s, {""}},
  };
  for (const Case& c : cases) {
    // Blocks of 1 part every CR from its LF, so the pair must be recognised across two calls; 512
    // takes each case whole.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{512}}) {
      SCOPED_TRACE(testing::PrintToString(c.bytes) + " in blocks of " + std::to_string(block));
      EXPECT_EQ(split_all(c.bytes, block).lines, c.lines);
    }
  }
}

TEST(CollectionCheck, WhatTheSplitNotes) {
  EXPECT_TRUE(split_all("A\nB", 1).line_feed);
  EXPECT_FALSE(split_all("A\r\nB", 1).line_feed);
  EXPECT_TRUE(split_all("A\0"s, 1).nul);
  const Split trailing = split_all("A\r\nB\r\n\x1A\x1A\r\n", 3);
  EXPECT_TRUE(trailing.ended);
  EXPECT_FALSE(trailing.after_end);
  EXPECT_EQ(trailing.end_line, 3);
  const Split early = split_all(
      "A\r\nB\x1A"
      "C",
      3);
  EXPECT_TRUE(early.after_end);
  EXPECT_EQ(early.end_line, 2);
  LineSplit split;
  // length must count all bytes of the line, however many of them text keeps.
  split_bytes(split, std::string(40000, 'x'));
  end_split(split);
  ASSERT_EQ(split.lines.size(), 1U);
  EXPECT_EQ(split.lines[0].length, 40000U);
}

TEST(CollectionCheck, TextTests) {
  EXPECT_TRUE(utf8_with_multibyte("Caf\xC3\xA9"));
  EXPECT_TRUE(utf8_with_multibyte("\xE2\x94\x80 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(utf8_with_multibyte("plain"));
  EXPECT_FALSE(utf8_with_multibyte("\xC4\xC4\xC4"));  // CP437 box lines
  EXPECT_FALSE(utf8_with_multibyte("Caf\xC3"));
  EXPECT_FALSE(utf8_with_multibyte("\xC0\x80"));      // an overlong NUL
  EXPECT_FALSE(utf8_with_multibyte("\xED\xA0\x80"));  // a surrogate

  EXPECT_TRUE(is_colour_code("@X1F"));
  EXPECT_TRUE(is_colour_code("@Xa0"));
  EXPECT_FALSE(is_colour_code("@X1"));
  EXPECT_FALSE(is_colour_code("@x1F"));
  EXPECT_FALSE(is_colour_code("@XG0"));
  EXPECT_FALSE(is_colour_code(""));

  EXPECT_TRUE(is_whole_number_text("4"));
  EXPECT_TRUE(is_whole_number_text(" 151 "));
  EXPECT_FALSE(is_whole_number_text("1 5"));
  EXPECT_FALSE(is_whole_number_text("2.7"));
  EXPECT_FALSE(is_whole_number_text("-1"));
  EXPECT_FALSE(is_whole_number_text(""));
  EXPECT_FALSE(is_whole_number_text("4 directories"));
}

TEST(CollectionCheck, NameRuleReasons) {
  EXPECT_EQ(name_rule_reason("D:\\AREADIR10.HED"),
            "the part \"AREADIR10.HED\" has more than 8 characters before its dot");
  EXPECT_EQ(name_rule_reason("A.B.C"), "the part \"A.B.C\" has two dots");
  EXPECT_EQ(name_rule_reason("FI+LES\\DIR1"), "the character \"+\" (0x2B) is not allowed");
  // The byte 0xE9 is a theta in code page 437, and the reason gives it in UTF-8.
  EXPECT_EQ(name_rule_reason("F\xE9S\\DIR1"), "the character \"Θ\" (0xE9) is not allowed");
  EXPECT_EQ(name_rule_reason("FILES\\*"), "\"*\" is a pattern character");
  EXPECT_EQ(name_rule_reason("...\\DIR1"), "the part \"...\" begins with two dots");
  EXPECT_EQ(name_rule_reason("C:\\FILES\\DIR1"), "");
}

}  // namespace
