// Standard input and output on the host: redirection, writes that never stop the job, the
// terminal's modes for the run and their restoring, the key read, and the run's signals.

#include "platform/host_console.h"
#include "platform/host_files.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

bool started = false;
bool stdout_redirected = true;
bool stdin_redirected = true;
volatile sig_atomic_t modes_changed = 0;
termios saved_modes{};

constexpr long PAUSE_NANOSECONDS = 100'000'000;
// The bytes of one key (an escape sequence, a UTF-8 character) arrive together; a gap of this
// long ends the key, and a held key is not drained for ever.
constexpr int KEY_GAP_MILLISECONDS = 30;
constexpr int KEY_DRAIN_ROUNDS = 16;

termios run_modes(const termios& modes) {
  termios quiet = modes;
  // ISIG off makes Ctrl-C a key; IXON and IEXTEN off let Ctrl-S, Ctrl-Q and Ctrl-V through too.
  quiet.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
  quiet.c_iflag &= ~tcflag_t(IXON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  return quiet;
}

// Keys typed while echo was off were never shown; they are not handed on to the shell.
void restore_modes() {
  if (!modes_changed) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  modes_changed = 0;
}

extern "C" void end_on_signal(int signal_number) {
  host_drop_new_files();
  restore_modes();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

bool set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr) == 0;
}

// A signal the caller chose to ignore (nohup) stays ignored.
bool catch_unless_ignored(int signal_number) {
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return false;
  if (old.sa_handler == SIG_IGN) return true;
  return set_disposition(signal_number, end_on_signal);
}

// A process in the background would be stopped by changing the modes or reading a key.
bool terminal_in_foreground() {
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

bool wait_readable(int milliseconds) {
  pollfd poll_entry{STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = poll(&poll_entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void drain_key_rest() {
  for (int round = 0; round < KEY_DRAIN_ROUNDS; ++round) {
    if (!wait_readable(KEY_GAP_MILLISECONDS)) return;
    char rest[64];
    const ssize_t got = read(STDIN_FILENO, rest, sizeof rest);
    if (got == 0 || (got < 0 && errno != EINTR)) return;
  }
}

}  // namespace

bool host_start_console() {
  if (started) return true;
  if (!set_disposition(SIGPIPE, SIG_IGN) || !set_disposition(SIGXFSZ, SIG_IGN) ||
      !set_disposition(SIGINT, SIG_IGN)) {
    return false;
  }
  stdout_redirected = isatty(STDOUT_FILENO) == 0;
  stdin_redirected = isatty(STDIN_FILENO) == 0;
  // Caught on every run: a run ended so takes its new files beside the outputs with it.
  if (!catch_unless_ignored(SIGTERM) || !catch_unless_ignored(SIGHUP)) return false;
  // With a pipe or file on either side another program may share the terminal (a pager with
  // modes of its own): the modes and the typed keys are left to it.
  if (!stdin_redirected && !stdout_redirected && terminal_in_foreground() &&
      tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
    const termios quiet = run_modes(saved_modes);
    modes_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) modes_changed = 0;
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
  while (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written > 0) {
      bytes += written;
      length -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd poll_entry{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&poll_entry, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

bool host_terminal_size(int* rows, int* columns) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return false;
  }
  *rows = size.ws_row;
  *columns = size.ws_col;
  return true;
}

void host_pause() {
  timespec left{0, PAUSE_NANOSECONDS};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void host_flush_type_ahead() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

int host_read_key() {
  if (!isatty(STDIN_FILENO) || !terminal_in_foreground()) return -1;
  termios before{};
  const bool set_here = !modes_changed && tcgetattr(STDIN_FILENO, &before) == 0;
  if (set_here) {
    const termios quiet = run_modes(before);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  int key = -1;
  for (;;) {
    unsigned char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
      key = byte;
      drain_key_rest();
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(-1)) continue;
    break;
  }
  if (set_here) tcsetattr(STDIN_FILENO, TCSANOW, &before);
  return key;
}

bool host_terminal_is_dumb() {
  const char* term = getenv("TERM");
  return term == nullptr || *term == '\0' || strcmp(term, "dumb") == 0;
}

bool host_stdout_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

bool host_stderr_apart() {
  if (isatty(STDERR_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return true;
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_rdev != err.st_rdev;
}

bool host_stderr_follows_stdout() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool host_startup_report_ends_line() {
  return false;
}

bool host_no_color_asked() {
  const char* value = getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

void host_finish_console() {
  restore_modes();
}
