// Tests of the console: the fit rule and CR LF rules of the redirected writer, and the 80 by 25
// screen model with its wrap, scroll, screen controls and code page 437 glyphs.

#include "services/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/console_internal.h"

namespace {

// The text is 21 bytes long, so after it the column is 22 and 80 - 21 = 59 bytes remain in the
// row. The 59-byte and 60-byte names below stand on either side of that limit of the fit rule.
const Text PROGRESS = "Creating & Updating  ";

// Sets the shared console_state directly instead of calling start_console, so a test picks its
// display without asking the host. Each test, and each case in a loop, calls it first, since
// column, models and pending bytes would otherwise carry over.
void use_display(ConsoleDisplay display) {
  console_state = ConsoleState{};
  // Must follow the reset, which need not keep the buffer's capacity. Without the reserve, a raw
  // write to a redirected output bypasses pending and goes straight to the host, so the tests
  // would find pending empty.
  reserve_console_output();
  console_state.display = display;
  console_state.output_redirected = display == ConsoleDisplay::redirected;
  console_state.input_redirected = display == ConsoleDisplay::redirected;
  // A new state has zero cells, not spaces. Clearing both models gives two equal blank screens
  // with the cursor at row 1, column 1.
  screen_clear(console_state.screen);
  screen_clear(console_state.shown);
}

// A name of the given length whose bytes show their position: 1234567890123...
Text name_of(std::size_t length) {
  Text name;
  // The tenth byte is '0' and the eleventh '1' again, so a piece cut at the wrong place differs
  // from the expected one: byte 81 of a long name, the first after a wrap, is '1'.
  for (std::size_t i = 1; i <= length; ++i) name += static_cast<char>('0' + i % 10);
  return name;
}

// The text and the name must go in as two items, because the fit rule looks at one item at a time.
// Joined, they would start at column 1 and wrap at column 80 instead of moving the name to a new
// row.
void progress_line(const Text& name) {
  console_put_item(PROGRESS);
  console_put_item(name);
  console_line_end();
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string row(int number) {
  return trimmed(screen_row_text(console_state.screen, number));
}

// Rows 1 to 25 of the model, trailing blanks dropped.
std::vector<std::string> all_rows() {
  std::vector<std::string> rows;
  for (int r = 1; r <= SCREEN_ROWS; ++r) rows.push_back(row(r));
  return rows;
}

// Fills the list with empty strings up to 25 rows, so that comparing it with all_rows also proves
// that every row not listed is blank, row 25 included.
std::vector<std::string> rows_then_blank(std::vector<std::string> rows) {
  rows.resize(SCREEN_ROWS);
  return rows;
}

// Both numbers count from 1. Column 81 stands for a full row whose wrap is still to come.
void expect_cursor(int row_number, int column) {
  EXPECT_EQ(console_state.screen.row, row_number);
  EXPECT_EQ(console_state.screen.column, column);
}

// The code points of a UTF-8 text; a malformed sequence gives 0xFFFFFFFF.
std::vector<unsigned> code_points(const std::string& utf8) {
  const std::vector<unsigned> malformed = {0xFFFFFFFF};
  std::vector<unsigned> points;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = 0;
    if (lead >= 0xF0) {
      extra = 3;
    } else if (lead >= 0xE0) {
      extra = 2;
    } else if (lead >= 0xC0) {
      extra = 1;
    } else if (lead >= 0x80) {
      return malformed;
    }
    if (i + extra >= utf8.size()) return malformed;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // bytes to follow. For C3 87 that gives 3, then 3 << 6 | 7 = 0xC7.
    unsigned point = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return malformed;
      point = point << 6 | (next & 0x3Fu);
    }
    points.push_back(point);
    i += extra + 1;
  }
  return points;
}

// ---- The redirected writer ----

struct RedirectedCase {
  // One run of the redirected writer: the items in order, then a line end if line_end is set, then
  // the exact bytes and the column expected.
  const char* label;
  std::vector<Text> items;
  bool line_end;
  std::string expected;
  int column;
};

// The fit rule compares the room left with the item's length. After 100 bytes the column is 101
// and the room is 80 - 100 = -20, so even one byte needs a line end; after exactly 80 the room is
// 0, which an empty item still fits. The item with a NUL is built with its length, since a bare
// literal would end at the NUL.
TEST(RedirectedConsole, ItemsGiveExactBytesAndColumn) {
  const Text n59 = name_of(59), n60 = name_of(60), n100 = name_of(100);
  const std::vector<RedirectedCase> cases = {
      {"59-byte name fits after the progress text",
       {PROGRESS, n59},
       true,
       PROGRESS + n59 + "\r\n",
       1},
      {"60-byte name gets a line end first",
       {PROGRESS, n60},
       true,
       PROGRESS + "\r\n" + n60 + "\r\n",
       1},
      {"100-byte name is never wrapped",
       {PROGRESS, n100},
       true,
       PROGRESS + "\r\n" + n100 + "\r\n",
       1},
      {"CR becomes CR LF", {"A\rB"}, false, "A\r\nB", 2},
      {"LF becomes CR LF", {"A\nB"}, false, "A\r\nB", 2},
      {"LF CR gives two line ends", {"A\n\rB"}, false, "A\r\n\r\nB", 2},
      {"NUL is left out but counted", {Text("A\0B", 3)}, false, "AB", 4},
      {"TAB moves to column 9", {"A\tB"}, false, "A\tB", 10},
      {"TAB from column 9 moves to 17", {"12345678\tX"}, false, "12345678\tX", 18},
      {"VT and FF pass and set the column to 1",
       {"AB\x0b", "C\x0c"},
       false,
       "AB\x0b"
       "C\x0c",
       1},
      {"bytes of 0x80 and above pass unchanged", {"\xb0\xdb\xff"}, false, "\xb0\xdb\xff", 4},
      {"an item that exactly fills the row needs no line end",
       {Text(21, 'x'), Text(59, 'y')},
       false,
       Text(21, 'x') + Text(59, 'y'),
       81},
      {"after a full row the next item starts a line",
       {Text(80, 'x'), "z"},
       false,
       Text(80, 'x') + "\r\nz",
       2},
      {"an empty item after a full row adds nothing",
       {Text(80, 'x'), ""},
       false,
       Text(80, 'x'),
       81},
      {"past column 80 the next item starts a line",
       {Text(100, 'x'), "y"},
       false,
       Text(100, 'x') + "\r\ny",
       2},
      {"256 bytes at column 1 need no line end", {Text(256, 'a')}, false, Text(256, 'a'), 257},
      {"256 bytes after one byte get a line end",
       {"b", Text(256, 'a')},
       false,
       "b\r\n" + Text(256, 'a'),
       257},
      {"a line end right after CR still comes", {"A\r"}, true, "A\r\n\r\n", 1},
  };
  for (const RedirectedCase& test : cases) {
    SCOPED_TRACE(test.label);
    use_display(ConsoleDisplay::redirected);
    for (const Text& item : test.items) console_put_item(item);
    if (test.line_end) console_line_end();
    // Nothing has been flushed, and the cases are far smaller than the reserved buffer, so pending
    // still holds every byte written since use_display.
    EXPECT_EQ(console_state.pending, test.expected);
    EXPECT_EQ(console_column(), test.column);
  }
}

TEST(RedirectedConsole, ClearWritesNothingAndRawBytesPassExactly) {
  use_display(ConsoleDisplay::redirected);
  clear_screen();
  EXPECT_EQ(console_state.pending, "");

  const std::string report = "\r\nFile not found in module BEX60    at address 0021:0001\r\n";
  // Raw bytes keep their CR LF pairs as they are, where the item writer would turn each pair into
  // two line ends. The last LF leaves the column at 1.
  console_write_raw(report.data(), report.size());
  EXPECT_EQ(console_state.pending, report);
  EXPECT_EQ(console_column(), 1);
}

TEST(RedirectedConsole, NoKeyWaitWhenEitherSideIsRedirected) {
  // The first pass redirects output alone, the second input alone: either one must be enough to
  // skip the wait. If it were not skipped, the test would go on to the prompt and wait for a key.
  for (int redirected_side = 0; redirected_side < 2; ++redirected_side) {
    use_display(ConsoleDisplay::redirected);
    console_state.output_redirected = redirected_side == 0;
    console_state.input_redirected = redirected_side == 1;
    console_key_wait();
    EXPECT_EQ(console_state.pending, "");
  }
}

// ---- The screen model ----

TEST(ScreenModel, ProgressRowsFollowTheFitRuleAndWrap) {
  // The 60-byte name moves to row 2. The 100-byte name moves there too, then wraps after 80 bytes,
  // so its last 20 stand on row 3 and the line end leaves the cursor on row 4.
  const Text n59 = name_of(59), n60 = name_of(60), n100 = name_of(100);
  struct Case {
    Text name;
    std::vector<std::string> rows;
    int cursor_row;
  };
  const std::vector<Case> cases = {
      {n59, {PROGRESS + n59}, 2},
      {n60, {trimmed(PROGRESS), n60}, 3},
      {n100, {trimmed(PROGRESS), n100.substr(0, 80), n100.substr(80)}, 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name.size());
    use_display(ConsoleDisplay::screen);
    progress_line(test.name);
    EXPECT_EQ(all_rows(), rows_then_blank(test.rows));
    expect_cursor(test.cursor_row, 1);
  }
}

TEST(ScreenModel, ARowFilledToColumn80ThenALineEndLeavesNoEmptyRow) {
  use_display(ConsoleDisplay::screen);
  console_put_item(Text(80, 'x'));
  // The row is full but the cursor has not moved down yet. Wrapping at once would put it on row 2,
  // and the line end would then leave that row empty.
  expect_cursor(1, 81);
  EXPECT_EQ(console_column(), 81);
  console_line_end();
  console_put_item("next");
  EXPECT_EQ(all_rows(), rows_then_blank({Text(80, 'x'), "next"}));
}

TEST(ScreenModel, TextAreaScrollsAtRow24AndRow25StaysBlank) {
  use_display(ConsoleDisplay::screen);
  for (int d = 1; d <= 30; ++d) progress_line("DIR" + std::to_string(d) + ".HED");
  std::vector<std::string> expected;
  for (int d = 8; d <= 30; ++d) expected.push_back(PROGRESS + "DIR" + std::to_string(d) + ".HED");
  EXPECT_EQ(all_rows(), rows_then_blank(expected));
  expect_cursor(24, 1);
}

TEST(ScreenModel, AWrapOnRow24Scrolls) {
  use_display(ConsoleDisplay::screen);
  // From row 1, 23 line ends reach row 24 without scrolling; the 22 after "top" all scroll and
  // bring it up to row 2.
  for (int i = 0; i < 23; ++i) console_line_end();
  console_put_item("top");
  for (int i = 0; i < 22; ++i) console_line_end();
  const Text long_item = name_of(100);
  console_put_item(long_item);
  // Index 0 is row 1, so the two parts of the long item at 22 and 23 are on rows 23 and 24.
  std::vector<std::string> expected(24);
  expected[0] = "top";
  expected[22] = long_item.substr(0, 80);
  expected[23] = long_item.substr(80);
  // "top" was on row 24 and has moved up by the 22 line ends and the wrap.
  EXPECT_EQ(all_rows(), rows_then_blank(expected));
  expect_cursor(24, 21);
}

TEST(ScreenModel, ScreenControlsActOnTheModel) {
  struct Case {
    const char* label;
    // Some items are split into adjacent literals because a hex escape takes in every hex digit
    // after it: "\x07B" in one literal would be a single escape, not a bell and a B.
    Text item;
    std::vector<std::string> rows;
    int cursor_row, cursor_column;
  };
  // The tab after 75 bytes starts at column 76, where the next stop is (75 / 8 + 1) * 8 + 1 = 81.
  // It fills the row with blanks to column 80, and the B wraps to row 2.
  const std::vector<Case> cases = {
      {"bell is silent",
       "A\x07"
       "B",
       {"AB"},
       1,
       3},
      {"tab to column 9", "A\tB", {"A       B"}, 1, 10},
      {"tab near the end fills the row", Text(75, 'x') + "\tB", {Text(75, 'x'), "B"}, 2, 2},
      {"CR is a new line", "A\rB", {"A", "B"}, 2, 2},
      {"LF is a new line", "A\nB", {"A", "B"}, 2, 2},
      {"CR LF are two new lines", "A\r\nB", {"A", "", "B"}, 3, 2},
      {"VT homes the cursor",
       "AB\x0b"
       "C",
       {"CB"},
       1,
       2},
      {"FF clears the screen",
       "AB\nCD\x0c"
       "E",
       {"E"},
       1,
       2},
      {"0x1C moves right",
       "A\x1c"
       "B",
       {"A B"},
       1,
       4},
      {"0x1D moves left",
       "AB\x1d"
       "C",
       {"AC"},
       1,
       3},
      {"0x1F moves down, 0x1E up",
       "\x1f"
       "A\x1e"
       "B",
       {" B", "A"},
       1,
       3},
      {"up stops at row 1, left at column 1",
       "\x1e\x1d"
       "A",
       {"A"},
       1,
       2},
      {"other control bytes are glyphs", Text("\x01\x1b\x08\x00\x7f\x0e", 6), {"☺←◘ ⌂♫"}, 1, 7},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    use_display(ConsoleDisplay::screen);
    console_put_item(test.item);
    EXPECT_EQ(all_rows(), rows_then_blank(test.rows));
    expect_cursor(test.cursor_row, test.cursor_column);
  }
}

TEST(ScreenModel, DownStopsAtRow24) {
  use_display(ConsoleDisplay::screen);
  // Only 23 of the 30 moves have an effect. The rest neither scroll nor enter row 25.
  console_put_item(Text(30, '\x1f') + "A");
  std::vector<std::string> expected(24);
  expected[23] = "A";
  EXPECT_EQ(all_rows(), rows_then_blank(expected));
}

TEST(ScreenModel, BytesFrom0x80AreDrawnAsCodePage437Glyphs) {
  use_display(ConsoleDisplay::screen);
  Text high;
  // These are 128 bytes: 0x80 to 0xCF fill the 80 columns of row 1, and the other 48 wrap to row
  // 2.
  for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
  console_put_item(high);
  EXPECT_EQ(row(1),
            "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧");
  // 0xFF is the no-break space, which trimming keeps.
  EXPECT_EQ(row(2), "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0");
}

TEST(ScreenModel, ReportBytesReturnAndFeedLikeTheSystemExample) {
  use_display(ConsoleDisplay::screen);
  const std::string report =
      "\r\nFile not found in module BEX60    at address 0021:0001\r\n"
      "\r\nHit any key to return to system";
  // In raw output CR only returns and LF only feeds, so each pair moves down one row; as a print
  // item it would move down two. The prompt is 31 bytes long, which leaves the cursor at column
  // 32.
  console_write_raw(report.data(), report.size());
  EXPECT_EQ(all_rows(),
            rows_then_blank({"", "File not found in module BEX60    at address 0021:0001", "",
                             "Hit any key to return to system"}));
  expect_cursor(4, 32);
  console_write_raw("\r\n", 2);
  expect_cursor(5, 1);
}

TEST(ScreenModel, ReportAfterAFullRowStartsOnTheNextRow) {
  use_display(ConsoleDisplay::screen);
  console_put_item(Text(80, 'x'));
  // CR takes the column from 81 back to 1 on the same row, which cancels the waiting wrap. LF then
  // moves down once, so X lands on row 2 and not on row 3.
  console_write_raw("\r\nX", 3);
  EXPECT_EQ(all_rows(), rows_then_blank({Text(80, 'x'), "X"}));
}

TEST(ScreenModel, RawBytesDrawControlBytesAsGlyphs) {
  use_display(ConsoleDisplay::screen);
  // The bell byte is drawn here, while the same byte in a print item is silent. ESC is a glyph
  // too, so the text after it cannot act as a clear.
  console_write_raw("\x1b[2J\x07", 5);
  EXPECT_EQ(row(1), "←[2J•");
}

// ---- A terminal drawn in plain sequence ----

TEST(PlainConsole, BytesGoInSequenceWithCrLfAtEveryNewRow) {
  use_display(ConsoleDisplay::plain);
  const Text n60 = name_of(60), n100 = name_of(100);
  progress_line(n60);
  console_put_item(n100);
  // The model's own wrap after 80 bytes is sent as CR LF too, so the terminal's rows break where
  // the model's do. The blanks after the progress text are sent as well; only row() trims them.
  EXPECT_EQ(console_state.pending,
            PROGRESS + "\r\n" + n60 + "\r\n" + n100.substr(0, 80) + "\r\n" + n100.substr(80));
  EXPECT_EQ(row(1), trimmed(PROGRESS));
  EXPECT_EQ(row(3), n100.substr(0, 80));
}

TEST(PlainConsole, NoByteReachesTheTerminalAsAControl) {
  use_display(ConsoleDisplay::plain);
  Text every;
  for (int byte = 0; byte <= 0xFF; ++byte) every += static_cast<char>(byte);
  // The 256 bytes go through both ways of writing, since an item acts on some controls that raw
  // output draws. Actions such as VT and FF change only the model here and send nothing.
  console_put_item(every);
  console_write_raw(every.data(), every.size());
  // Checks code points, not bytes: the later bytes of a UTF-8 glyph lie between 0x80 and 0xBF and
  // would be mistaken for the controls from 0x80 to 0x9F.
  for (unsigned point : code_points(console_state.pending)) {
    SCOPED_TRACE(point);
    ASSERT_NE(point, 0xFFFFFFFFu);
    if (point == '\r' || point == '\n') continue;
    EXPECT_GE(point, 0x20u);
    EXPECT_FALSE(point >= 0x7F && point <= 0x9F);
  }
  EXPECT_NE(console_state.pending.find("♫☼►"), std::string::npos);
  EXPECT_NE(console_state.pending.find("░▒▓"), std::string::npos);
}

// A dumb terminal takes no screen-control sequence: the clear at the start sends nothing and the
// rows stay plain lines, where any other terminal would switch to drawing the screen.
TEST(PlainConsole, ADumbTerminalIsNeverClearedAndKeepsItsLines) {
  use_display(ConsoleDisplay::plain);
  console_state.output_redirected = false;
  // With this false, clear_screen blanks the model and returns before it looks at the terminal's
  // size, so the display cannot change to screen.
  console_state.screen_controls = false;
  console_put_item("Seen before the run");
  // Drops the bytes of the first item, so that the checks after the clear see only what the clear
  // and later output add.
  console_state.pending.clear();
  clear_screen();
  EXPECT_EQ(console_state.display, ConsoleDisplay::plain);
  EXPECT_EQ(console_state.pending, "");
  // The clear has put the model's column back to 1. Without that, the column would still be 20
  // after the first item, and the progress text would start there.
  progress_line(name_of(59));
  const std::string report = "\r\nFile not found in module BEX60    at address 0021:0001\r\n";
  console_write_raw(report.data(), report.size());
  EXPECT_EQ(console_state.pending, PROGRESS + name_of(59) + "\r\n" + report);
  EXPECT_EQ(row(1), PROGRESS + name_of(59));
}

}  // namespace
