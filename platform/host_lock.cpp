// The working directory's lock: flock on the directory itself, so that no lock file ever
// appears in the collection.

#include "platform/host_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int directory_lock = -1;

}  // namespace

void host_lock_working_directory() {
  if (directory_lock >= 0) return;
  directory_lock = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_lock < 0) return;
  int locked;
  do {
    locked = flock(directory_lock, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  // Network file systems may refuse it (EBADF, ENOLCK, EOPNOTSUPP): the run goes on without.
  if (locked != 0) host_unlock_working_directory();
}

void host_unlock_working_directory() {
  if (directory_lock < 0) return;
  close(directory_lock);
  directory_lock = -1;
}
