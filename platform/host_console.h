// Standard input and output of the host: the redirection test, writing to standard output,
// the terminal's modes and size, the key read, and the signal set-up of a run.
#pragma once

#include <cstddef>

// Signal dispositions, the state of descriptors 0 and 1, and, when both are the terminal, its
// modes for the run; false when they cannot be set up.
bool host_start_console();
bool host_stdout_redirected();
bool host_stdin_redirected();

// Writes to standard output; a failed write is dropped, never reported.
void host_console_write(const char* bytes, std::size_t length);

// Rows and columns of standard output's terminal; false when it reports none.
bool host_terminal_size(int* rows, int* columns);

// The key wait's parts: a short pause, emptying the type-ahead, and one key read without
// echo (the rest of a key's byte sequence drained with it).
void host_pause();
void host_flush_type_ahead();
// The key's first byte, or -1 when no key can be read (no terminal, end of input).
int host_read_key();

// True when the terminal takes no screen-control sequences: TERM unset, empty or "dumb"; on
// Windows, outside a run (which draws the console itself), a console without escape processing.
bool host_terminal_is_dumb();
// Whether standard output is a terminal, asked at any time without the console's set-up.
bool host_stdout_is_terminal();
// Whether standard error goes elsewhere than the terminal standard output draws on: a file, a
// pipe, the journal, or a terminal while standard output is redirected or on another one.
bool host_stderr_apart();
// Whether standard error lands where standard output does (one terminal, file or pipe, as in
// >>log 2>&1), so that a line on it follows what standard output wrote; false where the host
// cannot tell.
bool host_stderr_follows_stdout();
// Whether a start-up failure's report ends with its line end: on Windows, so that the next
// line of a log does not join it; elsewhere it ends bare.
bool host_startup_report_ends_line();
// True when NO_COLOR is set and not empty: the user asks for output without colour.
bool host_no_color_asked();

// Where the run changed the modes: discards the keys typed during the run and puts the modes
// back; also done on SIGTERM and SIGHUP before they take effect.
void host_finish_console();
