// The check's own pieces: the run's line rules over bytes that come in blocks, and the tests
// for UTF-8, colour codes, whole numbers and the DOS name rules.

#include "inspect/collection_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "inspect/collection_check_internal.h"
#include "tests/support/channel_test.h"
#include "tests/support/failure_test_support.h"

namespace {

using namespace std::string_literals;

// The parts of a LineSplit that the tests compare: line_feed and nul are true when at least one
// line had such a byte, the others are copied as they are.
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
  // One LineSplit takes all the blocks in order, because a line or a CR LF pair may begin in one
  // block and finish in the next; end_split follows once, after the last block.
  LineSplit split;
  Split out;
  for (std::size_t i = 0; i < bytes.size(); i += block_size) {
    split_bytes(split, std::string_view(bytes).substr(i, block_size));
  }
  end_split(split);
  for (const SplitLine& line : split.lines) {
    out.lines.push_back(line.text);
    // The flags have to come from the split's own notes: a NUL is dropped from the text, so "A\0B"
    // arrives as "AB" with nothing left to see.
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
  // A CR ends a line and takes a following LF with it, while an LF that comes first stays in the
  // text and keeps the CR after it there too. 0x1A ends the file, and a NUL vanishes but still
  // makes a line: "\0\x1A" gives one empty line where no bytes give none. The literal with "B"
  // after "\x1A" is in two pieces because B would be read as another hex digit.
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
    // Blocks of 1 put every CR and LF in different blocks, blocks of 2 do so at odd offsets, and
    // 512 takes any of these cases whole.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{512}}) {
      SCOPED_TRACE(testing::PrintToString(c.bytes) + " in blocks of " + std::to_string(block));
      EXPECT_EQ(split_all(c.bytes, block).lines, c.lines);
    }
  }
}

// The check's own reader against the run's, on the same bytes: the same lines, cut at the same
// places, in any block size; and a line the run stops at is one the check finds too long.
class CheckReader : public ChannelTest {
 protected:
  // Lines read before a failure stay in the list, so they are compared as well.
  struct RunLines {
    std::vector<std::string> lines;
    bool too_long = false;  // the run stopped with "Illegal function call"
  };
  // As the listing scan takes them, and as BEX.CFG is loaded.
  RunLines run_lines(const std::string& bytes, bool batches) {
    // Binary mode keeps the line ends as given, and the temporary stream closes at the end of the
    // statement, before open_file looks at the file.
    std::ofstream(dir / "IN", std::ios::binary | std::ios::trunc) << bytes;
    open_file("I", 1, "IN");
    RunLines out;
    const std::optional<FailureSignal> failure = raised_by([&] {
      if (batches) {
        std::string_view batch[64];
        // The views are copied into strings before the next call fills the batch again; a count of
        // 0 ends the loop.
        while (const std::size_t count = next_lines(1, batch, 64)) {
          out.lines.insert(out.lines.end(), batch, batch + count);
        }
      } else {
        while (!at_end(1)) out.lines.push_back(read_line(1));
      }
    });
    // Closed after a failure too, since the next call opens channel 1 again.
    close_files({1});
    if (failure) {
      EXPECT_EQ(static_cast<int>(failure->number),
                static_cast<int>(Failure::illegal_function_call));
      out.too_long = true;
    }
    return out;
  }
  // Both ways of the run's reading are compared with three block sizes of the check's splitting,
  // six comparisons for each input.
  void expect_same_lines(const std::string& bytes, const std::string& what) {
    for (const bool batches : {false, true}) {
      const RunLines by_run = run_lines(bytes, batches);
      for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        std::vector<std::string> cut;
        bool too_long = false;
        LineSplit split;
        for (std::size_t i = 0; i < bytes.size(); i += block) {
          split_bytes(split, std::string_view(bytes).substr(i, block));
        }
        end_split(split);
        for (const SplitLine& line : split.lines) {
          // The run stops at such a line and delivers nothing from it or after it, so the check's
          // list must end at the same place for the two to be equal.
          if (line.length >= TEXT_MAX) {
            too_long = true;
            break;
          }
          cut.push_back(line.text);
        }
        // A failed ASSERT leaves just this function, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(too_long, by_run.too_long) << what << " in blocks of " << block;
        ASSERT_EQ(cut, by_run.lines) << what << " in blocks of " << block;
      }
    }
  }
};

TEST_F(CheckReader, CutsLinesWhereTheRunCutsThem) {
  // The seed is fixed and the numbers are taken with %, not with a library distribution, so every
  // platform builds the same 300 files and a file number in a failure can be found again.
  std::mt19937 random(16);
  const char alphabet[] = {'x', ' ', '%', '\x80', '\r', '\n', '\0', '\x1A'};
  for (int file = 0; file < 300; ++file) {
    std::string bytes(static_cast<std::size_t>(random() % 900), 'x');
    for (char& byte : bytes) {
      // Picks 0 to 7 take a byte from the alphabet, about a third of them all; 8 to 23 give the
      // letters 'i' to 'x'.
      const auto pick = static_cast<unsigned>(random() % 24);
      byte = pick < sizeof alphabet ? alphabet[pick] : static_cast<char>('a' + pick % 26);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_lines(bytes, "file " + std::to_string(file)));
  }
  // Lines at the length where the run stops, with NULs that do not count and LFs that do.
  for (const std::size_t length : {TEXT_MAX - 2, TEXT_MAX - 1, TEXT_MAX}) {
    const std::string line(length, 'a');
    // The short line before shows that earlier lines survive the stop, and "y" after it that
    // nothing later is read.
    ASSERT_NO_FATAL_FAILURE(expect_same_lines("x\r\n" + line + "\r\ny", "a long line"));
    ASSERT_NO_FATAL_FAILURE(
        expect_same_lines(line.substr(0, 40) + std::string(3, '\0') + line.substr(40) + "\r\n",
                          "a long line with NULs"));
    // The LF adds one to the count, so TEXT_MAX - 1 letters already make a line of TEXT_MAX here.
    ASSERT_NO_FATAL_FAILURE(
        expect_same_lines(line.substr(0, length / 2) + "\n" + line.substr(length / 2), "LFs"));
  }
}

TEST(CollectionCheck, WhatTheSplitNotes) {
  EXPECT_TRUE(split_all("A\nB", 1).line_feed);
  EXPECT_FALSE(split_all("A\r\nB", 1).line_feed);
  EXPECT_TRUE(split_all("A\0"s, 1).nul);
  // More end marks and line ends after the first mark do not count as data after the end, but the
  // "C" below does. The mark's line counts from 1 and may be one that holds nothing else.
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
  // A line far over the limit is still one line with its full length, so that the check can report
  // how long it is.
  split_bytes(split, std::string(40000, 'x'));
  end_split(split);
  ASSERT_EQ(split.lines.size(), 1U);
  EXPECT_EQ(split.lines[0].length, 40000U);
}

// The refused byte strings fail at different steps of utf8_with_multibyte: C4 C4 at the following
// byte, a final C3 at the size, C0 at the lead, and ED A0 80 at the surrogate range, with code
// 0xD800.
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
  DriveTable drives;
  drives.present['C' - 'A'] = true;
  drives.present['D' - 'A'] = true;
  // WORK is one level below the root, so "..\DIR1" passes with an empty reason while "..\..\DIR1"
  // climbs too far.
  drives.current_directory['C' - 'A'] = "WORK";
  const std::pair<std::string, std::string> cases[] = {
      {"D:\\AREADIR10.HED", "the part \"AREADIR10.HED\" has more than 8 characters before its dot"},
      {"C:\\LONGNAMEDIR1.HED",
       "the part \"LONGNAMEDIR1.HED\" has more than 8 characters before its dot"},
      {"A.B.C", "the part \"A.B.C\" has two dots"},
      {"X\\A.B.C\\Y", "the part \"A.B.C\" has two dots"},
      {"FI+LES\\DIR1", "the character \"+\" (0x2B) is not allowed"},
      {"F\xE9S\\DIR1", "the character \"Θ\" (0xE9) is not allowed"},
      {"FILES\\*", "\"*\" is a pattern character"},
      {"...\\DIR1", "the part \"...\" begins with two dots"},
      {"C:..X\\DIR1", "the part \"..X\" begins with two dots"},
      {"C:\\..\\DIR1", "\"..\" goes above the root"},
      {"..\\..\\DIR1", "\"..\" goes above the root"},
      {"..\\DIR1", ""},
      {"C:\\FILES\\DIR1", ""},
  };
  for (const auto& [name, reason] : cases)
    EXPECT_EQ(name_rule_reason(name, drives), reason) << name;
}

}  // namespace
