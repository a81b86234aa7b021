// The console's state and its screen model, for the console and its unit test alone.
#pragma once

#include <string>

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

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

void reserve_console_output();
// Column counted from 1, of the cursor or of the redirected counter.
int console_column();

// The screen model on its own: every cell blank, the cursor at row 1, column 1.
void screen_clear(ScreenModel& screen);
// One row (1 to 25) as UTF-8 glyphs, trailing blanks kept.
std::string screen_row_text(const ScreenModel& screen, int row);
