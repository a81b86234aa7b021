// The console: the item writer behind print statements to the screen, with the fit rule and
// the column, for a redirected standard output and for the screen of a terminal.
#pragma once

#include <cstddef>

#include "services/value_conversions.h"

// Decides once whether standard output and input are redirected; reserves the output buffer.
void start_console();

// One print item: the fit rule, then its bytes.
void console_put_item(const Text& item);
void console_line_end();

void clear_screen();
// Bytes that go to standard output unchanged (the failure report); drawn at the cursor on a screen.
void console_write_raw(const char* bytes, std::size_t length);
// Writes out what the console holds; called at the end of every print statement.
void console_flush();

// After a failure report, when a person is watching: the prompt and one key.
void console_key_wait();
// Puts the terminal back as it was; called at every end of a run.
void finish_console();
