// Tests of the header templates and of the composition of a directory's header block:
// template columns, overlay places, cut and short sources, colour codes and the visible frame.

#include "generator/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "generator/header_block_internal.h"
#include "generator/run_state.h"

namespace {

// The box and block characters as the documentation writes them, and their code page 437 bytes.
const std::pair<std::string, char> BOX_CHARACTERS[] = {
    {"─", '\xC4'}, {"│", '\xB3'}, {"┌", '\xDA'}, {"┐", '\xBF'}, {"└", '\xC0'}, {"┘", '\xD9'},
    {"┬", '\xC2'}, {"┴", '\xC1'}, {"├", '\xC3'}, {"┤", '\xB4'}, {"▄", '\xDC'}, {"▀", '\xDF'},
};

// Turns each three-byte box character into its single code page 437 byte and copies the rest, so
// that one byte of the result is one column.
Text cp437(const std::string& utf8) {
  Text out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    bool matched = false;
    for (const auto& [shape, byte] : BOX_CHARACTERS) {
      if (utf8.compare(i, shape.size(), shape) == 0) {
        out += byte;
        i += shape.size();
        matched = true;
        break;
      }
    }
    // Anything outside the table must be ASCII. The expectation does not stop the loop; the byte
    // is copied and i moves on, so an unknown character cannot hang it.
    if (!matched) {
      EXPECT_LT(static_cast<unsigned char>(utf8[i]), 0x80) << "unknown character at byte " << i;
      out += utf8[i++];
    }
  }
  return out;
}

// One column range of a line: the content is repeated to fill the range.
struct Span {
  int from;
  int to;
  Text content;  // UTF-8 for box characters, converted on use
};

// Builds a line from spans that must join without a gap from column 1. A span 6 to 16 of one rule
// character is 11 columns wide and gets 11 copies; the emblem, nine bytes once converted, fills 7
// to 15 with one copy.
Text line_of(const std::vector<Span>& spans) {
  Text line;
  for (const Span& s : spans) {
    EXPECT_EQ(static_cast<int>(line.size()) + 1, s.from) << "spans are not contiguous";
    const Text unit = cp437(s.content);
    const int width = s.to - s.from + 1;
    EXPECT_FALSE(unit.empty());
    // EXPECT_FALSE lets the function go on, and an empty unit would then be a division by zero
    // below.
    if (unit.empty()) continue;
    EXPECT_EQ(width % static_cast<int>(unit.size()), 0) << "column " << s.from;
    for (int k = 0; k < width / static_cast<int>(unit.size()); ++k) line += unit;
  }
  return line;
}

// Compares two lines and names the first column that differs.
::testing::AssertionResult same_line(const Text& actual, const Text& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // When one line is the beginning of the other, the loop stops at the end of the shorter: "abc"
  // against "abcd" reports column 4.
  std::size_t col = 0;
  while (col < actual.size() && col < expected.size() && actual[col] == expected[col]) ++col;
  return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                       << ", first difference at column " << col + 1;
}

// Both ends count from 1 and are included: 37 to 38 becomes substr(36, 2). A line shorter than
// from - 1 makes substr throw.
Text column_range(const Text& line, int from, int to) {
  return line.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

// Nine characters but 27 bytes in UTF-8, so it has to pass through cp437 before it is compared
// with a header line.
const std::string E = "▄▀▄▀▄▀▄▀▄";
const int LENGTHS[7] = {82, 102, 94, 106, 94, 130, 82};

// The templates column by column.
const std::vector<Span> TEMPLATE_COLUMNS[7] = {
    {{1, 4, " "},
     {5, 5, "┌"},
     {6, 16, "─"},
     {17, 17, "┬"},
     {18, 69, "─"},
     {70, 70, "┬"},
     {71, 81, "─"},
     {82, 82, "┐"}},
    {{1, 1, "│"},
     {2, 6, " "},
     {7, 15, E},
     {16, 20, " "},
     {21, 21, "│"},
     {22, 81, " "},
     {82, 82, "│"},
     {83, 87, " "},
     {88, 96, E},
     {97, 101, " "},
     {102, 102, "│"}},
    {{1, 1, "│"},
     {2, 6, " "},
     {7, 15, E},
     {16, 20, " "},
     {21, 21, "├"},
     {22, 73, "─"},
     {74, 74, "┤"},
     {75, 79, " "},
     {80, 88, E},
     {89, 93, " "},
     {94, 94, "│"}},
    {{1, 1, "│"},
     {2, 6, " "},
     {7, 15, E},
     {16, 20, " "},
     {21, 21, "│"},
     {22, 26, " "},
     {27, 35, "Directory"},
     {36, 85, " "},
     {86, 86, "│"},
     {87, 91, " "},
     {92, 100, E},
     {101, 105, " "},
     {106, 106, "│"}},
    {{1, 1, "│"},
     {2, 6, " "},
     {7, 15, E},
     {16, 20, " "},
     {21, 21, "├"},
     {22, 34, "─"},
     {35, 35, "┬"},
     {36, 52, "─"},
     {53, 53, "┬"},
     {54, 73, "─"},
     {74, 74, "┤"},
     {75, 79, " "},
     {80, 88, E},
     {89, 93, " "},
     {94, 94, "│"}},
    {{1, 1, "│"},         {2, 6, " "},       {7, 15, E},      {16, 20, " "}, {21, 21, "│"},
     {22, 26, " "},       {27, 31, "Files"}, {32, 46, " "},   {47, 47, "│"}, {48, 52, " "},
     {53, 59, "K-Bytes"}, {60, 76, " "},     {77, 77, "│"},   {78, 82, " "}, {83, 89, "Updated"},
     {90, 109, " "},      {110, 110, "│"},   {111, 115, " "}, {116, 124, E}, {125, 129, " "},
     {130, 130, "│"}},
    {{1, 1, "└"},
     {2, 12, "─"},
     {13, 13, "┴"},
     {14, 26, "─"},
     {27, 27, "┴"},
     {28, 44, "─"},
     {45, 45, "┴"},
     {46, 65, "─"},
     {66, 66, "┴"},
     {67, 77, "─"},
     {78, 78, "┘"},
     {79, 82, " "}},
};

// The templates as whole texts.
const std::string TEMPLATE_TEXTS[7] = {
    "    ┌───────────┬────────────────────────────────────────────────────┬───────────┐",
    "│     ▄▀▄▀▄▀▄▀▄     │                                                            │     "
    "▄▀▄▀▄▀▄▀▄     │",
    "│     ▄▀▄▀▄▀▄▀▄     ├────────────────────────────────────────────────────┤     ▄▀▄▀▄▀▄▀▄     "
    "│",
    "│     ▄▀▄▀▄▀▄▀▄     │     Directory                                                  │     "
    "▄▀▄▀▄▀▄▀▄     │",
    "│     ▄▀▄▀▄▀▄▀▄     ├─────────────┬─────────────────┬────────────────────┤     ▄▀▄▀▄▀▄▀▄     "
    "│",
    "│     ▄▀▄▀▄▀▄▀▄     │     Files               │     K-Bytes                 │     Updated     "
    " "
    "              │     ▄▀▄▀▄▀▄▀▄     │",
    "└───────────┴─────────────┴─────────────────┴────────────────────┴───────────┘    ",
};

// Where each colour code stands: line and first column.
using Places = std::vector<std::pair<int, int>>;
const Places FRAME_PLACES = {{1, 1},  {2, 17}, {2, 78},  {2, 98}, {3, 17}, {3, 90},
                             {4, 17}, {4, 82}, {4, 102}, {5, 17}, {5, 90}, {6, 17},
                             {6, 43}, {6, 73}, {6, 106}, {6, 126}};
const Places EMBLEM_PLACES = {{2, 3},  {2, 84}, {3, 3},  {3, 76}, {4, 3},
                              {4, 88}, {5, 3},  {5, 76}, {6, 3},  {6, 112}};
// Columns 23 to 26, right before the heading text at 27; the note at 63 has no code of its own.
const Places HEADING_PLACES = {{2, 23}};
const Places VALUE_PLACES = {{4, 41}, {6, 33}, {6, 60}, {6, 91}};
// Each code stands right before its word: "Directory" and "Files" at column 27, "K-Bytes" at 53
// and "Updated" at 83.
const Places LABEL_PLACES = {{4, 23}, {6, 23}, {6, 49}, {6, 79}};

// The tests work on the global run that compose_header_block reads and writes. The order is
// set_directories, then set_code_lines, which takes its place from the directory count, then the
// texts and figures, then compose_fresh.
class HeaderBlockTest : public ::testing::Test {
 protected:
  // run outlives a test, so without this the titles, codes and figures of one test would show in
  // the next.
  void SetUp() override { run = RunState{}; }

  // A run of n directories whose configuration holds the five code lines.
  void set_directories(int n) {
    run.dir_count = static_cast<Integer>(n);
    // One entry more than there are directories, because they are numbered from 1 and entry 0
    // stays unused.
    run.dir_number.assign(static_cast<std::size_t>(n) + 1, Text());
    run.dir_title.assign(static_cast<std::size_t>(n) + 1, Text());
    for (int i = 1; i <= n; ++i) run.dir_number[static_cast<std::size_t>(i)] = std::to_string(i);
  }

  // Needs run.dir_count to be set already: with 12 directories the five lines go to entries 17 to
  // 21, with a count still at 0 they would go to 5 to 9.
  void set_code_lines(const Text (&lines)[5]) {
    for (int k = 0; k < 5; ++k)
      run.config[static_cast<std::size_t>(run.dir_count + 5 + k)] = lines[k];
  }

  // Resets and composes directory d; returns the date the composition saw, retried when the
  // date changes during the call.
  Text compose_fresh(int d) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Repeated in every attempt, so a second composition does not write over the first one.
      reset_header_block();
      // The date is read on both sides of the call; when the two agree, the composition between
      // them has used the same one.
      const Text before = date_text();
      compose_header_block(d);
      if (date_text() == before) return before;
    }
    ADD_FAILURE() << "the date kept changing";
    return Text();
  }

  // k counts from 1 to 7, like the lines in the overlay rows, while header_block counts from 0.
  const Text& line(int k) const { return run.header_block[static_cast<std::size_t>(k - 1)]; }
};

// Checks each template three ways: its length, its column ranges and its whole text. The ranges
// name the columns that the overlays rely on, and the whole text catches a mistake made in the
// ranges.
TEST_F(HeaderBlockTest, TemplatesMatchTheirColumnsTextsAndLengths) {
  const HeaderBlock& t = header_templates();
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE("template " + std::to_string(k + 1));
    EXPECT_EQ(t[static_cast<std::size_t>(k)].size(), static_cast<std::size_t>(LENGTHS[k]));
    EXPECT_TRUE(same_line(t[static_cast<std::size_t>(k)], line_of(TEMPLATE_COLUMNS[k])));
    EXPECT_TRUE(same_line(t[static_cast<std::size_t>(k)], cp437(TEMPLATE_TEXTS[k])));
  }
}

TEST_F(HeaderBlockTest, ResetCopiesTheTemplatesAndComposingLeavesThemUnchanged) {
  set_directories(1);
  run.dir_title[1] = "Uploads";
  run.count_text = "    4";
  set_code_lines({"@X1F", "@X4E", "@X0B", "@X0E", "@X07"});
  // Spoils the block first, so a reset that skipped a line already filled would be noticed.
  run.header_block[0] = "left over";
  reset_header_block();
  EXPECT_EQ(run.header_block, header_templates());

  compose_fresh(1);
  EXPECT_NE(run.header_block, header_templates());
  // Compared with the written texts and not with header_templates(), since a template changed by
  // the composition would still equal itself.
  for (int k = 0; k < 7; ++k)
    EXPECT_TRUE(
        same_line(header_templates()[static_cast<std::size_t>(k)], cp437(TEMPLATE_TEXTS[k])));
}

// No code lines are set, so the five codes are empty and their places must keep the blanks of the
// template.
TEST_F(HeaderBlockTest, GoldenDirectoryLinesWithEmptyCodes) {
  set_directories(7);
  run.dir_title[7] = "Uploads";
  // The figures come padded on the left to the width of their fields: the 4 lands in column 41,
  // the 13 in columns 70 and 71.
  run.count_text = "    4";
  run.kbytes_text = "    13";
  const Text date = compose_fresh(7);

  const Text line4 = cp437(
      "│     ▄▀▄▀▄▀▄▀▄     │     Directory 7       Uploads                                  │     "
      "▄▀▄▀▄▀▄▀▄     │");
  Text line6 = cp437(
      "│     ▄▀▄▀▄▀▄▀▄     │     Files         4     │     K-Bytes          13     │     Updated "
      "    03-05-1994     │     ▄▀▄▀▄▀▄▀▄     │");
  // The example was taken on 03-05-1994; the block carries the date of the run.
  ASSERT_EQ(column_range(line6, 95, 104), "03-05-1994");
  // Offset 94 is column 95, and the ten characters of the date replace ten, so the columns behind
  // it do not move.
  line6.replace(94, 10, date);

  EXPECT_TRUE(same_line(line(4), line4));
  EXPECT_TRUE(same_line(line(6), line6));
  // With every code empty the other lines keep their templates, apart from "@X07".
  for (int k : {1, 2, 3, 5})
    EXPECT_TRUE(same_line(line(k), header_templates()[static_cast<std::size_t>(k - 1)]));
  // The end code is fixed, so it appears in columns 79 to 82 even with an empty configuration.
  EXPECT_EQ(line(7), header_templates()[6].substr(0, 78) + "@X07");
}

TEST_F(HeaderBlockTest, FullCodesAndSourcesGiveTheResultingLayout) {
  set_directories(12);
  // Five different markers of exactly four bytes: a code taken from the wrong configuration line
  // shows by its letters, one put in the wrong column by its place.
  const Text fr = "<FR>", em = "<EM>", hd = "<HD>", va = "<VA>", la = "<LA>";
  set_code_lines({fr, em, hd, va, la});
  // This and the other sources fill their fields to the last column, so a field one too short or
  // one too far over shows at its edge. The assertions below keep the texts at those lengths.
  run.heading_text = "Heading text of exactly 34 chars.!";
  run.heading_note = "Note 14 chars!";
  run.dir_title[12] = "A title of exactly thirty-six chars!";
  run.count_text = "1,234";
  run.kbytes_text = "12,345";
  ASSERT_EQ(run.heading_text.size(), 34u);
  ASSERT_EQ(run.heading_note.size(), 14u);
  ASSERT_EQ(run.dir_title[12].size(), 36u);
  const Text date = compose_fresh(12);

  const std::vector<Span> layout[7] = {
      {{1, 4, fr},
       {5, 5, "┌"},
       {6, 16, "─"},
       {17, 17, "┬"},
       {18, 69, "─"},
       {70, 70, "┬"},
       {71, 81, "─"},
       {82, 82, "┐"}},
      {{1, 1, "│"},    {2, 2, " "},
       {3, 6, em},     {7, 15, E},
       {16, 16, " "},  {17, 20, fr},
       {21, 21, "│"},  {22, 22, " "},
       {23, 26, hd},   {27, 60, run.heading_text},
       {61, 62, " "},  {63, 76, run.heading_note},
       {77, 77, " "},  {78, 81, fr},
       {82, 82, "│"},  {83, 83, " "},
       {84, 87, em},   {88, 96, E},
       {97, 97, " "},  {98, 101, fr},
       {102, 102, "│"}},
      {{1, 1, "│"},
       {2, 2, " "},
       {3, 6, em},
       {7, 15, E},
       {16, 16, " "},
       {17, 20, fr},
       {21, 21, "├"},
       {22, 73, "─"},
       {74, 74, "┤"},
       {75, 75, " "},
       {76, 79, em},
       {80, 88, E},
       {89, 89, " "},
       {90, 93, fr},
       {94, 94, "│"}},
      {{1, 1, "│"},   {2, 2, " "},     {3, 6, em},     {7, 15, E},     {16, 16, " "},
       {17, 20, fr},  {21, 21, "│"},   {22, 22, " "},  {23, 26, la},   {27, 35, "Directory"},
       {36, 36, " "}, {37, 38, "12"},  {39, 40, " "},  {41, 44, va},   {45, 80, run.dir_title[12]},
       {81, 81, " "}, {82, 85, fr},    {86, 86, "│"},  {87, 87, " "},  {88, 91, em},
       {92, 100, E},  {101, 101, " "}, {102, 105, fr}, {106, 106, "│"}},
      {{1, 1, "│"},
       {2, 2, " "},
       {3, 6, em},
       {7, 15, E},
       {16, 16, " "},
       {17, 20, fr},
       {21, 21, "├"},
       {22, 34, "─"},
       {35, 35, "┬"},
       {36, 52, "─"},
       {53, 53, "┬"},
       {54, 73, "─"},
       {74, 74, "┤"},
       {75, 75, " "},
       {76, 79, em},
       {80, 88, E},
       {89, 89, " "},
       {90, 93, fr},
       {94, 94, "│"}},
      {{1, 1, "│"},       {2, 2, " "},        {3, 6, em},          {7, 15, E},
       {16, 16, " "},     {17, 20, fr},       {21, 21, "│"},       {22, 22, " "},
       {23, 26, la},      {27, 31, "Files"},  {32, 32, " "},       {33, 36, va},
       {37, 41, "1,234"}, {42, 42, " "},      {43, 46, fr},        {47, 47, "│"},
       {48, 48, " "},     {49, 52, la},       {53, 59, "K-Bytes"}, {60, 63, va},
       {64, 65, " "},     {66, 71, "12,345"}, {72, 72, " "},       {73, 76, fr},
       {77, 77, "│"},     {78, 78, " "},      {79, 82, la},        {83, 89, "Updated"},
       {90, 90, " "},     {91, 94, va},       {95, 104, date},     {105, 105, " "},
       {106, 109, fr},    {110, 110, "│"},    {111, 111, " "},     {112, 115, em},
       {116, 124, E},     {125, 125, " "},    {126, 129, fr},      {130, 130, "│"}},
      {{1, 1, "└"},
       {2, 12, "─"},
       {13, 13, "┴"},
       {14, 26, "─"},
       {27, 27, "┴"},
       {28, 44, "─"},
       {45, 45, "┴"},
       {46, 65, "─"},
       {66, 66, "┴"},
       {67, 77, "─"},
       {78, 78, "┘"},
       {79, 82, "@X07"}},
  };
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE("line " + std::to_string(k));
    EXPECT_TRUE(same_line(line(k), line_of(layout[k - 1])));
  }
}

// The template with each code written at its places (as far as the code reaches), a one-digit
// directory number, the date and "@X07".
HeaderBlock expected_with_codes(const Text (&codes)[5], const Text& number, const Text& date) {
  // Starts from a copy of the templates, so the titles and figures stay blank; the callers must
  // leave those sources empty.
  HeaderBlock b = header_templates();
  // The order must be that of the configuration lines, because codes[c] is paired with places[c].
  // A code replaces as many bytes as it has: "@X" takes two and leaves two blanks, and the length
  // of the line holds.
  const Places* places[5] = {&FRAME_PLACES, &EMBLEM_PLACES, &HEADING_PLACES, &VALUE_PLACES,
                             &LABEL_PLACES};
  for (int c = 0; c < 5; ++c)
    for (const auto& [ln, col] : *places[c])
      b[static_cast<std::size_t>(ln - 1)].replace(static_cast<std::size_t>(col - 1),
                                                  codes[c].size(), codes[c]);
  // Replaces a single byte at column 37, so a number of two digits would lengthen the line and
  // push everything behind it along.
  b[3].replace(36, 1, number);
  b[5].replace(94, 10, date);
  b[6].replace(78, 4, "@X07");
  return b;
}

TEST_F(HeaderBlockTest, CodesAreCutToFourAndShortOrEmptyCodesKeepTheRestOfTheBlanks) {
  struct Case {
    const char* name;
    Text lines[5];  // configuration lines N+5 to N+9
    Text codes[5];  // frame, emblem, heading, value, label
  };
  // Of a longer line the first four characters count: "@X4E@X4E" gives "@X4E", and the blank or
  // tab after a code is dropped. A shorter one such as "ab" is written as it is, with two blanks
  // of the template behind it.
  const Case cases[] = {
      {"four characters",
       {"@X1F", "@X4E", "@X0B", "@X0E", "@X07"},
       {"@X1F", "@X4E", "@X0B", "@X0E", "@X07"}},
      {"longer lines",
       {"@X1F frame colour", "@X4E@X4E", "@X0B ", "@X0E\t", "@X07 label"},
       {"@X1F", "@X4E", "@X0B", "@X0E", "@X07"}},
      {"shorter lines", {"@X1", "@X", "@", "ab", "xyz"}, {"@X1", "@X", "@", "ab", "xyz"}},
      {"empty and missing lines", {"", "@X4E", "", "", ""}, {"", "@X4E", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so the state is cleared by hand before each; googletest
    // calls SetUp once for the whole test.
    SetUp();
    set_directories(3);
    set_code_lines(c.lines);
    const Text date = compose_fresh(2);
    const HeaderBlock expected = expected_with_codes(c.codes, "2", date);
    for (int k = 1; k <= 7; ++k) {
      SCOPED_TRACE("line " + std::to_string(k));
      EXPECT_EQ(line(k).size(), static_cast<std::size_t>(LENGTHS[k - 1]));
      EXPECT_TRUE(same_line(line(k), expected[static_cast<std::size_t>(k - 1)]));
    }
    // Offset 77 is the bottom right corner in column 78, the end code follows at once, and nothing
    // stands after it.
    EXPECT_EQ(line(7).substr(77), "\xD9@X07");
  }
}

TEST_F(HeaderBlockTest, CodesComeFromTheLinesAfterTheHeadings) {
  // N = 2: the codes are lines 7 to 11; line 12 and the lines before 7 are not codes.
  set_directories(2);
  // Every line names itself, so a start one line too early would put "L6" into the frame, and one
  // too late would bring "L12" into the labels.
  for (int k = 1; k <= 12; ++k) run.config[static_cast<std::size_t>(k)] = "L" + std::to_string(k);
  const Text date = compose_fresh(1);
  const HeaderBlock expected = expected_with_codes({"L7", "L8", "L9", "L10", "L11"}, "1", date);
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE("line " + std::to_string(k));
    EXPECT_TRUE(same_line(line(k), expected[static_cast<std::size_t>(k - 1)]));
  }
}

TEST_F(HeaderBlockTest, WithoutTheCodeSpansEveryLineIsSeventyEightVisibleColumns) {
  set_directories(12);
  // The tilde occurs in no template and no other source here, so taking out every tilde removes
  // the codes and nothing else.
  set_code_lines({"~~~~", "~~~~", "~~~~", "~~~~", "~~~~"});
  run.heading_text = Text(34, 'H');
  run.heading_note = Text(14, 'N');
  run.dir_title[12] = Text(36, 'T');
  run.count_text = "CCCCC";
  run.kbytes_text = "KKKKKK";
  const Text date = compose_fresh(12);

  Text visible[8];
  for (int k = 1; k <= 7; ++k) {
    Text v;
    for (char ch : line(k))
      if (ch != '~') v += ch;
    // The end code is not made of tildes and has to be cut off separately. The assertion first
    // makes sure that these four bytes are the code.
    if (k == 7) {
      ASSERT_EQ(v.substr(v.size() - 4), "@X07");
      v.resize(v.size() - 4);
    }
    // Equal widths alone do not prove the frame is straight; the marks below check that its
    // corners and joints stand under each other.
    EXPECT_EQ(v.size(), 78u) << "line " << k;
    visible[k] = v;
  }

  struct Mark {
    int line;
    int column;
    const char* shape;
  };
  const Mark frame[] = {
      {1, 1, "┌"},  {1, 13, "┬"}, {1, 66, "┬"}, {1, 78, "┐"}, {2, 1, "│"},  {2, 13, "│"},
      {2, 66, "│"}, {2, 78, "│"}, {3, 1, "│"},  {3, 13, "├"}, {3, 66, "┤"}, {3, 78, "│"},
      {4, 1, "│"},  {4, 13, "│"}, {4, 66, "│"}, {4, 78, "│"}, {5, 1, "│"},  {5, 13, "├"},
      {5, 27, "┬"}, {5, 45, "┬"}, {5, 66, "┤"}, {5, 78, "│"}, {6, 1, "│"},  {6, 13, "│"},
      {6, 27, "│"}, {6, 45, "│"}, {6, 66, "│"}, {6, 78, "│"}, {7, 1, "└"},  {7, 13, "┴"},
      {7, 27, "┴"}, {7, 45, "┴"}, {7, 66, "┴"}, {7, 78, "┘"},
  };
  for (const Mark& m : frame)
    EXPECT_EQ(column_range(visible[m.line], m.column, m.column), cp437(m.shape))
        << "line " << m.line << " column " << m.column;

  struct Element {
    int line;
    int from;
    int to;
    Text content;
  };
  // Visible columns are the stored ones less four for each code before them. The heading text is
  // stored at 27 behind three codes and shows at 15; the K-bytes figure is stored at 66 behind
  // seven and shows at 38.
  std::vector<Element> elements = {
      {2, 15, 48, Text(34, 'H')}, {2, 51, 64, Text(14, 'N')}, {4, 15, 23, "Directory"},
      {4, 25, 26, "12"},          {4, 29, 64, Text(36, 'T')}, {6, 15, 19, "Files"},
      {6, 21, 25, "CCCCC"},       {6, 29, 35, "K-Bytes"},     {6, 38, 43, "KKKKKK"},
      {6, 47, 53, "Updated"},     {6, 55, 64, date},
  };
  // With the code before it gone, the left emblem moves from column 7 to 3; the right one lands at
  // 68 on all five lines, although its stored column differs.
  for (int k = 2; k <= 6; ++k) {
    elements.push_back({k, 3, 11, cp437(E)});
    elements.push_back({k, 68, 76, cp437(E)});
  }
  for (const Element& e : elements)
    EXPECT_EQ(column_range(visible[e.line], e.from, e.to), e.content)
        << "line " << e.line << " columns " << e.from << " to " << e.to;
}

TEST_F(HeaderBlockTest, LongSourcesAreCutAndShortOnesLeaveTheTemplate) {
  set_directories(151);
  run.dir_number[100] = "100";
  run.dir_number[123] = "123";
  // Forty digits for a field of 34: the last one shown is the 3 in column 60. The note below has
  // 26 letters for 14 columns and ends at n.
  run.heading_text = "0123456789012345678901234567890123456789";
  run.heading_note = "abcdefghijklmnopqrstuvwxyz";

  struct Case {
    int d;
    Text title;
    Text count;
    Text kbytes;
    Text number_shown;  // columns 37 to 38 of line 4
    Text title_shown;   // columns 45 to 80 of line 4
    Text count_shown;   // columns 37 to 41 of line 6
    Text kbytes_shown;  // columns 66 to 71 of line 6
  };
  const Text long_title = "This title runs well past the thirty-six columns";
  // The number has two columns, so 100 shows as "10" and 123 as "12". "%12,345" has seven
  // characters for five columns and keeps "%12,3". The last case has empty figures, whose fields
  // must stay blank.
  const Case cases[] = {
      {100, long_title, "%12,345", "%123,456", "10", long_title.substr(0, 36), "%12,3", "%123,4"},
      {123, "Uploads", "9,999", "99,999", "12", "Uploads" + Text(29, ' '), "9,999", "99,999"},
      {5, "", "    0", "     0", "5 ", Text(36, ' '), "    0", "     0"},
      {9, "x", "", "", "9 ", "x" + Text(35, ' '), Text(5, ' '), Text(6, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("directory " + std::to_string(c.d));
    run.dir_title[static_cast<std::size_t>(c.d)] = c.title;
    run.count_text = c.count;
    run.kbytes_text = c.kbytes;
    compose_fresh(c.d);
    // The two blanks at columns 61 and 62 show that the cut heading text does not run on towards
    // the note.
    EXPECT_EQ(column_range(line(2), 27, 62), "0123456789012345678901234567890123  ");
    EXPECT_EQ(column_range(line(2), 63, 81), "abcdefghijklmn     ");
    EXPECT_EQ(column_range(line(4), 36, 40), " " + c.number_shown + "  ");
    EXPECT_EQ(column_range(line(4), 45, 80), c.title_shown);
    EXPECT_EQ(column_range(line(4), 81, 85), "     ");
    // The range begins before the figure and ends at column 46, so it also covers the places of
    // the value and frame codes, which are empty here.
    EXPECT_EQ(column_range(line(6), 32, 46), "     " + c.count_shown + "     ");
    EXPECT_EQ(column_range(line(6), 60, 76), "      " + c.kbytes_shown + "     ");
    // A source too long for its field must not make the line grow, or the right side of the frame
    // would shift.
    for (int k = 1; k <= 7; ++k)
      EXPECT_EQ(line(k).size(), static_cast<std::size_t>(LENGTHS[k - 1])) << "line " << k;
  }
}

TEST_F(HeaderBlockTest, NextDirectoryShowsNothingOfThePreviousOne) {
  set_directories(2);
  set_code_lines({"@X1F", "@X4E", "@X0B", "@X0E", "@X07"});
  run.heading_text = "Files of the month";
  run.heading_note = "Node 2";
  run.dir_title[1] = "A long title for the first directory";
  run.dir_title[2] = "Games";

  // Directory 2 on its own.
  run.count_text = "    0";
  run.kbytes_text = "     0";
  const Text date_alone = compose_fresh(2);
  // A copy is needed, since the compositions below write into the same run.header_block.
  const HeaderBlock alone = run.header_block;

  // Directory 1 gets the widest figures and the longer title, so anything left behind would stick
  // out beside the short values of directory 2.
  run.count_text = "9,999";
  run.kbytes_text = "99,999";
  compose_fresh(1);
  run.count_text = "    0";
  run.kbytes_text = "     0";
  const Text date_after = compose_fresh(2);
  ASSERT_EQ(date_after, date_alone);  // both compositions must see the same day

  // Without the reset in between, "Games" would cover five columns of the title field and the rest
  // of the first title would still stand behind it.
  EXPECT_EQ(run.header_block, alone);
  // The 44 columns are the number, three blanks, the value code at 41 to 44, the five letters of
  // the title and 31 blanks up to column 80.
  EXPECT_EQ(column_range(line(4), 37, 80), "2   @X0EGames" + Text(31, ' '));
  EXPECT_EQ(column_range(line(6), 33, 41), "@X0E    0");
}

}  // namespace
