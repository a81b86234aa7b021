// Tests of the host console in child processes on pipes and pseudo-terminals: redirection,
// writes that survive a closed reader, the run's terminal modes, signals and the key read.

#include "platform/host_console.h"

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
#include <string>
#include <vector>

namespace {

// The test's side of a pseudo-terminal, with the path by which the child opens the other side. A
// master of -1 means none is open, and the tests check for it before they fork.
struct Pty {
  int master = -1;
  std::string slave;
};

Pty open_pty() {
  Pty pty;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test program.
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return Pty{};
  pty.slave = ptsname(pty.master);
  return pty;
}

void close_pty(Pty& pty) {
  if (pty.master >= 0) close(pty.master);
  pty.master = -1;
}

// In a child: a new session whose controlling terminal is the pty, on descriptors 0 and 1.
void attach_to_pty(const Pty& pty) {
  close(pty.master);
  // The order matters: a session leader without a controlling terminal gets one from the first
  // terminal it opens without O_NOCTTY. That also puts the child in the foreground, without which
  // host_start_console leaves the modes alone and host_read_key returns -1.
  setsid();
  const int fd = open(pty.slave.c_str(), O_RDWR);
  // The helpers and children end with codes of their own (90 to 92 here, in send_byte and in
  // put_side, 98 and 99 in the tests), so a failed status tells which step broke.
  if (fd < 0) _exit(90);
  dup2(fd, 0);
  dup2(fd, 1);
  // When open returned 0 or 1, the descriptor is itself one of the two wanted and must stay open.
  if (fd > 1) close(fd);
}

// Opens the terminal anew for each look, so it works whatever the child has done with its own
// descriptors. When the open fails the modes come back zeroed.
termios slave_modes(const Pty& pty) {
  termios modes{};
  const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    tcgetattr(fd, &modes);
    close(fd);
  }
  return modes;
}

// Compares the flags and the control characters, which is where run_modes makes its changes; the
// line speeds are left out.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Handshake bytes between the test and its child; false after five seconds of silence.
bool await_byte(int fd, char expected) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, 5000) != 1) return false;
  char got = 0;
  // A wrong byte and a closed pipe, which reads as 0 bytes, count as failure just like the
  // silence.
  return read(fd, &got, 1) == 1 && got == expected;
}

void send_byte(int fd, char byte) {
  if (write(fd, &byte, 1) != 1) _exit(91);
}

// True when bytes arrive within the time; a closed other side is no bytes.
bool readable_within(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  // A hang-up alone wakes poll with POLLHUP and no POLLIN, hence the test of revents. The byte
  // found is consumed, so a second call looks at the one after it.
  if (poll(&entry, 1, milliseconds) != 1 || (entry.revents & POLLIN) == 0) return false;
  char byte;
  return read(fd, &byte, 1) == 1;
}

// Gives the raw wait status, not the exit code. A status of 0 means a normal exit with code 0, so
// comparing with 0 also rules out an end by signal; other codes need WIFEXITED and WEXITSTATUS.
int exit_status(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

// Two pipes named for the side that reads them; in each, [0] is the read end and [1] the write
// end.
struct Channel {
  int to_child[2];
  int to_test[2];
};

Channel open_channel() {
  Channel channel{};
  if (pipe(channel.to_child) != 0 || pipe(channel.to_test) != 0) std::abort();
  return channel;
}

// Bytes typed at the terminal that no one has read yet.
int keys_waiting(int slave_fd) {
  // While the terminal is in canonical mode the count covers finished lines alone, so keys typed
  // without a line end would show as 0.
  int count = -1;
  if (ioctl(slave_fd, TIOCINQ, &count) != 0) return -1;
  return count;
}

// Types keys at the terminal and waits until the line discipline holds them.
bool type_keys(const Pty& pty, int slave_fd, const std::string& keys) {
  if (write(pty.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    return false;
  // 500 rounds of 10 ms give the keys about five seconds to arrive.
  for (int i = 0; i < 500; ++i) {
    if (keys_waiting(slave_fd) >= static_cast<int>(keys.size())) return true;
    usleep(10000);
  }
  return false;
}

enum Side { TERMINAL, PIPE, DEV_NULL, REGULAR_FILE };

// In a child attached to the pty: descriptor fd put on the side given.
void put_side(int fd, Side side, int pipe_fd) {
  // attach_to_pty has already put the terminal on descriptors 0 and 1.
  if (side == TERMINAL) return;
  int other = pipe_fd;
  if (side == DEV_NULL) other = open("/dev/null", O_RDWR);
  if (side == REGULAR_FILE) {
    // mkstemp writes the real name into this array, so it cannot be a constant. The file is
    // unlinked at once and lives on through its descriptor, leaving nothing behind in /tmp.
    char name[] = "/tmp/bex-console-XXXXXX";
    other = mkstemp(name);
    unlink(name);
  }
  if (other < 0 || dup2(other, fd) < 0) _exit(92);
}

struct SideCase {
  const char* label;
  Side input, output;
  bool modes_changed;
};

// Only a console that is not redirected gets the run's modes; with a pipe or file on either
// side another program (a pager) may be using the terminal, and the typed keys are its own.
const std::vector<SideCase> SIDE_CASES = {
    {"both the terminal", TERMINAL, TERMINAL, true},
    {"output to a pipe", TERMINAL, PIPE, false},
    {"output to a file", TERMINAL, REGULAR_FILE, false},
    {"input from a pipe", PIPE, TERMINAL, false},
    {"input from /dev/null", DEV_NULL, TERMINAL, false},
};

// A pty whose modes and unread keys the test watches from its own descriptor of the terminal,
// and a pipe for a side that is not the terminal.
struct WatchedTerminal {
  Pty pty;
  int slave_fd = -1;
  termios before{};
  int side_pipe[2] = {-1, -1};
};

// Returns void because the ASSERT macros leave a function by a plain return. Callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void open_watched(WatchedTerminal& watched) {
  watched.pty = open_pty();
  ASSERT_GE(watched.pty.master, 0);
  watched.slave_fd = open(watched.pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watched.slave_fd, 0);
  // Taken before the fork, so these are the modes the run has to bring back.
  watched.before = slave_modes(watched.pty);
  ASSERT_EQ(pipe(watched.side_pipe), 0);
}

void close_watched(WatchedTerminal& watched) {
  close(watched.side_pipe[0]);
  close(watched.side_pipe[1]);
  close(watched.slave_fd);
  close_pty(watched.pty);
}

// The handshake fixes the order: the child sends r once the console is set up, waits for g before
// it finishes the console, sends f when that is done and stays alive until q. Each look at the
// terminal thus falls in a known state.
TEST(HostConsole, ModesAndTypedKeysAreTheRunsOnlyWhenNotRedirected) {
  for (const SideCase& test : SIDE_CASES) {
    SCOPED_TRACE(test.label);
    WatchedTerminal watched;
    ASSERT_NO_FATAL_FAILURE(open_watched(watched));
    const Pty& pty = watched.pty;
    const int slave_fd = watched.slave_fd;
    const termios before = watched.before;
    const int* side_pipe = watched.side_pipe;
    Channel channel = open_channel();
    const pid_t child = fork();
    if (child == 0) {
      attach_to_pty(pty);
      put_side(0, test.input, side_pipe[0]);
      put_side(1, test.output, side_pipe[1]);
      if (!host_start_console()) _exit(99);
      send_byte(channel.to_test[1], 'r');
      if (!await_byte(channel.to_child[0], 'g')) _exit(98);
      host_finish_console();
      send_byte(channel.to_test[1], 'f');
      await_byte(channel.to_child[0], 'q');
      // _exit skips the exit handlers and buffered output the child inherited from the test
      // program.
      _exit(0);
    }
    ASSERT_TRUE(await_byte(channel.to_test[0], 'r'));
    EXPECT_EQ(!same_modes(slave_modes(pty), before), test.modes_changed);
    // The line end makes the three keys count in canonical mode too, which is what the redirected
    // cases keep.
    ASSERT_TRUE(type_keys(pty, slave_fd, "ls\n"));
    send_byte(channel.to_child[1], 'g');
    ASSERT_TRUE(await_byte(channel.to_test[0], 'f'));
    EXPECT_TRUE(same_modes(slave_modes(pty), before));
    // Where the run changed the modes, restore_modes flushes the input and 0 keys are left;
    // elsewhere the 3 bytes of "ls" and its line end still wait for their reader.
    EXPECT_EQ(keys_waiting(slave_fd), test.modes_changed ? 0 : 3) << "typed keys";
    send_byte(channel.to_child[1], 'q');
    EXPECT_EQ(exit_status(child), 0);
    close_watched(watched);
  }
}

TEST(HostConsole, RedirectionIsAnyDescriptorThatIsNoTerminal) {
  struct Case {
    Side input, output;
    bool input_redirected, output_redirected;
  };
  const std::vector<Case> cases = {
      {DEV_NULL, DEV_NULL, true, true},
      {TERMINAL, TERMINAL, false, false},
      {DEV_NULL, TERMINAL, true, false},
      {TERMINAL, PIPE, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(&test - cases.data()));
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t child = fork();
    if (child == 0) {
      attach_to_pty(pty);
      const int null_fd = open("/dev/null", O_RDWR);
      if (test.input == DEV_NULL) dup2(null_fd, 0);
      if (test.output == DEV_NULL) dup2(null_fd, 1);
      if (test.output == PIPE) dup2(out_pipe[1], 1);
      if (!host_start_console()) _exit(99);
      // Both answers travel in the exit code, 2 for input and 1 for output: /dev/null in and the
      // terminal out gives 2, both redirected gives 3. The 99 of a failed start cannot be mistaken
      // for one of them.
      _exit((host_stdin_redirected() ? 2 : 0) | (host_stdout_redirected() ? 1 : 0));
    }
    close(out_pipe[1]);
    const int status = exit_status(child);
    close(out_pipe[0]);
    close_pty(pty);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status),
              (test.input_redirected ? 2 : 0) | (test.output_redirected ? 1 : 0));
  }
}

TEST(HostConsole, WritesToAClosedPipeAreDroppedAndTheRunGoesOn) {
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child's own copy of the read end would count as a reader, and the writes would then
    // block on a full pipe instead of failing.
    close(out_pipe[0]);
    dup2(out_pipe[1], 1);
    if (!host_start_console()) _exit(99);
    const std::string block(100000, 'x');
    // SIGPIPE is ignored by host_start_console, so a write without a reader fails with EPIPE and
    // host_console_write returns. Reaching the 7 below shows that neither call ended the process
    // or hung.
    host_console_write(block.data(), block.size());
    host_console_write(block.data(), block.size());
    _exit(7);
  }
  close(out_pipe[0]);
  close(out_pipe[1]);
  const int status = exit_status(child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(HostConsole, EveryByteArrivesThroughPartialAndRefusedWrites) {
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  std::string pattern;
  // One MiB is far more than a pipe holds by default. The period of 23 does not divide a block
  // size such as 4096, so a block lost or repeated would also shift the letters after it (4096 %
  // 23 is 2).
  for (int i = 0; i < 1 << 20; ++i) pattern += static_cast<char>('a' + i % 23);
  const pid_t child = fork();
  if (child == 0) {
    close(out_pipe[0]);
    dup2(out_pipe[1], 1);
    // A full non-blocking pipe refuses writes; the writer must wait, not drop them.
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    host_console_write(pattern.data(), pattern.size());
    _exit(0);
  }
  // As long as the test held a write end, its read loop would never see the end of the data.
  close(out_pipe[1]);
  // Time for the child to fill the pipe and be refused before the first read makes room.
  usleep(100000);
  std::string received;
  char block[4096];
  for (ssize_t got; (got = read(out_pipe[0], block, sizeof block)) > 0;) {
    received.append(block, static_cast<std::size_t>(got));
  }
  close(out_pipe[0]);
  EXPECT_EQ(exit_status(child), 0);
  EXPECT_EQ(received.size(), pattern.size());
  // Not EXPECT_EQ, which would print both long strings when they differ.
  EXPECT_TRUE(received == pattern);
}

TEST(HostConsole, TerminalSizeIsStandardOutputsTerminal) {
  Pty pty = open_pty();
  ASSERT_GE(pty.master, 0);
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  // The size set on the master side is the one the child reads through its descriptor 1.
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);
  const pid_t child = fork();
  if (child == 0) {
    attach_to_pty(pty);
    int rows = 0, columns = 0;
    if (!host_terminal_size(&rows, &columns) || rows != 30 || columns != 100) _exit(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    // With /dev/null on descriptor 1 the size must be refused, although descriptor 0 is still the
    // terminal. Code 1 means a wrong size before, 2 a size reported here.
    _exit(host_terminal_size(&rows, &columns) ? 2 : 0);
  }
  EXPECT_EQ(exit_status(child), 0);
  close_pty(pty);
}

TEST(HostConsole, RunModesAreSetAndPutBackExactly) {
  Pty pty = open_pty();
  ASSERT_GE(pty.master, 0);
  const termios before = slave_modes(pty);
  Channel channel = open_channel();
  const pid_t child = fork();
  if (child == 0) {
    attach_to_pty(pty);
    if (!host_start_console()) _exit(99);
    send_byte(channel.to_test[1], 'r');
    if (!await_byte(channel.to_child[0], 'g')) _exit(98);
    host_finish_console();
    send_byte(channel.to_test[1], 'f');
    await_byte(channel.to_child[0], 'q');
    _exit(0);
  }
  ASSERT_TRUE(await_byte(channel.to_test[0], 'r'));
  const termios run = slave_modes(pty);
  EXPECT_EQ(run.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(run.c_iflag & IXON, 0u);
  EXPECT_EQ(run.c_cc[VMIN], 1);
  EXPECT_EQ(run.c_oflag, before.c_oflag);
  // IXON is set on both sides of the comparison, so it is the one input flag that may differ.
  EXPECT_EQ(run.c_iflag | IXON, before.c_iflag | IXON);
  send_byte(channel.to_child[1], 'g');
  ASSERT_TRUE(await_byte(channel.to_test[0], 'f'));
  EXPECT_TRUE(same_modes(slave_modes(pty), before));
  send_byte(channel.to_child[1], 'q');
  EXPECT_EQ(exit_status(child), 0);
  close_pty(pty);
}

// The keys typed during the run go with the modes that hid them; with a pipe on standard
// output neither modes nor keys are touched, the signal ends the process as usual.
TEST(HostConsole, TermAndHangUpPutTheModesBackThenEndTheProcess) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    // The first two rows are enough: one where the run changes the modes and one where it does
    // not. Both read from the terminal, so only the output is put elsewhere.
    for (const SideCase& test : {SIDE_CASES[0], SIDE_CASES[1]}) {
      SCOPED_TRACE(std::to_string(signal_number) + ", " + test.label);
      WatchedTerminal watched;
      ASSERT_NO_FATAL_FAILURE(open_watched(watched));
      const Pty& pty = watched.pty;
      const int slave_fd = watched.slave_fd;
      const termios before = watched.before;
      const int* side_pipe = watched.side_pipe;
      Channel channel = open_channel();
      const pid_t child = fork();
      if (child == 0) {
        attach_to_pty(pty);
        put_side(1, test.output, side_pipe[1]);
        if (!host_start_console()) _exit(99);
        send_byte(channel.to_test[1], 'r');
        // Only a signal that ends the process gets the child out of this loop.
        for (;;) pause();
      }
      ASSERT_TRUE(await_byte(channel.to_test[0], 'r'));
      EXPECT_EQ(!same_modes(slave_modes(pty), before), test.modes_changed);
      ASSERT_TRUE(type_keys(pty, slave_fd, "ls\n"));
      kill(child, signal_number);
      const int status = exit_status(child);
      // end_on_signal restores the terminal, sets the default action and raises the signal again,
      // so the parent sees a death by that signal and not an exit code.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_TRUE(same_modes(slave_modes(pty), before));
      EXPECT_EQ(keys_waiting(slave_fd), test.modes_changed ? 0 : 3) << "typed keys";
      close_watched(watched);
    }
  }
}

TEST(HostConsole, InterruptIsIgnoredForTheRun) {
  const pid_t child = fork();
  if (child == 0) {
    if (!host_start_console()) _exit(99);
    // raise comes back only because SIGINT is ignored; with the default action the child would die
    // here and WIFEXITED would fail.
    raise(SIGINT);
    _exit(5);
  }
  const int status = exit_status(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(HostConsole, OneKeyIsReadWithoutEchoAndItsRestDrained) {
  struct Case {
    const char* label;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"a letter", "a"},
      {"Ctrl-C", "\x03"},
      {"an arrow key", "\x1b[A"},
      {"a UTF-8 character", "\xc3\xa9"},
      {"a function key", "\x1b[15~"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    Channel channel = open_channel();
    const pid_t child = fork();
    if (child == 0) {
      attach_to_pty(pty);
      if (!host_start_console()) _exit(99);
      send_byte(channel.to_test[1], 'r');
      const int key = host_read_key();
      // Nothing of the key may be left for whoever reads next.
      if (readable_within(0, 200)) _exit(100);
      // The key itself is the exit code. The first bytes typed, such as 97 for "a" or 195 for the
      // UTF-8 character, stay clear of 99, 100 and 101.
      _exit(key < 0 ? 101 : key);
    }
    ASSERT_TRUE(await_byte(channel.to_test[0], 'r'));
    // One write sends the whole sequence, so its bytes fall within the short gap by which
    // drain_key_rest tells the end of a key.
    ASSERT_EQ(write(pty.master, test.typed.data(), test.typed.size()),
              static_cast<ssize_t>(test.typed.size()));
    const int status = exit_status(child);
    ASSERT_TRUE(WIFEXITED(status));
    // The cast matters for 0xC3, which is negative where char is signed, while an exit code is 0
    // to 255.
    EXPECT_EQ(WEXITSTATUS(status), static_cast<unsigned char>(test.typed[0]));
    // Echoed characters would come out at the master side, so silence there shows that echo was
    // off.
    EXPECT_FALSE(readable_within(pty.master, 100)) << "the key was echoed";
    close_pty(pty);
  }
}

TEST(HostConsole, TypeAheadIsEmptiedBeforeTheKey) {
  Pty pty = open_pty();
  ASSERT_GE(pty.master, 0);
  Channel channel = open_channel();
  const pid_t child = fork();
  if (child == 0) {
    attach_to_pty(pty);
    if (!host_start_console()) _exit(99);
    send_byte(channel.to_test[1], 'r');
    if (!await_byte(channel.to_child[0], 't')) _exit(98);
    host_flush_type_ahead();
    send_byte(channel.to_test[1], 'e');
    // The z is typed only after the e has reported the flush. An a here would mean that the
    // type-ahead survived, and a -1 would show as 255.
    _exit(host_read_key());
  }
  ASSERT_TRUE(await_byte(channel.to_test[0], 'r'));
  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  usleep(50000);
  send_byte(channel.to_child[1], 't');
  ASSERT_TRUE(await_byte(channel.to_test[0], 'e'));
  ASSERT_EQ(write(pty.master, "z", 1), 1);
  const int status = exit_status(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 'z');
  close_pty(pty);
}

TEST(HostConsole, NoKeyIsAwaitedWithoutATerminal) {
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // The console is not started here: host_read_key asks for itself whether descriptor 0 is a
    // terminal and returns -1 before it touches modes or reads.
    _exit(host_read_key() == -1 ? 0 : 1);
  }
  EXPECT_EQ(exit_status(child), 0);
}

}  // namespace
