// The seven header templates, built from the box and block characters of code page 437, and the
// overlay table that places each directory's texts, figures, date and colour codes into them.

#include "generator/header_block.h"

#include <cstddef>
#include <cstdint>

#include "generator/header_block_internal.h"
#include "generator/run_state.h"

namespace {

// The twelve box and block characters the templates use, as code page 437 bytes.
constexpr char HORIZONTAL = static_cast<char>(0xC4);
constexpr char VERTICAL = static_cast<char>(0xB3);
constexpr char TOP_LEFT = static_cast<char>(0xDA);
constexpr char TOP_RIGHT = static_cast<char>(0xBF);
constexpr char BOTTOM_LEFT = static_cast<char>(0xC0);
constexpr char BOTTOM_RIGHT = static_cast<char>(0xD9);
constexpr char BRANCH_DOWN = static_cast<char>(0xC2);
constexpr char BRANCH_UP = static_cast<char>(0xC1);
constexpr char BRANCH_RIGHT = static_cast<char>(0xC3);
constexpr char BRANCH_LEFT = static_cast<char>(0xB4);
constexpr char LOWER_HALF = static_cast<char>(0xDC);
constexpr char UPPER_HALF = static_cast<char>(0xDF);

Text blanks(std::size_t count) {
  return Text(count, ' ');
}
Text rule(std::size_t count) {
  return Text(count, HORIZONTAL);
}

// Nine characters, even places low and odd places high, so the emblem begins and ends with the
// lower half.
Text emblem() {
  Text e;
  for (int i = 0; i < 9; ++i) e += (i % 2 == 0) ? LOWER_HALF : UPPER_HALF;
  return e;
}

// The left panel that opens lines 2 to 6.
Text left_panel() {
  return VERTICAL + blanks(5) + emblem() + blanks(5);
}
// The right panel that closes lines 2 to 6.
Text right_panel() {
  return blanks(5) + emblem() + blanks(5) + VERTICAL;
}

HeaderBlock build_templates() {
  HeaderBlock t;
  t[0] =
      blanks(4) + TOP_LEFT + rule(11) + BRANCH_DOWN + rule(52) + BRANCH_DOWN + rule(11) + TOP_RIGHT;
  t[1] = left_panel() + VERTICAL + blanks(60) + VERTICAL + right_panel();
  t[2] = left_panel() + BRANCH_RIGHT + rule(52) + BRANCH_LEFT + right_panel();
  t[3] = left_panel() + VERTICAL + blanks(5) + "Directory" + blanks(50) + VERTICAL + right_panel();
  t[4] = left_panel() + BRANCH_RIGHT + rule(13) + BRANCH_DOWN + rule(17) + BRANCH_DOWN + rule(20) +
         BRANCH_LEFT + right_panel();
  t[5] = left_panel() + VERTICAL + blanks(5) + "Files" + blanks(15) + VERTICAL + blanks(5) +
         "K-Bytes" + blanks(17) + VERTICAL + blanks(5) + "Updated" + blanks(20) + VERTICAL +
         right_panel();
  t[6] = BOTTOM_LEFT + rule(11) + BRANCH_UP + rule(13) + BRANCH_UP + rule(17) + BRANCH_UP +
         rule(20) + BRANCH_UP + rule(11) + BOTTOM_RIGHT + blanks(4);
  return t;
}

// The values index the sources array of compose_header_block; SOURCE_COUNT gives its size and must
// stay last.
enum Source : std::uint8_t {
  HEADING_TEXT,
  HEADING_NOTE,
  DIR_NUMBER,
  DIR_TITLE,
  SIX_BLANKS,
  TEN_BLANKS,
  COUNT_TEXT,
  KBYTES_TEXT,
  DATE,
  CODE_FRAME,
  CODE_EMBLEM,
  CODE_HEADING,
  CODE_VALUE,
  CODE_LABEL,
  END_CODE,
  SOURCE_COUNT
};

// line and start count from 1, as columns do; length is the most that is taken from the source.
struct OverlayRow {
  int line;
  int start;
  int length;
  Source source;
};

// The first TEXT_OVERLAY_ROWS rows place the texts, the rest the colour codes; the order is fixed.
constexpr int TEXT_OVERLAY_ROWS = 10;
constexpr OverlayRow OVERLAY_ROWS[] = {
    {2, 27, HEADING_FIELD_LENGTH, HEADING_TEXT},
    {2, 63, NOTE_FIELD_LENGTH, HEADING_NOTE},
    {4, 37, 2, DIR_NUMBER},
    {4, 45, TITLE_FIELD_LENGTH, DIR_TITLE},
    {6, 37, 4, SIX_BLANKS},
    {6, 37, COUNT_FIELD_LENGTH, COUNT_TEXT},
    {6, 63, 9, TEN_BLANKS},
    {6, 66, KBYTES_FIELD_LENGTH, KBYTES_TEXT},
    {6, 95, 10, TEN_BLANKS},
    {6, 95, 10, DATE},

    {1, 1, 4, CODE_FRAME},
    {2, 17, 4, CODE_FRAME},
    {2, 78, 4, CODE_FRAME},
    {2, 98, 4, CODE_FRAME},
    {3, 17, 4, CODE_FRAME},
    {3, 90, 4, CODE_FRAME},
    {4, 17, 4, CODE_FRAME},
    {4, 82, 4, CODE_FRAME},
    {4, 102, 4, CODE_FRAME},
    {5, 17, 4, CODE_FRAME},
    {5, 90, 4, CODE_FRAME},
    {6, 17, 4, CODE_FRAME},
    {6, 43, 4, CODE_FRAME},
    {6, 73, 4, CODE_FRAME},
    {6, 106, 4, CODE_FRAME},
    {6, 126, 4, CODE_FRAME},
    {7, 79, 4, END_CODE},

    {2, 3, 4, CODE_EMBLEM},
    {2, 84, 4, CODE_EMBLEM},
    {3, 3, 4, CODE_EMBLEM},
    {3, 76, 4, CODE_EMBLEM},
    {4, 3, 4, CODE_EMBLEM},
    {4, 88, 4, CODE_EMBLEM},
    {5, 3, 4, CODE_EMBLEM},
    {5, 76, 4, CODE_EMBLEM},
    {6, 3, 4, CODE_EMBLEM},
    {6, 112, 4, CODE_EMBLEM},

    {4, 23, 4, CODE_LABEL},
    {6, 23, 4, CODE_LABEL},
    {6, 49, 4, CODE_LABEL},
    {6, 79, 4, CODE_LABEL},
    {2, 23, 4, CODE_HEADING},
    {4, 41, 4, CODE_VALUE},
    {6, 33, 4, CODE_VALUE},
    {6, 60, 4, CODE_VALUE},
    {6, 91, 4, CODE_VALUE},
};
constexpr int ROW_COUNT = static_cast<int>(sizeof OVERLAY_ROWS / sizeof OVERLAY_ROWS[0]);
// Ten text rows, 16 for the frame, the end code, ten for the emblems and nine for labels, heading
// and values make 46; a row added or lost stops the build.
static_assert(ROW_COUNT == 46);

const Text SIX_BLANKS_TEXT(6, ' ');
const Text TEN_BLANKS_TEXT(10, ' ');
const Text END_CODE_TEXT = "@X07";

// Takes rows first up to but not including last. Every source those rows name must already have
// its pointer set, since it is dereferenced unchecked.
void apply_rows(int first, int last, const Text* const* sources) {
  for (int r = first; r < last; ++r) {
    const OverlayRow& row = OVERLAY_ROWS[r];
    overlay(run.header_block[static_cast<std::size_t>(row.line - 1)], row.start, row.length,
            *sources[row.source]);
  }
}

}  // namespace

// Built at the first call and handed out as const, so later compositions start from the same
// bytes.
const HeaderBlock& header_templates() {
  static const HeaderBlock templates = build_templates();
  return templates;
}

// Must run before each composition: a short title leaves the rest of its field as it was, and no
// row blanks that field first.
void reset_header_block() {
  run.header_block = header_templates();
}

// d counts from 1. The count and K-bytes texts must already be those of this directory, as they
// are taken from run as they stand.
void compose_header_block(int d) {
  const auto dir = static_cast<std::size_t>(d);
  const Text date = date_text();
  // The code entries stay null through the first apply_rows call, whose rows name texts alone.
  const Text* sources[SOURCE_COUNT] = {};
  sources[HEADING_TEXT] = &run.heading_text;
  sources[HEADING_NOTE] = &run.heading_note;
  sources[DIR_NUMBER] = &run.dir_number[dir];
  sources[DIR_TITLE] = &run.dir_title[dir];
  sources[SIX_BLANKS] = &SIX_BLANKS_TEXT;
  sources[TEN_BLANKS] = &TEN_BLANKS_TEXT;
  sources[COUNT_TEXT] = &run.count_text;
  sources[KBYTES_TEXT] = &run.kbytes_text;
  sources[DATE] = &date;
  apply_rows(0, TEXT_OVERLAY_ROWS, sources);

  // The codes are taken anew in every cycle, in the order of their configuration lines.
  const int n = run.dir_count;
  const Text frame = left_part(config_line(n + 5), 4);
  const Text emblem_code = left_part(config_line(n + 6), 4);
  const Text heading = left_part(config_line(n + 7), 4);
  const Text value = left_part(config_line(n + 8), 4);
  const Text label = left_part(config_line(n + 9), 4);
  sources[CODE_FRAME] = &frame;
  sources[CODE_EMBLEM] = &emblem_code;
  sources[CODE_HEADING] = &heading;
  sources[CODE_VALUE] = &value;
  sources[CODE_LABEL] = &label;
  sources[END_CODE] = &END_CODE_TEXT;
  apply_rows(TEXT_OVERLAY_ROWS, ROW_COUNT, sources);
}
