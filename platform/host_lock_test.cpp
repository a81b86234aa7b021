// Tests of the working directory's lock in child processes: a second holder waits for the
// first, without a time limit, and no file appears in the directory.

#include "platform/host_lock.h"

#include <poll.h>
#include <sys/wait.h>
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
    host_lock_working_directory();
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

}  // namespace
