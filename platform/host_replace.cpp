// Files of the host, the output side: a regular file opened for output keeps its old bytes
// until its close, which gives it the new ones whole: by one write where they are as many as the
// old ones and fit a page, else by a new file renamed over it where that keeps what the old one
// had, else by one write and the cut. A stranger's file in a folder strangers may write is
// refused.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// What the tool writes to a file (a header, COUNT) fits in here whole; more goes out at once.
constexpr std::size_t HELD_MAX = 2048;
// One write of no more than this at the start of a file copies into one page of the cache, which
// no signal cuts short: a kill leaves all of its bytes or none.
constexpr std::size_t ONE_PAGE = 4096;

// pass: a pipe or device, written as it comes. replace: a new file beside the old one, renamed
// over it at the close. rewrite: the old file itself, in one write and the cut at the close.
enum class Way : std::uint8_t { pass, replace, rewrite };

struct OutputFile {
  int fd = -1;  // the file as opened, the handle the channel holds
  int folder = -1;
  int fresh = -1;  // the new file once made, for replace
  Way way = Way::pass;
  bool active = false;
  bool cut = false;                    // a cut was asked for: the file ends where the writes end
  bool spilled = false;                // the held bytes went out, and later ones go straight on
  HostError failed = HostError::none;  // a write the disk refused: the close keeps nothing
  off_t position = 0;
  struct stat old {};
  struct stat folder_status {};
  char name[NAME_MAX + 1] = {};
  char fresh_name[NAME_MAX + 1] = {};
  std::size_t held = 0;
  char bytes[HELD_MAX];
};

// More than a run ever has open; a handle beyond them is written through as it comes.
constexpr int OUTPUT_SLOTS = 8;

OutputFile output_files[OUTPUT_SLOTS];

OutputFile* output_of(int fd) {
  for (OutputFile& slot : output_files) {
    if (slot.active && slot.fd == fd) return &slot;
  }
  return nullptr;
}

HostError write_error_kind(int error_number) {
  const HostError kind = host_error_kind(error_number);
  return kind == HostError::no_room ? HostError::disk_full : kind;
}

// Every byte or a failure: a short write is a full disk.
HostError write_all(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? HostError::disk_full : write_error_kind(errno);
    if (n == 0) return HostError::disk_full;
    done += static_cast<std::size_t>(n);
  }
  return HostError::none;
}

// The run's process and ids, asked once: the program has one process and never changes them.
struct RunIds {
  pid_t process;
  uid_t user;
  gid_t group;
};

RunIds ids{-1, 0, 0};

const RunIds& run_ids() {
  if (ids.process < 0) ids = RunIds{getpid(), geteuid(), getegid()};
  return ids;
}

// The run's groups, asked once: a folder whose group is among them is not a stranger's to write.
bool in_run_groups(gid_t group) {
  static int count = -1;
  static gid_t groups[REACH_GROUPS];
  if (group == run_ids().group) return true;
  if (count < 0) {
    count = getgroups(REACH_GROUPS, groups);
    if (count < 0) count = 0;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[i] == group) return true;
  }
  return false;
}

// The largest file the run may write, asked once: a write past it would be cut short.
std::size_t size_limit() {
  static const std::size_t limit = [] {
    rlimit size{};
    if (getrlimit(RLIMIT_FSIZE, &size) != 0 || size.rlim_cur == RLIM_INFINITY) {
      return static_cast<std::size_t>(-1);
    }
    return static_cast<std::size_t>(size.rlim_cur);
  }();
  return limit;
}

// The umask, asked once: a new file gets the old one's mode without a call where it allows.
mode_t run_umask() {
  static mode_t mask = [] {
    const mode_t asked = umask(0);
    umask(asked);
    return asked;
  }();
  return mask;
}

// Whether the old file carries extended attributes a new file would not get (an ACL among
// them); the security label is given to a new file by its folder.
bool has_attributes(int fd) {
  char list[512];
  const ssize_t size = flistxattr(fd, list, sizeof list);
  if (size < 0) return errno == ERANGE;
  for (ssize_t at = 0; at < size;) {
    const char* name = list + at;
    if (std::strcmp(name, "security.selinux") != 0) return true;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
  }
  return false;
}

void drop_fresh(OutputFile& file) {
  if (file.fresh < 0) return;
  unlinkat(file.folder, file.fresh_name, 0);
  close(file.fresh);
  file.fresh = -1;
}

// The new file beside the old, named so that no DOS name meets it, with the old file's owner,
// group and mode. rewrite where the folder or the carrying over refuses the run.
HostError make_fresh(OutputFile& file) {
  const int made = std::snprintf(file.fresh_name, sizeof file.fresh_name, ".bex60-%ld.%s",
                                 static_cast<long>(run_ids().process), file.name);
  if (made < 0 || static_cast<std::size_t>(made) >= sizeof file.fresh_name) {
    file.way = Way::rewrite;
    return HostError::none;
  }
  const mode_t mode = file.old.st_mode & 07777;
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  do {
    file.fresh = openat(file.folder, file.fresh_name, FLAGS, mode & 0777);
  } while (file.fresh < 0 && errno == EINTR);
  if (file.fresh < 0) {
    // The name taken (by a killed run of the same number, or planted): never removed here.
    const HostError kind = errno == EEXIST ? HostError::access_denied : host_error_kind(errno);
    if (kind == HostError::access_denied || kind == HostError::write_protected ||
        kind == HostError::no_room || kind == HostError::path_missing) {
      file.way = Way::rewrite;
      return HostError::none;
    }
    return kind;
  }
  const gid_t group =
      (file.folder_status.st_mode & S_ISGID) != 0 ? file.folder_status.st_gid : run_ids().group;
  int refused = 0;
  if ((file.old.st_uid != run_ids().user || file.old.st_gid != group) &&
      fchown(file.fresh, file.old.st_uid, file.old.st_gid) != 0) {
    refused = errno;
  }
  if (refused == 0 && mode != (mode & 0777 & ~run_umask()) && fchmod(file.fresh, mode) != 0) {
    refused = errno;
  }
  if (refused == 0) return HostError::none;
  drop_fresh(file);
  if (refused == EPERM || refused == EACCES) {
    file.way = Way::rewrite;
    return HostError::none;
  }
  return host_error_kind(refused);
}

// The held bytes out to where they go, the new file made first for replace. Without a cut the
// bytes go over the old ones, which a new file would not keep.
HostError spill(OutputFile& file) {
  if (!file.cut || (file.way == Way::replace && has_attributes(file.fd))) file.way = Way::rewrite;
  if (file.way == Way::replace && file.fresh < 0) {
    const HostError made = make_fresh(file);
    if (made != HostError::none) return made;
  }
  file.spilled = true;
  const int target = file.way == Way::replace ? file.fresh : file.fd;
  return write_all(target, file.bytes, file.held);
}

// New bytes as many as the old ones, in one page, go over them in one write: the file is whole
// after it, the disk gives no block for it, and nothing is left to cut (a nightly run's header
// and COUNT). Else a new file stands in for the old one.
HostError commit(OutputFile& file) {
  if (file.failed != HostError::none) return file.failed;
  const auto old_size = static_cast<std::size_t>(file.old.st_size);
  if (!file.spilled && file.held == old_size && file.held <= ONE_PAGE &&
      file.held <= size_limit()) {
    file.way = Way::rewrite;
  }
  HostError error = file.spilled ? HostError::none : spill(file);
  if (error == HostError::none && file.way == Way::rewrite && file.cut &&
      file.position < file.old.st_size) {
    int result;
    do {
      result = ftruncate(file.fd, file.position);
    } while (result != 0 && errno == EINTR);
    if (result != 0) error = write_error_kind(errno);
  }
  if (error != HostError::none || file.way != Way::replace) return error;
  // Closed before the rename, so that a loss the close reports leaves the old file.
  const int fresh = file.fresh;
  file.fresh = -1;
  const bool closed = close(fresh) == 0 || errno == EINTR;
  if (closed && renameat(file.folder, file.fresh_name, file.folder, file.name) == 0) {
    return HostError::none;
  }
  error = host_error_kind(errno);
  unlinkat(file.folder, file.fresh_name, 0);
  return error;
}

// The file of status as folder holds it under name, judged with the folder's status, which
// *folder_status is given.
HostError judge_in(int folder, const char* name, const struct stat& status,
                   struct stat* folder_status, uid_t trusted) {
  struct stat entry;
  if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? HostError::access_denied : host_error_kind(errno);
  }
  if (fstat(folder, folder_status) != 0) return host_error_kind(errno);
  const bool same = entry.st_dev == status.st_dev && entry.st_ino == status.st_ino;
  return same && !host_planted(*folder_status, status, trusted) ? HostError::none
                                                                : HostError::access_denied;
}

}  // namespace

void host_forget_run_ids() {
  ids.process = -1;
}

void host_drop_new_files() {
  for (const OutputFile& file : output_files) {
    if (file.active && file.fresh >= 0) unlinkat(file.folder, file.fresh_name, 0);
  }
}

bool host_planted(const struct stat& folder, const struct stat& file, uid_t trusted) {
  const bool strangers_write = (folder.st_mode & S_IWOTH) != 0 ||
                               ((folder.st_mode & S_IWGRP) != 0 && !in_run_groups(folder.st_gid));
  if (!strangers_write) return false;
  if (file.st_nlink > 1) return true;
  return file.st_uid != run_ids().user && file.st_uid != folder.st_uid && file.st_uid != trusted;
}

int host_open_folder_of(const HostPath& path, const char** name) {
  HostPath folder = path;
  drop_part(&folder);
  *name = path.text + folder.length + (path.length > folder.length ? 1 : 0);
  constexpr int FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = host_open_refusing_links(c_path(folder), FLAGS, 0);
  if (fd < 0 && errno == ENOSYS) fd = host_open_retrying(c_path(folder), FLAGS | O_NOFOLLOW);
  return fd;
}

HostError host_judge_folder(const HostPath& path, const struct stat& status, uid_t trusted) {
  const char* name = nullptr;
  const int folder = host_open_folder_of(path, &name);
  if (folder < 0) return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  struct stat folder_status;
  const HostError judged = judge_in(folder, name, status, &folder_status, trusted);
  close(folder);
  return judged;
}

HostError host_begin_output(int fd, const struct stat& status, const HostPath& path,
                            int held_folder, uid_t trusted) {
  // A slot of the same descriptor was left by a close that did not come here.
  OutputFile* slot = nullptr;
  for (OutputFile& candidate : output_files) {
    if (!candidate.active && slot == nullptr) slot = &candidate;
    if (candidate.active && candidate.fd == fd) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return HostError::none;
  OutputFile& file = *slot;
  file.active = false;
  file.fd = fd;
  file.fresh = -1;
  file.folder = -1;
  file.cut = false;
  file.spilled = false;
  file.failed = HostError::none;
  file.position = 0;
  file.held = 0;
  file.way = Way::pass;
  file.old = status;
  if (!S_ISREG(status.st_mode)) {
    file.active = true;
    return HostError::none;
  }
  // The folder that holds the very file opened: a folder swapped in since is refused. Past a
  // folder owner's link it is the folder the walk holds.
  const char* name = nullptr;
  if (held_folder >= 0) {
    HostPath folder = path;
    drop_part(&folder);
    name = path.text + folder.length + (path.length > folder.length ? 1 : 0);
    file.folder = fcntl(held_folder, F_DUPFD_CLOEXEC, 0);
  } else {
    file.folder = host_open_folder_of(path, &name);
  }
  if (file.folder < 0) return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  const std::size_t length = std::strlen(name);
  const HostError refused = length == 0 || length >= sizeof file.name
                                ? HostError::path_missing
                                : judge_in(file.folder, name, status, &file.folder_status, trusted);
  if (refused != HostError::none) {
    close(file.folder);
    file.folder = -1;
    return refused;
  }
  std::memcpy(file.name, name, length + 1);
  // A new file would not keep the old one's other names, nor attributes it cannot be given;
  // and past an owner's link the run makes no file of its own.
  file.way = status.st_nlink > 1 || held_folder >= 0 ? Way::rewrite : Way::replace;
  file.active = true;
  return HostError::none;
}

bool host_output_write(int fd, const char* bytes, std::size_t size, std::size_t* written,
                       HostError* result) {
  *written = 0;
  *result = HostError::none;
  OutputFile* file = output_of(fd);
  if (file == nullptr) return false;
  if (file->way == Way::pass) {
    // A pipe or device has no end to cut; its bytes go through the plain write.
    return size == 0;
  }
  if (size == 0) {
    file->cut = true;
    return true;
  }
  if (!file->spilled && file->held + size <= HELD_MAX) {
    std::memcpy(file->bytes + file->held, bytes, size);
    file->held += size;
  } else {
    if (!file->spilled) *result = spill(*file);
    const int target = file->way == Way::replace ? file->fresh : file->fd;
    if (*result == HostError::none) *result = write_all(target, bytes, size);
    // What the disk refused once is not tried again at the close.
    if (*result != HostError::none) {
      file->failed = *result;
      return true;
    }
  }
  file->position += static_cast<off_t>(size);
  *written = size;
  return true;
}

bool host_output_close(int fd, bool keep, HostError* result) {
  *result = HostError::none;
  OutputFile* file = output_of(fd);
  if (file == nullptr) return false;
  file->active = false;
  if (file->way != Way::pass) {
    if (keep) {
      *result = commit(*file);
    }
    drop_fresh(*file);
    close(file->folder);
    file->folder = -1;
  }
  // The descriptor is gone even when close reports EINTR, so it is never retried.
  if (close(fd) != 0 && errno != EINTR && *result == HostError::none) {
    *result = host_error_kind(errno);
  }
  return true;
}
