// Files of the host, the owners' reach: a link followed only for the owner of its folder leads
// the run to nothing that owner could not reach itself. The walk past it holds descriptors and
// opens each part relative to the last; root opens as the owner, so that the kernel judges,
// ACLs included; an owner whose identity cannot be taken is judged on each descriptor's status.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

Reach::~Reach() {
  if (entry_fd >= 0) close(entry_fd);
  if (folder_fd >= 0) close(folder_fd);
}

namespace {

// Whether owner's permission bits on an entry of status hold all of bits (read 4, write 2,
// search 1), as the kernel would judge that user.
bool owner_may(const ReachOwner& owner, const struct stat& status, mode_t bits) {
  int shift = 0;
  if (status.st_uid == owner.uid) {
    shift = 6;
  } else {
    for (int i = 0; i < owner.group_count; ++i) {
      if (owner.groups[i] == status.st_gid) shift = 3;
    }
  }
  return ((status.st_mode >> shift) & bits) == bits;
}

// Whether some owner is judged by the bits, not by the kernel.
bool any_judged(const Reach& reach) {
  return reach.count > (reach.acting >= 0 ? 1 : 0);
}

// Whether the entry behind fd carries an access ACL, which the bits do not tell; an answer
// that cannot be had counts as one. Through /proc for a descriptor opened as a path only.
bool carries_acl(int fd) {
  ssize_t size = fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
  if (size < 0 && errno == EBADF) {
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    size = getxattr(name, "system.posix_acl_access", nullptr, 0);
  }
  return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// The judged owners' bits on the entry of status behind fd, no ACL on it.
bool judged_may(const Reach& reach, int fd, const struct stat& status, mode_t bits) {
  if (!any_judged(reach)) return true;
  return host_all_may(reach, status, bits) && !carries_acl(fd);
}

// The run's own groups, kept from the first time an owner's are taken: they do not change.
gid_t run_groups[REACH_GROUPS];
int run_group_count = -1;
bool identity_lost = false;

bool fs_identity_is(uid_t uid, gid_t gid) {
  // An id that cannot be taken changes nothing and gives the one in force.
  return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Takes the run's own identity back: user, group, then groups. False when any part of it is not
// back, which leaves every later open refused until it is.
bool give_back_identity() {
  setfsuid(geteuid());
  setfsgid(getegid());
  identity_lost = !fs_identity_is(geteuid(), getegid()) ||
                  setgroups(static_cast<std::size_t>(run_group_count), run_groups) != 0;
  return !identity_lost;
}

// Takes owner's identity for the file system: groups, group, then user; never from an identity
// not given back.
bool take_identity(const ReachOwner& owner) {
  if (identity_lost && !give_back_identity()) return false;
  if (run_group_count < 0) {
    const int count = getgroups(REACH_GROUPS, run_groups);
    if (count < 0) return false;
    run_group_count = count;
  }
  if (setgroups(static_cast<std::size_t>(owner.group_count), owner.groups) != 0) return false;
  setfsgid(owner.gid);
  setfsuid(owner.uid);
  if (fs_identity_is(owner.uid, owner.gid)) return true;
  give_back_identity();
  return false;
}

// openat() again after a signal, with the acting owner's identity; an identity that cannot be
// taken, or given back, refuses the open.
int open_as_owner(const Reach& reach, int dirfd, const char* name, int flags, mode_t mode) {
  const bool acting = reach.acting >= 0;
  if (acting && !take_identity(reach.owners[reach.acting])) {
    errno = EACCES;
    return -1;
  }
  int fd;
  do {
    fd = openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  const int error = errno;
  if (acting && !give_back_identity()) {
    if (fd >= 0) close(fd);
    errno = EACCES;
    return -1;
  }
  errno = error;
  return fd;
}

// A descriptor of the folder at dirfd/name, opened as a path only, takes the walk's place.
HostError stand_in(Reach* reach, int dirfd, const char* name) {
  const int fd = open_as_owner(*reach, dirfd, name, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    return host_error_kind(error);
  }
  if (reach->folder_fd >= 0) close(reach->folder_fd);
  reach->folder_fd = fd;
  reach->folder = status;
  return HostError::none;
}

// Reads the link found last, whatever name it has now.
HostError read_found_link(const Reach& reach, char* target, std::size_t capacity,
                          std::size_t* size) {
  const ssize_t got = readlinkat(reach.entry_fd, "", target, capacity);
  // No longer a link, or one too long: as a name refused.
  if (got < 0) return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  if (static_cast<std::size_t>(got) >= capacity) return HostError::path_missing;
  *size = static_cast<std::size_t>(got);
  return HostError::none;
}

// Opens name in the folder as a path only, refusing a link at it, and keeps it in entry_fd.
int find_spelling(Reach* reach, const char* name, struct stat* status) {
  const int fd = open_as_owner(*reach, reach->folder_fd, name, O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) return errno;
  if (fstat(fd, status) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  if (reach->entry_fd >= 0) close(reach->entry_fd);
  reach->entry_fd = fd;
  return 0;
}

}  // namespace

bool host_all_may(const Reach& reach, const struct stat& status, mode_t bits) {
  for (int i = 0; i < reach.count; ++i) {
    if (i != reach.acting && !owner_may(reach.owners[i], status, bits)) return false;
  }
  return true;
}

namespace {

// Whether the judged owners could put their own bytes at the end of the walk: by the file's
// bits, or, for a file of the run's own user with no other name (what the run itself created
// there), by a folder they may write, where they could replace it.
bool all_may_write(const Reach& reach, int fd, const struct stat& status) {
  if (judged_may(reach, fd, status, S_IWOTH)) return true;
  if (status.st_uid != geteuid() || status.st_nlink != 1 || carries_acl(fd)) return false;
  if (!judged_may(reach, reach.folder_fd, reach.folder, S_IWOTH | S_IXOTH)) return false;
  if ((reach.folder.st_mode & S_ISVTX) == 0) return true;
  for (int i = 0; i < reach.count; ++i) {
    if (i != reach.acting && reach.folder.st_uid != reach.owners[i].uid) return false;
  }
  return true;
}

}  // namespace

bool host_reach_allows(const Reach& reach, int fd, const struct stat& status, HostWant want) {
  if (!any_judged(reach) || want == HostWant::nothing) return true;
  return want == HostWant::read ? judged_may(reach, fd, status, S_IROTH)
                                : all_may_write(reach, fd, status);
}

// Adds the owner of a link to the reach, with the groups the user database gives it. Without
// an entry, or with more groups than are kept, only what is known counts: less is reached. Root
// opens as the first owner it knows.
HostError host_add_owner(Reach* reach, uid_t uid) {
  for (int i = 0; i < reach->count; ++i) {
    if (reach->owners[i].uid == uid) return HostError::none;
  }
  if (reach->count == REACH_OWNERS) return HostError::access_denied;
  ReachOwner& owner = reach->owners[reach->count];
  owner.uid = uid;
  owner.known = false;
  owner.group_count = 0;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  const int error = getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
  if (error == ENOMEM) return HostError::no_memory;
  if (error == 0 && found != nullptr) {
    owner.gid = entry.pw_gid;
    int count = REACH_GROUPS;
    if (getgrouplist(entry.pw_name, entry.pw_gid, owner.groups, &count) >= 0) {
      owner.group_count = count;
      owner.known = true;
    } else {
      owner.groups[0] = entry.pw_gid;
      owner.group_count = 1;
    }
  }
  if (reach->count == 0 && owner.known && geteuid() == 0) reach->acting = 0;
  ++reach->count;
  return HostError::none;
}

HostError host_reach_begin(HostPath* path, uid_t owner, char* target, std::size_t capacity,
                           std::size_t* size, Reach* reach) {
  const char* slash = std::strrchr(path->text, '/');
  char name[NAME_MAX + 1];
  const std::size_t length = std::strlen(slash + 1);
  if (length > NAME_MAX) return HostError::path_missing;
  std::memcpy(name, slash + 1, length + 1);
  drop_part(path);
  // The folder and the link as the run's user meets them; a holding folder gone since the link
  // was found leaves the path missing, not a file.
  const HostError opened = stand_in(reach, AT_FDCWD, c_path(*path));
  if (opened != HostError::none) return opened;
  if (reach->folder.st_uid != owner) return HostError::access_denied;
  struct stat status;
  const int found = find_spelling(reach, name, &status);
  if (found != 0) return found == ENOENT ? HostError::path_missing : host_error_kind(found);
  // Not the link whose owner was judged: the name changed under the walk.
  if (!S_ISLNK(status.st_mode) || status.st_uid != owner) return HostError::access_denied;
  const HostError read = read_found_link(*reach, target, capacity, size);
  if (read != HostError::none) return read;
  return host_add_owner(reach, owner);
}

HostError host_reach_link(HostPath* path, uid_t owner, char* target, std::size_t capacity,
                          std::size_t* size, Reach* reach) {
  const HostError read = read_found_link(*reach, target, capacity, size);
  if (read != HostError::none) return read;
  drop_part(path);
  if (owner == 0 || owner == geteuid()) return HostError::none;
  if (reach->folder.st_uid != owner) return HostError::access_denied;
  return host_add_owner(reach, owner);
}

HostError host_reach_search(const Reach& reach) {
  return judged_may(reach, reach.folder_fd, reach.folder, S_IXOTH) ? HostError::none
                                                                   : HostError::access_denied;
}

HostError host_reach_root(HostPath* path, Reach* reach) {
  path->length = 0;
  path->text[0] = '\0';
  return stand_in(reach, AT_FDCWD, "/");
}

HostError host_reach_up(HostPath* path, Reach* reach) {
  drop_part(path);
  return stand_in(reach, reach->folder_fd, "..");
}

int host_reach_find(HostPath* directory, const char* name, std::size_t size, bool any_case,
                    struct stat* status, Reach* reach) {
  char spelling[NAME_MAX + 1] = {};
  if (size > NAME_MAX) return ENAMETOOLONG;
  std::memcpy(spelling, name, size);
  int error = find_spelling(reach, spelling, status);
  if (error == ENOENT && any_case) {
    // The listing as the owners may read it: one that may not be read shows no other spelling.
    if (!judged_may(*reach, reach->folder_fd, reach->folder, S_IROTH)) return ENOENT;
    const int fd = open_as_owner(*reach, reach->folder_fd, ".", O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return errno == EACCES ? ENOENT : errno;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      error = errno;
      close(fd);
      return error;
    }
    error = host_pick_spelling(listing, name, size, spelling);
    if (error != 0) return error;
    error = find_spelling(reach, spelling, status);
  }
  if (error != 0) return error;
  return host_add_part(directory, spelling, std::strlen(spelling)) ? 0 : ENAMETOOLONG;
}

void host_reach_enter(Reach* reach, const struct stat& status) {
  if (reach->folder_fd >= 0) close(reach->folder_fd);
  reach->folder_fd = reach->entry_fd;
  reach->entry_fd = -1;
  reach->folder = status;
}

bool host_reach_may_create(const Reach& reach) {
  return judged_may(reach, reach.folder_fd, reach.folder, S_IWOTH | S_IXOTH);
}

int host_reach_open(const Reach& reach, const HostPath& path, int flags, mode_t mode) {
  const char* slash = std::strrchr(c_path(path), '/');
  return open_as_owner(reach, reach.folder_fd, slash + 1, flags | O_NOFOLLOW, mode);
}

bool host_reach_access(const Reach& reach, int fd, int mode) {
  // 1 when the kernel allows it, 0 when it refuses, -1 for a kernel without the call.
  const auto may = [fd, mode] {
    if (syscall(SYS_faccessat2, fd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0) return 1;
    return errno == ENOSYS ? -1 : 0;
  };
  if (may() == 0) return false;
  if (reach.acting < 0) return true;
  const ReachOwner& owner = reach.owners[reach.acting];
  if (!take_identity(owner)) return false;
  const int owner_may_it = may();
  if (!give_back_identity()) return false;
  if (owner_may_it >= 0) return owner_may_it == 1;
  // Without the call, the acting owner's bits, as for an owner the run does not act as.
  struct stat status;
  const mode_t bits = ((mode & R_OK) != 0 ? S_IROTH : 0) | ((mode & W_OK) != 0 ? S_IWOTH : 0) |
                      ((mode & X_OK) != 0 ? S_IXOTH : 0);
  return fstat(fd, &status) == 0 && owner_may(owner, status, bits) && !carries_acl(fd);
}

bool host_identity_sound() {
  return !identity_lost || give_back_identity();
}
