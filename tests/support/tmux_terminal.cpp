// The tests' tmux terminal: its server, its session and the reading of its screen.

#include "tests/support/tmux_terminal.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Each call here runs one tmux command and reads its output; nothing stays attached to the
// session. The constructor writes the folder's files, start creates the session and thereby the
// server, and later calls reach it through the same socket name and folder. Waiting is polling: a
// condition that reads the screen or looks for a file is repeated until it holds or time runs out.
constexpr int WAIT_STEP_MILLISECONDS = 50;
constexpr int WAIT_MILLISECONDS = 10000;

template <typename Condition>
bool wait_until(Condition condition, int milliseconds = WAIT_MILLISECONDS) {
  // Only the sleeps are counted, 10000 / 50 = 200 of them by default, so the time the condition
  // itself takes comes on top. The check after the loop covers the last sleep.
  for (int waited = 0; waited < milliseconds; waited += WAIT_STEP_MILLISECONDS) {
    if (condition()) return true;
    sleep_ms(WAIT_STEP_MILLISECONDS);
  }
  return condition();
}

}  // namespace

void sleep_ms(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool tmux_available() {
  RunOptions options = with_args({"-V"});
  options.fixed_date = false;
  return run_program("tmux", "/", options).exit_code == 0;
}

TmuxTerminal::TmuxTerminal(int columns, int rows) : width(columns), height(rows) {
  static int sessions = 0;
  // The process id keeps test processes apart, the counter the terminals within one process.
  socket = "bex-term-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  dir = make_temp_dir();
  // Without a status line the session gets the full height. The pane outlives its script, so the
  // final screen can still be read, and the empty format keeps tmux's own notice off it.
  write_file(path("tmux.conf"),
             "set -g status off\n"
             "set -g remain-on-exit on\n"
             "set -g remain-on-exit-format ''\n");
  std::string junk;
  for (int i = 0; i < 60; ++i) junk += std::string(150, '#') + "\n";
  write_file(path("junk"), junk);
}

TmuxTerminal::~TmuxTerminal() {
  // The server goes first, as its socket lies in the folder.
  if (started) tmux({"kill-server"});
  remove_tree(dir);
}

RunResult TmuxTerminal::tmux(std::vector<std::string> args) const {
  RunOptions options;
  options.args = {"-u", "-L", socket, "-f", path("tmux.conf")};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = {"TMUX_TMPDIR=" + dir};
  options.fixed_date = false;
  options.merge_stderr = true;
  return run_program("tmux", dir, options);
}

void TmuxTerminal::start(const std::string& script, const std::string& program) {
  // After the script, sh takes the next word as $0, so the program becomes $1. A failed assertion
  // returns before started is set.
  const RunResult run =
      tmux({"new-session", "-d", "-s", "run", "-x", std::to_string(width), "-y",
            std::to_string(height), "-c", dir, "sh", "-c", script, "sh", program});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  started = true;
}

bool TmuxTerminal::send_keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "run"};
  args.insert(args.end(), keys.begin(), keys.end());
  return tmux(args).exit_code == 0;
}

std::vector<std::string> TmuxTerminal::screen() const {
  const std::string out = tmux({"capture-pane", "-p", "-t", "run"}).out;
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(out.substr(start, end - start));
  }
  // Exactly height rows, with missing ones added as empty strings.
  rows.resize(static_cast<std::size_t>(height));
  return rows;
}

std::pair<int, int> TmuxTerminal::cursor() const {
  const RunResult shown = tmux({"display-message", "-p", "-t", "run", "#{cursor_y} #{cursor_x}"});
  int y = -1;
  int x = -1;
  std::sscanf(shown.out.c_str(), "%d %d", &y, &x);
  // tmux counts from 0: "3 31" gives {4, 32}, and unreadable output gives {0, 0}.
  return {y + 1, x + 1};
}

bool TmuxTerminal::screen_shows(const std::string& text) const {
  // Text that wraps onto a second row is not found.
  for (const std::string& row : screen()) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

bool TmuxTerminal::screen_is_blank() const {
  return screen() == std::vector<std::string>(static_cast<std::size_t>(height));
}

bool TmuxTerminal::wait_for_text(const std::string& text) const {
  return wait_until([&] { return screen_shows(text); });
}

bool TmuxTerminal::wait_for_blank() const {
  return wait_until([&] { return screen_is_blank(); });
}

bool TmuxTerminal::wait_for_file(const std::string& name, int milliseconds) const {
  return wait_until([&] { return file_exists(path(name)); }, milliseconds);
}
