// Runs of bex60 in a real terminal (a detached tmux session): the cleared screen, progress rows,
// scrolling, the failure screen with its key wait, Ctrl-C and SIGTERM during a run, the keys
// typed during a run, a pipe on standard output, and a run waiting for another's lock, which
// says so and which its keys still stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/tmux_terminal.h"

namespace {

const std::string PROGRESS = "Creating & Updating  ";
// Listing prefixes that make header file names of 59 (DIR1 to DIR9), 60 (DIR10 on) and 100 bytes.
const std::string PREFIX_51 = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFF\\";
const std::string PREFIX_92 =
    "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\"
    "ABCDEFGH\\Z\\";

// The terminal of a test, with the writer of a listing pipe that a run waits on.
struct Terminal : TmuxTerminal {
  using TmuxTerminal::TmuxTerminal;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (listing_writer >= 0) close(listing_writer);
  }
  int listing_writer = -1;  // holds a listing pipe open for writing, so that a run waits on it
};

// How the script runs the program ("$1"): straight on the terminal, or with standard output
// into a pipe whose reader keeps the terminal's keys from stopping it.
constexpr const char* ON_TERMINAL = "BEX_DRIVE_C=\"$PWD\" \"$1\"; echo $? > status";
constexpr const char* INTO_PIPE =
    "mkfifo out.pipe; cat out.pipe > piped & "
    "BEX_DRIVE_C=\"$PWD\" \"$1\" > out.pipe; echo $? > status; wait";

// The script keeps the shell through Ctrl-C and Ctrl-\ (the keys' signals reach the whole
// group), records the modes around the run, and then reads what was left of the keys typed
// during it.
void start_program(Terminal& terminal, const char* run = ON_TERMINAL) {
  const std::string script = std::string("trap : INT QUIT; ulimit -c 0; cat junk; ") +
                             "stty -g > modes.before; " + run +
                             "; stty -g > modes.after; stty -icanon min 0 time 3; "
                             "dd bs=256 count=1 of=typed 2>/dev/null; touch done";
  ASSERT_NO_FATAL_FAILURE(terminal.start(script, BEX60));
}

// The exit status the script recorded, or "" when the program has not ended in ten seconds.
std::string wait_for_status(const Terminal& terminal) {
  return terminal.wait_for_file("done") ? read_file(terminal.path("status")) : "";
}

// The keys typed during the run that were left for the shell.
std::string keys_left(const Terminal& terminal) {
  return read_file(terminal.path("typed"));
}

void expect_modes_put_back(const Terminal& terminal) {
  const std::string before = read_file(terminal.path("modes.before"));
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(read_file(terminal.path("modes.after")), before);
}

std::vector<std::string> padded(std::vector<std::string> rows, int height) {
  rows.resize(static_cast<std::size_t>(height));
  return rows;
}

std::string host_path(const Terminal& terminal, std::string prefix) {
  for (char& c : prefix) {
    if (c == '\\') c = '/';
  }
  return terminal.path(prefix);
}

// A configuration of n directories whose listing files lie under prefix and are empty.
void write_collection(const Terminal& terminal, int n, const std::string& prefix) {
  std::vector<std::string> lines = {std::to_string(n)};
  for (int d = 1; d <= n; ++d) lines.push_back("Title " + std::to_string(d));
  lines.insert(lines.end(), {prefix, "Heading", "Note", "@X1F", "@X4E", "@X0B", "@X0E", "@X07"});
  write_file(terminal.path("BEX.CFG"), crlf_lines(lines));
  std::filesystem::create_directories(host_path(terminal, prefix));
  for (int d = 1; d <= n; ++d) {
    write_file(host_path(terminal, prefix) + "DIR" + std::to_string(d), "");
  }
}

// The bex60 process running in the terminal's folder.
pid_t find_program(const Terminal& terminal) {
  const std::string program = std::filesystem::canonical(BEX60).string();
  const std::string folder = std::filesystem::canonical(terminal.dir).string();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored).string() == program &&
        std::filesystem::read_symlink(entry.path() / "cwd", ignored).string() == folder) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return -1;
}

struct Size {
  int width, height;
};

void PrintTo(const Size& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}

class ProgressRows : public ::testing::TestWithParam<Size> {};

// 59-byte names fill their row exactly, 60-byte names start the next row, and the 31 rows
// scroll the text area; the terminal shows the model whatever its size.
TEST_P(ProgressRows, FitWrapAndScrollMatchTheScreenModel) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(GetParam().width, GetParam().height);
  write_collection(terminal, 20, PREFIX_51);
  ASSERT_NO_FATAL_FAILURE(start_program(terminal));
  ASSERT_EQ(wait_for_status(terminal), "0\n");

  std::vector<std::string> rows;
  for (int d = 1; d <= 9; ++d)
    rows.push_back(PROGRESS + PREFIX_51 + "DIR" + std::to_string(d) + ".HED");
  for (int d = 10; d <= 20; ++d) {
    rows.push_back("Creating & Updating");
    rows.push_back(PREFIX_51 + "DIR" + std::to_string(d) + ".HED");
  }
  ASSERT_EQ(rows.size(), 31u);
  ASSERT_EQ(rows[0].size(), 80u);
  const std::vector<std::string> text_area(rows.end() - 23, rows.end());
  EXPECT_EQ(terminal.screen(), padded(text_area, terminal.height));
  EXPECT_EQ(terminal.cursor(), std::make_pair(24, 1));
  expect_modes_put_back(terminal);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProgressRows,
                         ::testing::Values(Size{80, 25}, Size{80, 24}, Size{120, 40}),
                         [](const ::testing::TestParamInfo<Size>& size_info) {
                           return std::to_string(size_info.param.width) + "x" +
                                  std::to_string(size_info.param.height);
                         });

TEST(Terminal, ClearedScreenAndAHundredByteNameWrappingAtColumn80) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(120, 40);
  write_collection(terminal, 1, PREFIX_92);
  ASSERT_NO_FATAL_FAILURE(start_program(terminal));
  ASSERT_EQ(wait_for_status(terminal), "0\n");
  const std::string name = PREFIX_92 + "DIR1.HED";
  ASSERT_EQ(name.size(), 100u);
  EXPECT_EQ(terminal.screen(),
            padded({"Creating & Updating", name.substr(0, 80), name.substr(80)}, 40));
  EXPECT_EQ(terminal.cursor(), std::make_pair(4, 1));
}

TEST(Terminal, TooSmallATerminalGetsTheBytesInSequence) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(60, 20);
  write_collection(terminal, 2, PREFIX_51);
  ASSERT_NO_FATAL_FAILURE(start_program(terminal));
  ASSERT_EQ(wait_for_status(terminal), "0\n");
  const std::string line1 = PROGRESS + PREFIX_51 + "DIR1.HED";
  const std::string line2 = PROGRESS + PREFIX_51 + "DIR2.HED";
  EXPECT_EQ(
      terminal.screen(),
      padded({line1.substr(0, 60), line1.substr(60), line2.substr(0, 60), line2.substr(60)}, 20));
}

class FailureScreen : public ::testing::TestWithParam<const char*> {};

// The system's example: no BEX.CFG, the report on row 2, the prompt on row 4, and after the
// key the cursor at the start of row 5.
TEST_P(FailureScreen, ReportPromptAndKeyWait) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  ASSERT_NO_FATAL_FAILURE(start_program(terminal));
  ASSERT_TRUE(terminal.wait_for_text("Hit any key to return to system"));

  const std::vector<std::string> rows = terminal.screen();
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(std::regex_match(
      rows[1], std::regex("File not found in module BEX60    at address [0-9A-F]{4}:[0-9A-F]{4}")))
      << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "Hit any key to return to system");
  // Standard error is this terminal too: no line of its own.
  for (std::size_t r = 4; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << "row " << r + 1;
  EXPECT_EQ(terminal.cursor(), std::make_pair(4, 32));

  // The lock on the folder is let go before the wait: a nightly run is not held up.
  RunOptions options;
  options.prefix = {"timeout", "10"};
  options.fixed_date = false;
  const RunResult other = run_program(BEX60, terminal.dir, options);
  EXPECT_EQ(other.exit_code, 1) << "a second run waited for the first's key";
  EXPECT_TRUE(is_report(other.out, "File not found", false)) << other.out;

  // It waits for a key, however long.
  sleep_ms(600);
  EXPECT_FALSE(file_exists(terminal.path("status")));
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", GetParam()}).exit_code, 0);
  ASSERT_EQ(wait_for_status(terminal), "1\n");
  EXPECT_EQ(terminal.screen(), rows);
  EXPECT_EQ(terminal.cursor(), std::make_pair(5, 1));
  expect_modes_put_back(terminal);
  EXPECT_EQ(keys_left(terminal), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, FailureScreen, ::testing::Values("Up", "C-c"),
                         [](const ::testing::TestParamInfo<const char*>& key_info) {
                           return std::string(key_info.param[0] == 'U' ? "ArrowKey" : "CtrlC");
                         });

// A listing file that is a named pipe with a writer that writes nothing yet: a run waits on it
// (a pipe without a writer is refused at once).
void hold_listing(Terminal& terminal) {
  ASSERT_EQ(mkfifo(terminal.path("DIR1").c_str(), 0644), 0);
  terminal.listing_writer = open(terminal.path("DIR1").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(terminal.listing_writer, 0);
}

// Writes a comment line into the held listing and waits until a run has read it.
void listing_taken(const Terminal& terminal) {
  ASSERT_TRUE(taken_from_pipe(terminal.listing_writer, "%\r\n"))
      << "nothing reads the listing pipe";
}

// A run that waits on a listing file that is a named pipe.
void start_waiting_run(Terminal& terminal, const char* run = ON_TERMINAL) {
  write_file(terminal.path("BEX.CFG"), crlf_lines({"1", "Uploads"}));
  ASSERT_NO_FATAL_FAILURE(hold_listing(terminal));
  ASSERT_NO_FATAL_FAILURE(start_program(terminal, run));
  for (int i = 0; i < 200 && find_program(terminal) < 0; ++i) sleep_ms(50);
  ASSERT_GT(find_program(terminal), 0);
  // The junk is written before the program starts, so a blank screen after that is the clear.
  if (run == ON_TERMINAL) {
    ASSERT_TRUE(terminal.wait_for_blank()) << "the screen was never cleared";
  }
  sleep_ms(300);
}

// Lets a run waiting on its listing pipe go on with a listing of no entry.
void end_listing(Terminal& terminal) {
  ASSERT_NO_FATAL_FAILURE(listing_taken(terminal));
  close(terminal.listing_writer);
  terminal.listing_writer = -1;
}

std::string pane_modes(const Terminal& terminal) {
  const RunResult tty = terminal.tmux({"display-message", "-p", "-t", "run", "#{pane_tty}"});
  const std::string path = tty.out.substr(0, tty.out.find('\n'));
  RunOptions options = with_args({"-g", "-F", path});
  options.fixed_date = false;
  return run_program("stty", terminal.dir, options).out;
}

TEST(Terminal, CtrlCDuringARunIsIgnored) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  ASSERT_NO_FATAL_FAILURE(start_waiting_run(terminal));
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", "C-c", "x", "C-c"}).exit_code, 0);
  sleep_ms(500);
  EXPECT_FALSE(file_exists(terminal.path("status"))) << "the run was stopped";
  EXPECT_TRUE(terminal.screen_is_blank()) << "typed keys reached the screen";

  // The run still waits on the pipe; an empty listing lets it finish.
  ASSERT_NO_FATAL_FAILURE(end_listing(terminal));
  ASSERT_EQ(wait_for_status(terminal), "0\n");
  EXPECT_EQ(terminal.screen(), padded({"Creating & Updating  DIR1.HED"}, 25));
  EXPECT_TRUE(file_exists(terminal.path("DIR1.HED")));
  expect_modes_put_back(terminal);
  EXPECT_EQ(keys_left(terminal), "") << "keys typed during the run were left for the shell";
}

TEST(Terminal, TermSignalPutsTheTerminalModesBack) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  ASSERT_NO_FATAL_FAILURE(start_waiting_run(terminal));
  const pid_t program = find_program(terminal);
  ASSERT_GT(program, 0);
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", "echo lost", "Enter"}).exit_code, 0);
  sleep_ms(300);
  ASSERT_EQ(kill(program, SIGTERM), 0);
  ASSERT_EQ(wait_for_status(terminal), std::to_string(128 + SIGTERM) + "\n");
  expect_modes_put_back(terminal);
  EXPECT_EQ(keys_left(terminal), "") << "keys typed during the run were left for the shell";
}

// bex60 | less: the pager owns the terminal's modes and keys. The run leaves the modes as they
// were, typed keys are echoed and kept for whoever reads next, and Ctrl-C is still ignored.
TEST(Terminal, APipeOnStandardOutputLeavesTheTerminalAndItsKeysAlone) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  ASSERT_NO_FATAL_FAILURE(start_waiting_run(terminal, INTO_PIPE));
  EXPECT_EQ(pane_modes(terminal), read_file(terminal.path("modes.before")));
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", "C-c"}).exit_code, 0);
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", "echo kept", "Enter"}).exit_code, 0);
  EXPECT_TRUE(terminal.wait_for_text("echo kept")) << "the typed keys were not echoed";
  EXPECT_TRUE(terminal.screen_shows(std::string(80, '#'))) << "the screen was cleared";
  EXPECT_GT(find_program(terminal), 0) << "Ctrl-C stopped the run";

  ASSERT_NO_FATAL_FAILURE(end_listing(terminal));
  ASSERT_EQ(wait_for_status(terminal), "0\n");
  EXPECT_EQ(read_file(terminal.path("piped")), "Creating & Updating  DIR1.HED\r\n");
  expect_modes_put_back(terminal);
  EXPECT_EQ(keys_left(terminal), "echo kept\n");
}

TEST(Terminal, CtrlBackslashEndsARunIntoAPipe) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  ASSERT_NO_FATAL_FAILURE(start_waiting_run(terminal, INTO_PIPE));
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", "C-\\"}).exit_code, 0);
  ASSERT_EQ(wait_for_status(terminal), std::to_string(128 + SIGQUIT) + "\n");
  expect_modes_put_back(terminal);
}

// With standard output into a pipe the report goes there, and the terminal, where standard error
// stays, gets the one line that names the file. (On the terminal alone it gets no such line: the
// failure screen above holds every row.)
TEST(Terminal, AFailureIntoAPipeIsNamedOnTheTerminal) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  ASSERT_NO_FATAL_FAILURE(start_program(terminal, INTO_PIPE));
  ASSERT_EQ(wait_for_status(terminal), "1\n");
  EXPECT_TRUE(is_report(read_file(terminal.path("piped")), "File not found", false));
  const std::vector<std::string> rows = terminal.screen();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "bex60: BEX.CFG: File not found"), 1);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const std::string& row) { return row.find("bex60") != row.npos; }),
            1);
}

// A drive setting that names no folder is said on the terminal too, on a row of its own below
// the start-up report.
TEST(Terminal, ABadDriveSettingIsNamedBelowTheStartUpReport) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(200, 25);
  ASSERT_NO_FATAL_FAILURE(start_program(
      terminal, "BEX_DRIVE_C=\"$PWD\" BEX_DRIVE_D=/MISSING \"$1\"; echo $? > status"));
  ASSERT_EQ(wait_for_status(terminal), "1\n");
  const std::vector<std::string> rows = terminal.screen();
  const auto report = std::find(rows.begin(), rows.end(), "Error during runtime initialization");
  ASSERT_NE(report, rows.end());
  ASSERT_NE(report + 1, rows.end());
  EXPECT_EQ(*(report + 1),
            "bex60: BEX_DRIVE_D: /MISSING does not exist; create that folder, or set BEX_DRIVE_D "
            "to the folder that drive D: stands for");
}

// A second run waits for the first one's lock on the folder before it clears its screen, and
// then does its whole run.
TEST(Terminal, ARunWaitsForAnothersLockBeforeClearingTheScreen) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  write_file(terminal.path("BEX.CFG"), crlf_lines({"1", "Uploads"}));
  ASSERT_EQ(mkfifo(terminal.path("DIR1").c_str(), 0644), 0);
  HeldRuns runs(terminal.path("DIR1"));
  ASSERT_TRUE(runs.holding());
  RunOptions options;
  options.fixed_date = false;
  runs.start(BEX60, terminal.dir, options);
  ASSERT_TRUE(runs.taken("%\r\n")) << "the first run never read its listing";

  ASSERT_NO_FATAL_FAILURE(start_program(terminal));
  ASSERT_TRUE(terminal.wait_for_text(std::string(80, '#')));
  sleep_ms(500);
  EXPECT_TRUE(terminal.screen_shows(std::string(80, '#'))) << "cleared while the first ran";
  // The second run finds a regular listing of no entry in the pipe's place.
  write_file(terminal.path("DIR1.NEW"), "%\r\n");
  ASSERT_EQ(rename(terminal.path("DIR1.NEW").c_str(), terminal.path("DIR1").c_str()), 0);
  runs.let_go();
  const RunResult& first = runs.result(0);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, "Creating & Updating  DIR1.HED\r\n");

  // Its screen, cleared once it had the lock, shows its one progress line.
  ASSERT_EQ(wait_for_status(terminal), "0\n");
  EXPECT_EQ(terminal.screen(), padded({"Creating & Updating  DIR1.HED"}, 25));
  expect_modes_put_back(terminal);
}

// The lock on the folder, held by the test as another run would hold it.
struct HeldLock {
  int fd = -1;
  bool take(const std::string& folder) {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) let_go();
    return fd >= 0;
  }
  void let_go() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~HeldLock() { let_go(); }
};

const std::string WAIT_LINE = "bex60: waiting for another run in this folder to end";

// A run behind a held lock: its line on the screen as it stands, the modes still the shell's.
void start_run_behind_lock(Terminal& terminal, HeldLock& lock) {
  write_file(terminal.path("BEX.CFG"), crlf_lines({"1", "Uploads"}));
  write_file(terminal.path("DIR1"), "");
  ASSERT_TRUE(lock.take(terminal.dir));
  ASSERT_NO_FATAL_FAILURE(start_program(terminal));
  ASSERT_TRUE(terminal.wait_for_text(WAIT_LINE)) << "the run never said why it waits";
  sleep_ms(300);
  // One line after the junk, which stays: the screen is not cleared yet.
  const std::vector<std::string> rows = terminal.screen();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), WAIT_LINE), 1);
  EXPECT_TRUE(terminal.screen_shows(std::string(80, '#')));
  EXPECT_EQ(pane_modes(terminal), read_file(terminal.path("modes.before")));
  EXPECT_FALSE(file_exists(terminal.path("status")));
}

struct StopKey {
  const char* keys;
  int signal_number;
};

void PrintTo(const StopKey& key, std::ostream* out) {
  *out << key.keys;
}

class KeyBehindLock : public ::testing::TestWithParam<StopKey> {};

// Ctrl-C and Ctrl-\ end a run that waits for the lock, before it has changed anything.
TEST_P(KeyBehindLock, EndsTheWaitingRunWithNothingChanged) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  HeldLock lock;
  ASSERT_NO_FATAL_FAILURE(start_run_behind_lock(terminal, lock));
  ASSERT_EQ(terminal.tmux({"send-keys", "-t", "run", GetParam().keys}).exit_code, 0);
  ASSERT_EQ(wait_for_status(terminal), std::to_string(128 + GetParam().signal_number) + "\n");
  expect_modes_put_back(terminal);
  EXPECT_FALSE(file_exists(terminal.path("COUNT")));
  EXPECT_FALSE(file_exists(terminal.path("DIR1.HED")));
  EXPECT_TRUE(terminal.screen_shows(WAIT_LINE)) << "the screen was cleared";
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyBehindLock,
                         ::testing::Values(StopKey{"C-c", SIGINT}, StopKey{"C-\\", SIGQUIT}),
                         [](const ::testing::TestParamInfo<StopKey>& key_info) {
                           return std::string(
                               key_info.param.signal_number == SIGINT ? "CtrlC" : "CtrlBackslash");
                         });

// Let go, the lock is the waiting run's: it clears its screen and does its whole run.
TEST(Terminal, ARunBehindAHeldLockGoesOnWhenItIsLetGo) {
  ASSERT_TRUE(tmux_available()) << TMUX_MISSING;
  Terminal terminal(80, 25);
  HeldLock lock;
  ASSERT_NO_FATAL_FAILURE(start_run_behind_lock(terminal, lock));
  lock.let_go();
  ASSERT_EQ(wait_for_status(terminal), "0\n");
  EXPECT_EQ(terminal.screen(), padded({"Creating & Updating  DIR1.HED"}, 25));
  EXPECT_TRUE(file_exists(terminal.path("DIR1.HED")));
  expect_modes_put_back(terminal);
}

}  // namespace
