// The console: the fit rule, the redirected writer with its column counter, and the 80 by 25
// screen model that a terminal on standard output is drawn from, in code page 437 glyphs.

#include "services/console.h"
#include "services/console_internal.h"

#include <cstring>

#include "platform/host_console.h"
#include "services/cp437.h"
#include "services/failure.h"

ConsoleState console_state;

namespace {

// Rows 1 to 24 are the text area that printing fills and scrolls; row 25 stays as it is.
constexpr int TEXT_AREA_ROWS = 24;

// What standard output's bytes are gathered in: reserved once at start-up and written out
// before it would grow, so that printing, the report and the key wait take no memory.
constexpr std::size_t CONSOLE_BUFFER_SIZE = std::size_t{16} * 1024;

constexpr char PROMPT[] = "\r\nHit any key to return to system";
constexpr char CLEAR_DISPLAY[] = "\x1b[0m\x1b[H\x1b[2J";

void scroll_text_area(ScreenModel& screen) {
  std::memmove(screen.cell[0], screen.cell[1], sizeof screen.cell[0] * (TEXT_AREA_ROWS - 1));
  std::memset(screen.cell[TEXT_AREA_ROWS - 1], ' ', sizeof screen.cell[0]);
}

// Down one row, scrolling the text area at its last row; the column is left to the caller.
void feed_line(ScreenModel& screen) {
  if (screen.row < TEXT_AREA_ROWS) {
    ++screen.row;
  } else {
    scroll_text_area(screen);
  }
}

// With plain set, the bytes that show the change in sequence are appended to it.
void screen_new_line(ScreenModel& screen, std::string* plain) {
  feed_line(screen);
  screen.column = 1;
  if (plain) *plain += "\r\n";
}

void draw_byte(ScreenModel& screen, unsigned char byte, std::string* plain) {
  if (screen.column > SCREEN_COLUMNS) screen_new_line(screen, plain);
  screen.cell[screen.row - 1][screen.column - 1] = byte;
  ++screen.column;
  if (plain) append_glyph(*plain, byte);
}

void tab_forward(ScreenModel& screen, std::string* plain) {
  if (screen.column > SCREEN_COLUMNS) screen_new_line(screen, plain);
  const int stop = ((screen.column - 1) / 8 + 1) * 8 + 1;
  while (screen.column < stop && screen.column <= SCREEN_COLUMNS) draw_byte(screen, ' ', plain);
}

// Moves within the screen act on a full row as on its last column.
void clamp_column(ScreenModel& screen) {
  if (screen.column > SCREEN_COLUMNS) screen.column = SCREEN_COLUMNS;
}

// Bytes an operation may add at most: one byte of an item or of raw output, a line end, the
// clear, and a whole screen drawn anew.
constexpr std::size_t BYTE_ROOM = 64;
constexpr std::size_t SCREEN_ROOM = SCREEN_ROWS * (SCREEN_COLUMNS * 3 + 16) + 16;

bool output_reserved() {
  return console_state.pending.capacity() >= CONSOLE_BUFFER_SIZE;
}

void write_pending() {
  if (console_state.pending.empty()) return;
  host_console_write(console_state.pending.data(), console_state.pending.size());
  console_state.pending.clear();
}

// Keeps the reserved buffer from growing: what it holds goes out first when room would lack.
void make_room(std::size_t bytes) {
  if (output_reserved() && console_state.pending.size() + bytes > CONSOLE_BUFFER_SIZE) {
    write_pending();
  }
}

std::string* plain_output() {
  return console_state.display == ConsoleDisplay::plain ? &console_state.pending : nullptr;
}

void redirected_count(int& column, unsigned char byte) {
  if (byte >= 0x0A && byte <= 0x0D) {
    column = 1;
  } else if (byte == 0x09) {
    column = ((column - 1) / 8 + 1) * 8 + 1;
  } else {
    ++column;
  }
}

bool terminal_fits_screen() {
  int rows = 0;
  int columns = 0;
  return host_terminal_size(&rows, &columns) && rows >= TEXT_AREA_ROWS && columns >= SCREEN_COLUMNS;
}

void append_decimal(std::string& out, int value) {
  if (value >= 10) append_decimal(out, value / 10);
  out += static_cast<char>('0' + value % 10);
}

void append_cursor_move(std::string& out, int row, int column) {
  out += "\x1b[";
  append_decimal(out, row);
  out += ';';
  append_decimal(out, column);
  out += 'H';
}

// Brings the terminal up to the model: each changed row from its first to its last changed
// cell, then the cursor.
void draw_changes() {
  ScreenModel& screen = console_state.screen;
  ScreenModel& shown = console_state.shown;
  std::string& out = console_state.pending;
  bool drawn = false;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    int first = 0;
    while (first < SCREEN_COLUMNS && screen.cell[r][first] == shown.cell[r][first]) ++first;
    if (first == SCREEN_COLUMNS) continue;
    int last = SCREEN_COLUMNS - 1;
    while (screen.cell[r][last] == shown.cell[r][last]) --last;
    append_cursor_move(out, r + 1, first + 1);
    for (int c = first; c <= last; ++c) append_glyph(out, screen.cell[r][c]);
    std::memcpy(shown.cell[r], screen.cell[r], sizeof screen.cell[r]);
    drawn = true;
  }
  const int column = screen.column > SCREEN_COLUMNS ? SCREEN_COLUMNS : screen.column;
  if (drawn || shown.row != screen.row || shown.column != column) {
    append_cursor_move(out, screen.row, column);
    shown.row = screen.row;
    shown.column = column;
  }
}

// A byte of a print item: the screen controls act, every other byte is drawn.
void screen_put_byte(ScreenModel& screen, unsigned char byte, std::string* plain) {
  switch (byte) {
    case 0x07:  // bell: silent, a byte never rings the terminal
      break;
    case 0x09:
      tab_forward(screen, plain);
      break;
    case 0x0A:
    case 0x0D:
      screen_new_line(screen, plain);
      break;
    case 0x0B:
      screen.row = 1;
      screen.column = 1;
      break;
    case 0x0C:
      screen_clear(screen);
      break;
    case 0x1C:
      if (screen.column < SCREEN_COLUMNS) ++screen.column;
      break;
    case 0x1D:
      clamp_column(screen);
      if (screen.column > 1) --screen.column;
      break;
    case 0x1E:
      clamp_column(screen);
      if (screen.row > 1) --screen.row;
      break;
    case 0x1F:
      clamp_column(screen);
      if (screen.row < TEXT_AREA_ROWS) ++screen.row;
      break;
    default:
      draw_byte(screen, byte, plain);
  }
}

// A byte written unchanged: CR returns, LF feeds, every other byte is drawn.
void screen_put_raw_byte(ScreenModel& screen, unsigned char byte, std::string* plain) {
  if (byte == 0x0D) {
    screen.column = 1;
    if (plain) *plain += '\r';
  } else if (byte == 0x0A) {
    feed_line(screen);
    if (plain) *plain += '\n';
  } else {
    draw_byte(screen, byte, plain);
  }
}

// The redirected writer: one byte of an item onto out, moving the column counter.
void redirected_put_byte(int& column, unsigned char byte, std::string& out) {
  redirected_count(column, byte);
  if (byte == 0x0D || byte == 0x0A) {
    out += "\r\n";
  } else if (byte != 0x00) {
    out += static_cast<char>(byte);
  }
}

}  // namespace

void screen_clear(ScreenModel& screen) {
  std::memset(screen.cell, ' ', sizeof screen.cell);
  screen.row = 1;
  screen.column = 1;
}

std::string screen_row_text(const ScreenModel& screen, int row) {
  std::string out;
  for (unsigned char byte : screen.cell[row - 1]) append_glyph(out, byte);
  return out;
}

void reserve_console_output() {
  console_state.pending.reserve(CONSOLE_BUFFER_SIZE);
}

void start_console() {
  if (!host_start_console()) raise_startup_failure(StartupFailure::runtime_initialization);
  console_state = ConsoleState{};
  reserve_console_output();
  console_state.output_redirected = host_stdout_redirected();
  console_state.input_redirected = host_stdin_redirected();
  console_state.screen_controls = !host_terminal_is_dumb();
  // Until the first clear the terminal's contents are unknown, so bytes go in sequence.
  console_state.display =
      console_state.output_redirected ? ConsoleDisplay::redirected : ConsoleDisplay::plain;
  screen_clear(console_state.screen);
  screen_clear(console_state.shown);
}

void console_put_item(const Text& item) {
  const std::size_t length = item.size();
  const long c = console_column() - 1;
  const long room = SCREEN_COLUMNS - c;
  if (c != 0 && (length >= 256 || room < static_cast<long>(length))) console_line_end();
  if (console_state.display == ConsoleDisplay::redirected) {
    for (char byte : item) {
      make_room(BYTE_ROOM);
      redirected_put_byte(console_state.redirected_column, static_cast<unsigned char>(byte),
                          console_state.pending);
    }
  } else {
    std::string* plain = plain_output();
    for (char byte : item) {
      make_room(BYTE_ROOM);
      screen_put_byte(console_state.screen, static_cast<unsigned char>(byte), plain);
    }
  }
}

void console_line_end() {
  make_room(BYTE_ROOM);
  if (console_state.display == ConsoleDisplay::redirected) {
    console_state.pending += "\r\n";
    console_state.redirected_column = 1;
  } else {
    screen_new_line(console_state.screen, plain_output());
  }
}

int console_column() {
  if (console_state.display == ConsoleDisplay::redirected) return console_state.redirected_column;
  return console_state.screen.column;
}

void clear_screen() {
  screen_clear(console_state.screen);
  if (console_state.display == ConsoleDisplay::redirected || !console_state.screen_controls) return;
  console_state.display = terminal_fits_screen() ? ConsoleDisplay::screen : ConsoleDisplay::plain;
  make_room(BYTE_ROOM);
  console_state.pending += CLEAR_DISPLAY;
  screen_clear(console_state.shown);
  console_flush();
}

void console_write_raw(const char* bytes, std::size_t length) {
  if (console_state.display == ConsoleDisplay::redirected) {
    make_room(length);
    if (output_reserved() && length <= CONSOLE_BUFFER_SIZE) {
      console_state.pending.append(bytes, length);
    } else {
      // Before the console is set up (a start-up failure) the bytes go out at once.
      write_pending();
      host_console_write(bytes, length);
    }
    for (std::size_t i = 0; i < length; ++i) {
      redirected_count(console_state.redirected_column, static_cast<unsigned char>(bytes[i]));
    }
    return;
  }
  std::string* plain = plain_output();
  for (std::size_t i = 0; i < length; ++i) {
    make_room(BYTE_ROOM);
    screen_put_raw_byte(console_state.screen, static_cast<unsigned char>(bytes[i]), plain);
  }
}

void console_flush() {
  if (console_state.display == ConsoleDisplay::screen) {
    if (terminal_fits_screen()) {
      make_room(SCREEN_ROOM);
      draw_changes();
    } else {
      console_state.display = ConsoleDisplay::plain;
    }
  }
  write_pending();
}

void console_key_wait() {
  if (console_state.output_redirected || console_state.input_redirected) return;
  console_write_raw(PROMPT, sizeof PROMPT - 1);
  console_flush();
  host_pause();
  host_flush_type_ahead();
  host_read_key();
  console_write_raw("\r\n", 2);
  console_flush();
}

void finish_console() {
  console_flush();
  host_finish_console();
}
