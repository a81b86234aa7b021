// The working directory's lock: flock on the directory itself, so that no lock file ever
// appears in the collection.

#include "platform/host_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int directory_lock = -1;
bool locked = false;

}  // namespace

HostLock host_lock_working_directory(bool wait) {
  if (locked) return HostLock::taken;
  if (directory_lock < 0) {
    // flock needs a descriptor open for reading: one of O_PATH is refused (EBADF), so a
    // directory the user may write and search but not read gets no lock.
    directory_lock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_lock < 0) {
      return errno == EACCES || errno == EPERM ? HostLock::unreadable : HostLock::unavailable;
    }
  }
  int result;
  do {
    result = flock(directory_lock, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    locked = true;
    return HostLock::taken;
  }
  if (!wait && errno == EWOULDBLOCK) return HostLock::held_elsewhere;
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
