// Standard input and output on Windows: redirection by the console's own test, bytes that reach
// a redirection unchanged, a console drawn through the console's calls, the key read, Ctrl-C and
// Ctrl-Break ignored, and the console's modes put back at every end.

#include "platform/host_console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD PAUSE_MILLISECONDS = 100;

volatile bool started = false;  // read by the console event handler too
bool stdout_redirected = true;
bool stdin_redirected = true;
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
DWORD saved_input_mode = 0;
volatile LONG input_mode_changed = 0;
volatile LONG waiting_for_key = 0;

// The console as the terminal the run draws on, from the few sequences the console module
// writes (the clear, the cursor moves) and UTF-8 glyphs. A glyph in the last column leaves the
// cursor there until the next glyph, as a terminal does, so that a full row and its line end
// give no empty row and the last row never scrolls the screen.
struct Screen {
  SHORT x = 0;
  SHORT y = 0;
  SHORT top = 0;  // buffer row of the screen's row 1, from the last clear
  bool wrap_pending = false;
  WORD attributes = 0x07;
  std::string partial;  // a sequence or a character cut off at the end of a write
  std::wstring run;     // glyphs waiting to be written from run_x, run_y
  SHORT run_x = 0;
  SHORT run_y = 0;
};

Screen screen;

bool console_info(CONSOLE_SCREEN_BUFFER_INFO* info) {
  return GetConsoleScreenBufferInfo(output, info) != 0;
}

void write_run() {
  if (screen.run.empty()) return;
  DWORD written = 0;
  WriteConsoleOutputCharacterW(output, screen.run.data(), static_cast<DWORD>(screen.run.size()),
                               COORD{screen.run_x, screen.run_y}, &written);
  screen.run.clear();
}

void line_feed(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  write_run();
  if (screen.y + 1 < info.dwSize.Y) {
    ++screen.y;
    return;
  }
  // At the last row of the buffer the whole buffer moves up by one row.
  const SMALL_RECT all{0, 0, static_cast<SHORT>(info.dwSize.X - 1),
                       static_cast<SHORT>(info.dwSize.Y - 1)};
  CHAR_INFO blank;
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = screen.attributes;
  ScrollConsoleScreenBufferW(output, &all, nullptr, COORD{0, -1}, &blank);
  if (screen.top > 0) --screen.top;
}

void put_glyph(wchar_t glyph, const CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (screen.wrap_pending) {
    screen.wrap_pending = false;
    screen.x = 0;
    line_feed(info);
  }
  if (screen.run.empty()) {
    screen.run_x = screen.x;
    screen.run_y = screen.y;
  }
  screen.run += glyph;
  if (screen.x + 1 < info.dwSize.X) {
    ++screen.x;
  } else {
    screen.wrap_pending = true;
  }
}

void clear_window(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  write_run();
  screen.top = info.srWindow.Top;
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(rows);
  DWORD done = 0;
  FillConsoleOutputCharacterW(output, L' ', cells, COORD{0, screen.top}, &done);
  FillConsoleOutputAttribute(output, screen.attributes, cells, COORD{0, screen.top}, &done);
  screen.x = 0;
  screen.y = screen.top;
  screen.wrap_pending = false;
}

void move_cursor(int row, int column, const CONSOLE_SCREEN_BUFFER_INFO& info) {
  write_run();
  const int y = screen.top + (row < 1 ? 1 : row) - 1;
  const int x = (column < 1 ? 1 : column) - 1;
  screen.y = static_cast<SHORT>(y < info.dwSize.Y ? y : info.dwSize.Y - 1);
  screen.x = static_cast<SHORT>(x < info.dwSize.X ? x : info.dwSize.X - 1);
  screen.wrap_pending = false;
}

// ESC [ parameters and a final letter: "H" (cursor to row;column), "2J" (clear), "m" (the
// normal colours, which the console's own stay). The number of bytes used, 0 when cut off.
std::size_t take_sequence(const std::string& bytes, std::size_t at,
                          const CONSOLE_SCREEN_BUFFER_INFO& info) {
  std::size_t i = at + 1;
  if (i == bytes.size()) return 0;
  if (bytes[i] != '[') return 1;
  int parameters[2] = {0, 0};
  int count = 0;
  for (++i; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 2) parameters[count - 1] = parameters[count - 1] * 10 + (c - '0');
    } else if (c == ';') {
      ++count;
    } else {
      if (c == 'H') move_cursor(parameters[0], parameters[1], info);
      if (c == 'J' && parameters[0] == 2) clear_window(info);
      return i + 1 - at;
    }
  }
  return 0;
}

// One UTF-8 character as UTF-16; the number of bytes used, 0 when cut off.
std::size_t take_character(const std::string& bytes, std::size_t at, wchar_t* glyph) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 1;
  unsigned code = lead;
  if (lead >= 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    code = lead & 0x1F;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
  }
  *glyph = static_cast<wchar_t>(code);
  return length;
}

void draw(const char* bytes, std::size_t length) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console_info(&info)) return;
  // Someone else moved the cursor (a pause, another program): the run goes on from there.
  if (info.dwCursorPosition.X != screen.x || info.dwCursorPosition.Y != screen.y) {
    screen.x = info.dwCursorPosition.X;
    screen.y = info.dwCursorPosition.Y;
    screen.wrap_pending = false;
  }
  std::string text = screen.partial;
  text.append(bytes, length);
  screen.partial.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::size_t used = 1;
    if (c == '\x1b') {
      used = take_sequence(text, i, info);
    } else if (c == '\r') {
      write_run();
      screen.x = 0;
      screen.wrap_pending = false;
    } else if (c == '\n') {
      screen.wrap_pending = false;
      line_feed(info);
    } else {
      wchar_t glyph = L' ';
      used = take_character(text, i, &glyph);
      if (used > 0) put_glyph(glyph, info);
    }
    if (used == 0) {
      screen.partial = text.substr(i);
      break;
    }
    i += used;
  }
  write_run();
  SetConsoleCursorPosition(output, COORD{screen.x, screen.y});
}

void restore_modes() {
  if (InterlockedExchange(&input_mode_changed, 0) == 0) return;
  // Keys typed during the run were never shown; they are not handed on to the shell.
  FlushConsoleInputBuffer(input);
  SetConsoleMode(input, saved_input_mode);
}

UINT saved_output_code_page = 0;
DWORD saved_output_mode = 0;
volatile LONG output_console_set = 0;
bool handler_set = false;
bool console_takes_escapes = false;

void restore_output_console() {
  if (InterlockedExchange(&output_console_set, 0) == 0) return;
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_output_mode);
  SetConsoleOutputCP(saved_output_code_page);
}

// Ctrl-C and Ctrl-Break do not stop a run (before it, in the wait for the lock, and in --check
// and --show they do); a console closed under the program gets its modes back. Where the
// console gives Ctrl-C as this event rather than as a key (wine's does), it is the key that
// ends the wait for one.
BOOL WINAPI on_console_event(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && !started) {
    restore_output_console();
    return FALSE;
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (waiting_for_key != 0) {
      INPUT_RECORD key{};
      key.EventType = KEY_EVENT;
      key.Event.KeyEvent.bKeyDown = TRUE;
      key.Event.KeyEvent.wRepeatCount = 1;
      key.Event.KeyEvent.wVirtualKeyCode = 'C';
      key.Event.KeyEvent.uChar.UnicodeChar = 0x03;
      key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
      DWORD written = 0;
      WriteConsoleInputW(input, &key, 1, &written);
    }
    return TRUE;
  }
  restore_modes();
  restore_output_console();
  return FALSE;
}

// The C run-time turns LF into CR LF on its standard streams unless told otherwise, and --help,
// --check and --show print through them: they take bytes as they are from the start on. On a
// console, what they print (UTF-8, and the colours of --show) is shown as on a Linux terminal,
// where the console can (Windows 10 on), until the program ends.
[[maybe_unused]] const bool streams_set = [] {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetConsoleMode(out, &saved_output_mode)) {
    saved_output_code_page = GetConsoleOutputCP();
    output_console_set = 1;
    SetConsoleOutputCP(CP_UTF8);
    // A console before Windows 10 refuses the escape processing, and then keeps its mode.
    DWORD mode = 0;
    console_takes_escapes = SetConsoleMode(out, saved_output_mode | ENABLE_PROCESSED_OUTPUT |
                                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 &&
                            GetConsoleMode(out, &mode) != 0 &&
                            (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    std::atexit(restore_output_console);
    handler_set = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  }
  return true;
}();

// The modes of a run: no line editing, no echo, and Ctrl-C a key like any other.
DWORD run_mode(DWORD mode) {
  return (mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT}) |
         ENABLE_EXTENDED_FLAGS;
}

bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool host_start_console() {
  if (started) return true;
  if (!handler_set && !SetConsoleCtrlHandler(on_console_event, TRUE)) return false;
  handler_set = true;
  input = GetStdHandle(STD_INPUT_HANDLE);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  stdout_redirected = output == nullptr || !GetConsoleMode(output, &mode);
  stdin_redirected = input == nullptr || !GetConsoleMode(input, &saved_input_mode);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!stdout_redirected && console_info(&info)) {
    screen.attributes = info.wAttributes;
    screen.x = info.dwCursorPosition.X;
    screen.y = info.dwCursorPosition.Y;
    screen.top = info.srWindow.Top;
  }
  // With a redirection on either side another program may share the console: its modes and
  // the typed keys are left to it.
  if (!stdin_redirected && !stdout_redirected) {
    input_mode_changed = 1;
    if (!SetConsoleMode(input, run_mode(saved_input_mode))) input_mode_changed = 0;
  }
  started = true;
  return true;
}

bool host_stdout_redirected() {
  return stdout_redirected;
}
bool host_stdin_redirected() {
  return stdin_redirected;
}

void host_console_write(const char* bytes, std::size_t length) {
  if (!stdout_redirected && started) {
    draw(bytes, length);
    return;
  }
  const HANDLE out = started ? output : GetStdHandle(STD_OUTPUT_HANDLE);
  while (length > 0) {
    DWORD written = 0;
    const DWORD asked = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    if (!WriteFile(out, bytes, asked, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

bool host_terminal_size(int* rows, int* columns) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (stdout_redirected || !console_info(&info)) return false;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  return *rows > 0 && *columns > 0;
}

void host_pause() {
  Sleep(PAUSE_MILLISECONDS);
}

void host_flush_type_ahead() {
  if (!stdin_redirected) FlushConsoleInputBuffer(input);
}

int host_read_key() {
  if (stdin_redirected) return -1;
  DWORD before = 0;
  const bool set_here = input_mode_changed == 0 && GetConsoleMode(input, &before);
  if (set_here) SetConsoleMode(input, run_mode(before));
  int key = -1;
  InterlockedExchange(&waiting_for_key, 1);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0) break;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (!event.bKeyDown || is_modifier(event.wVirtualKeyCode)) continue;
    key = event.uChar.UnicodeChar != 0 ? (event.uChar.UnicodeChar & 0xFF) : event.wVirtualKeyCode;
    break;
  }
  InterlockedExchange(&waiting_for_key, 0);
  if (set_here) SetConsoleMode(input, before);
  return key;
}

// A run draws the console itself and takes its own sequences, whatever TERM says. Outside a run
// (--show) the sequences reach the console, which takes them only with its escape processing.
bool host_terminal_is_dumb() {
  return !started && !console_takes_escapes;
}

bool host_stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// A process has one console: standard error is apart unless both are on it.
bool host_stderr_apart() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0 ||
         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) == 0;
}

// Told for the console alone; every report ends its line here anyway.
bool host_stderr_follows_stdout() {
  return !host_stderr_apart();
}

bool host_startup_report_ends_line() {
  return true;
}

bool host_no_color_asked() {
  wchar_t value[2];
  return GetEnvironmentVariableW(L"NO_COLOR", value, 2) > 0;
}

void host_finish_console() {
  restore_modes();
}
