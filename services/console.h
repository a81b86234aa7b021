// The console: the item writer behind print statements to the screen, with the fit rule and
// the column, for a redirected standard output and for the screen of a terminal.
#pragma once

#include <cstddef>
#include <string>

#include "services/value_conversions.h"

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int TEXT_ROWS = 24;

// The 80 by 25 screen. column is SCREEN_COLUMNS + 1 once a row is full: the next byte wraps,
// a line end does not add an empty row.
struct ScreenModel {
  unsigned char cell[SCREEN_ROWS][SCREEN_COLUMNS];
  int row = 1;
  int column = 1;
};

enum class ConsoleDisplay : unsigned char {
  redirected,  // standard output is no terminal: bytes with the CR LF rules
  plain,       // a dumb terminal, or one whose contents are unknown or that is too small: glyphs
               // in sequence, rows as lines
  screen,      // a terminal drawn from the screen model
};

// What standard output's bytes are gathered in: reserved once at start-up and written out
// before it would grow, so that printing, the report and the key wait take no memory.
constexpr std::size_t CONSOLE_BUFFER_SIZE = std::size_t{16} * 1024;

struct ConsoleState {
  bool output_redirected = true;
  bool input_redirected = true;
  ConsoleDisplay display = ConsoleDisplay::redirected;
  bool screen_controls = true;  // false for a dumb terminal: it stays plain, never cleared
  int redirected_column = 1;
  ScreenModel screen;   // what the program has drawn
  ScreenModel shown;    // what the terminal shows of it
  std::string pending;  // bytes for standard output, written at console_flush
};

extern ConsoleState console_state;

// Decides once whether standard output and input are redirected; reserves the output buffer.
void start_console();
void reserve_console_output();
bool console_output_redirected();
bool console_input_redirected();

// One print item: the fit rule, then its bytes.
void console_put_item(const Text& item);
void console_line_end();
// Column counted from 1, of the cursor or of the redirected counter.
int console_column();

void clear_screen();
// Bytes that go to standard output unchanged (the failure report); drawn at the cursor on a screen.
void console_write_raw(const char* bytes, std::size_t length);
// Writes out what the console holds; called at the end of every print statement.
void console_flush();

// After a failure report, when a person is watching: the prompt and one key.
void console_key_wait();
// Puts the terminal back as it was; called at every end of a run.
void finish_console();

// The screen model on its own. With plain set, the bytes that show the change in sequence
// are appended to it.
void screen_clear(ScreenModel& screen);
void screen_new_line(ScreenModel& screen, std::string* plain);
// A byte of a print item: the screen controls act, every other byte is drawn.
void screen_put_byte(ScreenModel& screen, unsigned char byte, std::string* plain);
// A byte written unchanged: CR returns, LF feeds, every other byte is drawn.
void screen_put_raw_byte(ScreenModel& screen, unsigned char byte, std::string* plain);
// The UTF-8 form of a byte's code page 437 glyph.
std::string glyph_utf8(unsigned char byte);
// One row (1 to 25) as UTF-8 glyphs, trailing blanks kept.
std::string screen_row_text(const ScreenModel& screen, int row);

// The redirected writer: one byte of an item onto out, moving the column counter.
void redirected_put_byte(int& column, unsigned char byte, std::string& out);
