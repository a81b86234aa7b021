// Tests of the working directory's lock in child processes: a second holder waits for the
// first, within its bound, or is told that the lock is held, and by whom; no file appears in
// the directory; a directory the user may not read gets no lock.

#include "platform/host_lock.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

bool byte_within(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  char byte;
  return poll(&entry, 1, milliseconds) == 1 && read(fd, &byte, 1) == 1;
}

void send_byte(int fd) {
  if (write(fd, "x", 1) != 1) _exit(91);
}

// A child that takes the lock in folder, reports it on locked, and lets it go when release
// becomes readable.
pid_t lock_in_child(const std::string& folder, int locked, int release) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(90);
    if (host_lock_working_directory(30) != HostLock::taken) _exit(97);
    send_byte(locked);
    if (!byte_within(release, 10000)) _exit(98);
    host_unlock_working_directory();
    host_unlock_working_directory();
    _exit(0);
  }
  return child;
}

int exit_status(pid_t child) {
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh folder under /tmp, removed when the test leaves, also by a failed assertion.
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/bex-lock-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

TEST(HostLock, ASecondRunWaitsUntilTheFirstLetsGo) {
  const Folder made;
  ASSERT_FALSE(made.path.empty()) << "mkdtemp failed";
  const std::string& folder = made.path;
  int first_locked[2], first_release[2], second_locked[2], second_release[2];
  ASSERT_EQ(pipe(first_locked), 0);
  ASSERT_EQ(pipe(first_release), 0);
  ASSERT_EQ(pipe(second_locked), 0);
  ASSERT_EQ(pipe(second_release), 0);

  const pid_t first = lock_in_child(folder, first_locked[1], first_release[0]);
  ASSERT_TRUE(byte_within(first_locked[0], 5000));
  const pid_t second = lock_in_child(folder, second_locked[1], second_release[0]);
  EXPECT_FALSE(byte_within(second_locked[0], 500)) << "both held the lock at once";
  send_byte(first_release[1]);
  EXPECT_EQ(exit_status(first), 0);
  EXPECT_TRUE(byte_within(second_locked[0], 5000)) << "the second never got the lock";
  send_byte(second_release[1]);
  EXPECT_EQ(exit_status(second), 0);

  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the lock left a file";
}

// Without waiting, a lock held elsewhere is said so; the same run then waits for it.
TEST(HostLock, ALockHeldElsewhereIsSaidBeforeTheWait) {
  char pattern[] = "/tmp/bex-lock-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  int first_locked[2], first_release[2], told[2], second_locked[2];
  ASSERT_EQ(pipe(first_locked), 0);
  ASSERT_EQ(pipe(first_release), 0);
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(second_locked), 0);
  const pid_t first = lock_in_child(folder, first_locked[1], first_release[0]);
  ASSERT_TRUE(byte_within(first_locked[0], 5000));
  const pid_t second = fork();
  if (second == 0) {
    if (chdir(folder.c_str()) != 0) _exit(90);
    if (host_lock_working_directory(0) != HostLock::held_elsewhere) _exit(97);
    send_byte(told[1]);
    if (host_lock_working_directory(30) != HostLock::taken) _exit(96);
    send_byte(second_locked[1]);
    _exit(0);
  }
  EXPECT_TRUE(byte_within(told[0], 5000)) << "the held lock was not said";
  EXPECT_FALSE(byte_within(second_locked[0], 300)) << "both held the lock at once";
  send_byte(first_release[1]);
  EXPECT_EQ(exit_status(first), 0);
  EXPECT_TRUE(byte_within(second_locked[0], 5000));
  EXPECT_EQ(exit_status(second), 0);
  std::filesystem::remove_all(folder);
}

// A lock held past the bound: the wait ends held_elsewhere after about the bound, and the
// holder is the process that took it, with its user; let go, the same run takes it.
TEST(HostLock, AWaitEndsAtItsBoundAndNamesTheHolder) {
  const Folder made;
  ASSERT_FALSE(made.path.empty()) << "mkdtemp failed";
  int first_locked[2], first_release[2], told[2];
  ASSERT_EQ(pipe(first_locked), 0);
  ASSERT_EQ(pipe(first_release), 0);
  ASSERT_EQ(pipe(told), 0);
  const pid_t first = lock_in_child(made.path, first_locked[1], first_release[0]);
  ASSERT_TRUE(byte_within(first_locked[0], 5000));
  const pid_t second = fork();
  if (second == 0) {
    if (chdir(made.path.c_str()) != 0) _exit(90);
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    if (host_lock_working_directory(1) != HostLock::held_elsewhere) _exit(97);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const long long waited_ms = static_cast<long long>(after.tv_sec - before.tv_sec) * 1000 +
                                (after.tv_nsec - before.tv_nsec) / 1'000'000;
    if (waited_ms < 900 || waited_ms > 5000) _exit(96);
    HostLockHolder holder;
    if (!host_lock_holder(&holder) || holder.process != first) _exit(95);
    const passwd* user = getpwuid(geteuid());
    if (holder.user != (user != nullptr ? std::string(user->pw_name) : std::to_string(geteuid()))) {
      _exit(94);
    }
    send_byte(told[1]);
    if (host_lock_working_directory(10) != HostLock::taken) _exit(93);
    _exit(0);
  }
  EXPECT_TRUE(byte_within(told[0], 10000)) << "the bound did not end the wait";
  send_byte(first_release[1]);
  EXPECT_EQ(exit_status(first), 0);
  EXPECT_EQ(exit_status(second), 0);
}

// Write and search but no read (0300): flock needs a descriptor open for reading. As root the
// child becomes uid 65534 first, for whom the bits count.
TEST(HostLock, AFolderTheUserMayNotReadIsUnreadable) {
  char pattern[] = "/tmp/bex-lock-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (as_root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(90);
    }
    if (chdir(folder.c_str()) != 0) _exit(91);
    _exit(host_lock_working_directory(30) == HostLock::unreadable ? 0 : 97);
  }
  EXPECT_EQ(exit_status(child), 0);
  chmod(folder.c_str(), 0700);
  std::filesystem::remove_all(folder);
}

}  // namespace
