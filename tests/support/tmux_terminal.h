// The terminal of the end-to-end tests of both programs: a tmux server of its own in a fresh
// folder, with one session in which a shell script runs the program after filling the screen
// with junk, and what the tests read of it (the screen, the cursor) and do to it (keys).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

constexpr const char* TMUX_MISSING =
    "tmux is missing: these tests need Debian's tmux package (the project's test command "
    "installs it)";

bool tmux_available();

struct TmuxTerminal {
  std::string socket;
  std::string dir;  // the session's working folder; the server's socket lies in it too
  int width = 80;
  int height = 25;
  bool started = false;

  // A terminal of width by height in a fresh folder that holds the file junk, 60 rows of 150
  // '#', for a script to fill the screen with.
  TmuxTerminal(int columns, int rows);
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;
  // Ends the server and removes the folder.
  ~TmuxTerminal();

  std::string path(const std::string& name) const { return dir + "/" + name; }
  // tmux with these arguments for this server; out holds its standard output and error.
  RunResult tmux(std::vector<std::string> args) const;
  // The session "run", in dir: sh -c script, with "$1" the program.
  void start(const std::string& script, const std::string& program);
  bool send_keys(const std::vector<std::string>& keys) const;

  // The rows as they are now, height of them.
  std::vector<std::string> screen() const;
  // Row and column of the cursor, from 1.
  std::pair<int, int> cursor() const;
  bool screen_shows(const std::string& text) const;
  bool screen_is_blank() const;

  // Waits up to ten seconds for the text on the screen, for a blank screen, or for the file.
  bool wait_for_text(const std::string& text) const;
  bool wait_for_blank() const;
  bool wait_for_file(const std::string& name, int milliseconds = 10000) const;
};

void sleep_ms(int milliseconds);
