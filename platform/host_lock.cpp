// The working directory's lock: flock on the directory itself, so that no lock file ever
// appears in the collection. Anyone who may read the directory may hold a lock on it, so the
// wait has a bound, and /proc/locks names the holder.

#include "platform/host_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int directory_lock = -1;
bool locked = false;

std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void sleep_ms(long milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// flock without waiting; 0, or the errno.
int try_lock() {
  int result;
  do {
    result = flock(directory_lock, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// The user of a process, by the owner of its entry in /proc.
bool process_user(long process, std::string* user) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%ld", process);
  struct stat status;
  if (stat(path, &status) != 0) return false;
  passwd entry{};
  passwd* found = nullptr;
  char names[1024];
  if (getpwuid_r(status.st_uid, &entry, names, sizeof names, &found) == 0 && found != nullptr) {
    *user = found->pw_name;
  } else {
    *user = std::to_string(status.st_uid);
  }
  return true;
}

}  // namespace

HostLock host_lock_working_directory(int wait_seconds) {
  if (locked) return HostLock::taken;
  if (directory_lock < 0) {
    // flock needs a descriptor open for reading: one of O_PATH is refused (EBADF), so a
    // directory the user may write and search but not read gets no lock.
    directory_lock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_lock < 0) {
      return errno == EACCES || errno == EPERM ? HostLock::unreadable : HostLock::unavailable;
    }
  }
  // flock cannot wait with a bound: tried again at short and growing intervals until it passes.
  const std::int64_t deadline = now_ms() + std::int64_t{wait_seconds} * 1000;
  long interval = 10;
  int error;
  while ((error = try_lock()) == EWOULDBLOCK) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) return HostLock::held_elsewhere;
    sleep_ms(left < interval ? static_cast<long>(left) : interval);
    if (interval < 200) interval *= 2;
  }
  if (error == 0) {
    locked = true;
    return HostLock::taken;
  }
  // Network file systems may refuse it (EBADF, ENOLCK, EOPNOTSUPP): the run goes on without.
  host_unlock_working_directory();
  return HostLock::unavailable;
}

void host_unlock_working_directory() {
  if (directory_lock < 0) return;
  close(directory_lock);
  directory_lock = -1;
  locked = false;
}

// The first lock on the directory in /proc/locks that is held, not waited for: "1: FLOCK
// ADVISORY READ 4242 08:01:131 0 EOF", the device's numbers in hex; a waiter's line has "->".
bool host_lock_holder(HostLockHolder* holder) {
  struct stat directory;
  if (directory_lock < 0 || fstat(directory_lock, &directory) != 0) return false;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {};
    long process = 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &process, &major_number,
                    &minor_number, &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") != 0 || process <= 0 || process == getpid()) continue;
    if (major_number != major(directory.st_dev) || minor_number != minor(directory.st_dev) ||
        inode != directory.st_ino) {
      continue;
    }
    holder->process = process;
    if (!process_user(process, &holder->user)) holder->user.clear();
    found = true;
  }
  std::fclose(locks);
  return found;
}
