// Runs of bex60 on a pseudo-terminal whose TERM takes no screen controls (dumb, or no TERM at
// all): every byte that reaches the terminal is compared, and the key wait after a failure
// still happens.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace {

constexpr const char* PROMPT = "Hit any key to return to system";

struct TerminalRun {
  std::string shown;  // every byte the program sent to the terminal
  int status = -1;
};

// Reads the terminal until the program has closed it; false after half a minute of silence.
bool read_until(int master, std::string& shown, const std::string& until) {
  for (;;) {
    if (!until.empty() && shown.find(until) != std::string::npos) return true;
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 30000) != 1) return false;
    char block[4096];
    const ssize_t got = read(master, block, sizeof block);
    // EIO: the last descriptor of the terminal's other side is closed.
    if (got <= 0) return until.empty();
    shown.append(block, static_cast<std::size_t>(got));
  }
}

// Types key until the program takes it: a key typed before the wait has emptied the type-ahead
// is lost, as it should be, so it is typed again once it is gone from the terminal's input, as
// long as the terminal keeps the run's modes (no echo) and the program has not answered. False
// when nothing answers in a minute, or when the program went on before any key was typed.
bool type_until_taken(int master, const std::string& slave, const std::string& key,
                      std::string& shown) {
  const int side = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (side < 0) return false;
  const std::size_t before = shown.size();
  bool answered = false;
  bool typed = false;
  for (int waited = 0; !answered && waited < 60000; waited += 20) {
    int queued = 0;
    termios modes{};
    if (ioctl(side, FIONREAD, &queued) == 0 && queued == 0 && tcgetattr(side, &modes) == 0 &&
        (modes.c_lflag & ECHO) == 0) {
      if (write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size())) break;
      typed = true;
    }
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 20) != 1) continue;
    char block[4096];
    const ssize_t got = read(master, block, sizeof block);
    if (got > 0) shown.append(block, static_cast<std::size_t>(got));
    answered = got <= 0 || shown.size() > before;
  }
  close(side);
  return answered && typed;
}

// bex60 in folder with standard input, output and error on a fresh 80 by 25 pseudo-terminal,
// TERM set to term (or removed); key is typed once the prompt is shown.
TerminalRun run_on_terminal(const std::string& folder, std::optional<std::string> term,
                            const std::string& key = "") {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave = ptsname(master);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "BEX_", 4) != 0) env.push_back(*e);
  }
  if (term) env.push_back("TERM=" + *term);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(90);
    // The program's own bytes, without the terminal's LF to CR LF.
    termios modes{};
    tcgetattr(fd, &modes);
    modes.c_oflag &= ~tcflag_t(OPOST);
    tcsetattr(fd, TCSANOW, &modes);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(91);
    char* argv[] = {const_cast<char*>(BEX60), nullptr};
    execve(BEX60, argv, envp.data());
    _exit(127);
  }
  bool read_all = true;
  if (!key.empty()) {
    read_all = read_until(master, run.shown, PROMPT);
    if (read_all) read_all = type_until_taken(master, slave, key, run.shown);
  }
  if (read_all) read_all = read_until(master, run.shown, "");
  if (!read_all) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  run.status = read_all && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct TermCase {
  const char* label;
  std::optional<std::string> term;
};

const std::vector<TermCase> DUMB_TERMINALS = {
    {"TERM=dumb", "dumb"},
    {"TERM unset", std::nullopt},
    {"TERM empty", ""},
};

class DumbTerminal : public ::testing::Test {
 protected:
  void SetUp() override { root = make_temp_dir(); }
  void TearDown() override { remove_tree(root); }
  std::string root;
};

TEST_F(DumbTerminal, ProgressRowsArePlainLinesWithoutAClear) {
  write_file(root + "/BEX.CFG", crlf_lines({"2", "Uploads", "Games", "", "Heading", "Note", "@X1F",
                                            "@X4E", "@X0B", "@X0E", "@X07"}));
  write_file(root + "/DIR1", "");
  write_file(root + "/DIR2", "");
  for (const TermCase& test : DUMB_TERMINALS) {
    SCOPED_TRACE(test.label);
    const TerminalRun run = run_on_terminal(root, test.term);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown, "Creating & Updating  DIR1.HED\r\nCreating & Updating  DIR2.HED\r\n");
  }
  // Any other terminal is cleared and drawn.
  const TerminalRun drawn = run_on_terminal(root, "xterm");
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.shown.substr(0, 2), "\x1b[");
}

TEST_F(DumbTerminal, TheKeyWaitAfterAFailureStillHappens) {
  for (const TermCase& test : DUMB_TERMINALS) {
    SCOPED_TRACE(test.label);
    const TerminalRun run = run_on_terminal(root, test.term, "x");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.shown,
              exact_report("File not found", false, "0021:0001") + "\r\n" + PROMPT + "\r\n");
  }
}

}  // namespace
