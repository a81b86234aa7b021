// Files of the host by handle: the drive map, names looked up without regard to ASCII case,
// read-ahead for regular files, and the one table from errno to the kinds of HostError.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int DRIVE_COUNT = 26;
// Reads of 32 KiB keep pace with the kernel's read-ahead on a cold cache, where reads of 64 KiB
// and more wait for the disk far longer in all; from a warm cache the size hardly matters.
constexpr std::size_t READ_AHEAD_SIZE = std::size_t{32} * 1024;
// The kernel copies into a block far faster when it starts on a cache line than 16 bytes past a
// page, where a block of this size from the heap lands.
constexpr std::size_t READ_AHEAD_ALIGNMENT = 64;

struct DriveMap {
  std::string root[DRIVE_COUNT];  // host directory of each letter; empty: not mapped
  std::string directory[DRIVE_COUNT];
  char current = 'C';
};

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};

// A slot serves one open descriptor at a time; its block stays allocated after the close for
// the next open. The programs have one file open at a time, so a few slots are plenty.
struct ReadAhead {
  std::unique_ptr<char, FreeBlock> block;  // on a cache line
  int fd = -1;
  std::size_t fill = 0;
  std::size_t position = 0;
  bool active = false;
};
constexpr int READ_AHEAD_SLOTS = 4;

// The byte that the look at a pipe took to learn that a writer is there, for the next read.
struct HeldByte {
  int fd = -1;
  char byte = 0;
};

DriveMap drives;
bool closed_at_start[3] = {false, false, false};
bool start_lacked_memory = false;
ReadAhead read_aheads[READ_AHEAD_SLOTS];
HeldByte held_bytes[READ_AHEAD_SLOTS];

int drive_index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(const char* a, std::size_t size, const char* b) {
  std::size_t i = 0;
  for (; i < size; ++i) {
    if (b[i] == '\0' || fold(a[i]) != fold(b[i])) return false;
  }
  return b[i] == '\0';
}

bool real_directory(const char* value, std::string* resolved) {
  char buffer[PATH_MAX];
  if (realpath(value, buffer) == nullptr) {
    if (errno == ENOMEM) start_lacked_memory = true;
    return false;
  }
  struct stat status;
  if (stat(buffer, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  *resolved = buffer;
  return true;
}

// Does path lie at or below root? Both are canonical host paths.
bool below(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool open_null_on(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
  int opened;
  do {
    opened = open("/dev/null", O_RDWR);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return false;
  if (opened != fd) {
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    if (!moved) return false;
  }
  closed_at_start[fd] = true;
  return true;
}

// A host path kept off the heap: the root is the empty text, each part adds "/" and its name.
// Left unset until start_walk, as every open builds two.
struct HostPath {
  char text[PATH_MAX];
  std::size_t length = 0;
};

// The parts of a name still to walk, "/"-separated. A link's target goes in front of what
// follows the link; parts from dos_from on come from the canonical name and match in any case.
struct PendingParts {
  char text[PATH_MAX];
  std::size_t length = 0;
  std::size_t next = 0;
  std::size_t dos_from = 0;
};

// As many links as the kernel itself follows in one name.
constexpr int LINK_LIMIT = 40;

const char* c_path(const HostPath& path) {
  return path.length == 0 ? "/" : path.text;
}

bool add_part(HostPath* path, const char* name, std::size_t size) {
  if (path->length + 1 + size >= sizeof path->text) return false;
  path->text[path->length] = '/';
  std::memcpy(path->text + path->length + 1, name, size);
  path->length += 1 + size;
  path->text[path->length] = '\0';
  return true;
}

void drop_part(HostPath* path) {
  while (path->length > 0 && path->text[path->length - 1] != '/') --path->length;
  if (path->length > 0) --path->length;
  path->text[path->length] = '\0';
}

// The drive's root in *path and the rest of the name in *parts. False for no mapped drive.
bool start_walk(const std::string& canonical_name, HostPath* path, PendingParts* parts) {
  if (canonical_name.size() < 2 || canonical_name[1] != ':') return false;
  const int drive = drive_index(canonical_name[0]);
  if (drive < 0 || drives.root[drive].empty()) return false;
  const std::string& root = drives.root[drive];
  const std::size_t root_size = root == "/" ? 0 : root.size();
  const std::size_t rest = canonical_name.size() - 2;
  if (root_size >= sizeof path->text || rest >= sizeof parts->text) return false;
  std::memcpy(path->text, root.data(), root_size);
  path->text[root_size] = '\0';
  path->length = root_size;
  for (std::size_t i = 0; i < rest; ++i) {
    const char c = canonical_name[2 + i];
    parts->text[i] = c == '\\' ? '/' : c;
  }
  parts->length = rest;
  return true;
}

// The name as written under its drive's root, for the first try of an open.
bool exact_path(const std::string& canonical_name, HostPath* path) {
  PendingParts parts;
  if (!start_walk(canonical_name, path, &parts)) return false;
  std::size_t i = 0;
  while (i < parts.length) {
    const std::size_t begin = i;
    while (i < parts.length && parts.text[i] != '/') ++i;
    if (i > begin && !add_part(path, parts.text + begin, i - begin)) return false;
    ++i;
  }
  return true;
}

// Appends to *directory the entry called name, the exact spelling first; with any_case, else
// the first entry in byte order that matches regardless of case. *status is its lstat.
// 0, ENOENT, or the errno that stopped the search; *directory is unchanged unless 0.
int find_entry(HostPath* directory, const char* name, std::size_t size, bool any_case,
               struct stat* status) {
  if (!add_part(directory, name, size)) return ENAMETOOLONG;
  if (lstat(directory->text, status) == 0) return 0;
  drop_part(directory);
  if (errno != ENOENT || !any_case) return errno;
  DIR* listing = opendir(c_path(*directory));
  // An unreadable directory cannot show another spelling; a lack of handles is reported. A
  // directory that vanishes under the scan leaves its path missing, not the name it was asked for.
  if (listing == nullptr) {
    if (errno == EACCES) return ENOENT;
    return errno == ENOENT ? ENOTDIR : errno;
  }
  char spelling[NAME_MAX + 1] = {};
  bool found = false;
  int error = 0;
  for (;;) {
    // A listing cut off by an error may hide the spelling that exists: never taken as the end.
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!same_ignoring_case(name, size, entry->d_name)) continue;
    if (found && std::strcmp(spelling, entry->d_name) <= 0) continue;
    const std::size_t length = std::min(std::strlen(entry->d_name), std::size_t{NAME_MAX});
    std::memcpy(spelling, entry->d_name, length);
    spelling[length] = '\0';
    found = true;
  }
  closedir(listing);
  if (error != 0) return error == ENOENT ? ENOTDIR : error;
  if (!found) return ENOENT;
  if (!add_part(directory, spelling, std::strlen(spelling))) return ENAMETOOLONG;
  if (lstat(directory->text, status) == 0) return 0;
  drop_part(directory);
  return errno;
}

// What the file at the end of a walk is opened for; write covers creating it.
enum class Want : std::uint8_t { nothing, read, write };

// A link followed only because it belongs to the owner of the folder holding it leads the rest
// of the walk to nothing that owner could not reach itself. The owners met so, with their
// groups, off the heap: a name whose links pass through more of them is refused.
constexpr int REACH_OWNERS = 4;
constexpr int REACH_GROUPS = 64;

struct ReachOwner {
  uid_t uid = 0;
  int group_count = 0;
  gid_t groups[REACH_GROUPS];
};

struct Reach {
  int count = 0;
  ReachOwner owners[REACH_OWNERS];
  struct stat folder;  // the last folder searched while count > 0
};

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

bool all_may(const Reach& reach, const struct stat& status, mode_t bits) {
  for (int i = 0; i < reach.count; ++i) {
    if (!owner_may(reach.owners[i], status, bits)) return false;
  }
  return true;
}

// Whether the owners could put their own bytes at the end of the walk: by the file's bits, or,
// for a file of the run's own user with no other name (what the run itself created there), by
// a folder they may write, where they could replace it.
bool all_may_write(const Reach& reach, const struct stat& status) {
  if (all_may(reach, status, S_IWOTH)) return true;
  if (status.st_uid != geteuid() || status.st_nlink != 1) return false;
  if (!all_may(reach, reach.folder, S_IWOTH | S_IXOTH)) return false;
  if ((reach.folder.st_mode & S_ISVTX) == 0) return true;
  for (int i = 0; i < reach.count; ++i) {
    if (reach.folder.st_uid != reach.owners[i].uid) return false;
  }
  return true;
}

bool reach_allows(const Reach& reach, const struct stat& status, Want want) {
  if (reach.count == 0 || want == Want::nothing) return true;
  return want == Want::read ? all_may(reach, status, S_IROTH) : all_may_write(reach, status);
}

// Adds the owner of a link to the reach, with the groups the user database gives it. Without
// an entry, or with more groups than are kept, only what is known counts: less is reached.
HostError add_owner(Reach* reach, uid_t uid) {
  for (int i = 0; i < reach->count; ++i) {
    if (reach->owners[i].uid == uid) return HostError::none;
  }
  if (reach->count == REACH_OWNERS) return HostError::access_denied;
  ReachOwner& owner = reach->owners[reach->count];
  owner.uid = uid;
  owner.group_count = 0;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  const int error = getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
  if (error == ENOMEM) return HostError::no_memory;
  if (error == 0 && found != nullptr) {
    int count = REACH_GROUPS;
    if (getgrouplist(entry.pw_name, entry.pw_gid, owner.groups, &count) >= 0) {
      owner.group_count = count;
    } else {
      owner.groups[0] = entry.pw_gid;
      owner.group_count = 1;
    }
  }
  ++reach->count;
  return HostError::none;
}

// The owners must be able to search a folder the walk looks into; its status is kept for a
// file created or replaced there.
HostError search_folder(const HostPath& directory, Reach* reach) {
  if (stat(c_path(directory), &reach->folder) != 0) {
    return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  }
  return all_may(*reach, reach->folder, S_IXOTH) ? HostError::none : HostError::access_denied;
}

// A link is followed when its owner is the run's user, root, or the owner of the directory
// holding it: a stranger's link in a shared folder could point the run at any file. When only
// the last holds, the owner joins the reach.
HostError may_follow(const HostPath& directory, uid_t owner, Reach* reach) {
  if (owner == 0 || owner == geteuid()) return HostError::none;
  struct stat status;
  // A holding directory gone since the link was found leaves the path missing, not a file.
  if (stat(c_path(directory), &status) != 0) {
    return errno == ENOENT ? HostError::path_missing : host_error_kind(errno);
  }
  if (status.st_uid != owner) return HostError::access_denied;
  return add_owner(reach, owner);
}

// *path ends in a link owned by owner, the name's last part or not: puts its target in front of
// the parts still to walk and leaves *path at the directory the target starts from.
HostError follow_link(HostPath* path, uid_t owner, bool last, PendingParts* parts, Reach* reach) {
  char target[PATH_MAX];
  const ssize_t size = readlink(path->text, target, sizeof target);
  if (size < 0 && errno == ENOENT) {
    // Gone since its status was taken: a missing file, or a missing directory of the path.
    return last ? HostError::file_missing : HostError::path_missing;
  }
  // No longer a link: the name changed under the walk, as a name refused.
  if (size < 0 && errno == EINVAL) return HostError::access_denied;
  if (size < 0) return host_error_kind(errno);
  drop_part(path);
  const HostError allowed = may_follow(*path, owner, reach);
  if (allowed != HostError::none) return allowed;
  const auto length = static_cast<std::size_t>(size);
  const std::size_t rest = parts->length - parts->next;
  if (length + 1 + rest >= sizeof parts->text) return HostError::path_missing;
  std::memmove(parts->text + length + 1, parts->text + parts->next, rest);
  std::memcpy(parts->text, target, length);
  parts->text[length] = '/';
  parts->dos_from =
      length + 1 + (parts->dos_from > parts->next ? parts->dos_from - parts->next : 0);
  parts->length = length + 1 + rest;
  parts->next = 0;
  if (length > 0 && target[0] == '/') {
    path->length = 0;
    path->text[0] = '\0';
  }
  return HostError::none;
}

// What stopped a walk, where one is asked for: the error goes on as it is.
HostError noted(HostWalkNote* note, HostWalkStop stop, const char* at, int links,
                const Reach& reach, HostError error) {
  if (note == nullptr) return error;
  note->stop = stop;
  note->at = at;
  note->after_link = links > 0;
  if (stop == HostWalkStop::out_of_reach && reach.count > 0) {
    note->owner = reach.owners[reach.count - 1].uid;
  }
  return error;
}

// Walks the parts onto a host path without links, one part at a time, from *path. The
// directories must exist; a missing last part takes the spelling given (*exists false), so a
// dangling link that may be followed names the file its target would be. Under a reach the
// folders looked into and the file at the end (for want) must be the owners' to reach. A note,
// when given, is told where and why the walk stops short.
HostError walk_parts(HostPath* path, PendingParts& parts, Want want, bool* exists, Reach* reach,
                     HostWalkNote* note = nullptr) {
  *exists = true;
  int links = 0;
  for (;;) {
    while (parts.next < parts.length && parts.text[parts.next] == '/') ++parts.next;
    if (parts.next == parts.length) return HostError::none;
    const std::size_t begin = parts.next;
    while (parts.next < parts.length && parts.text[parts.next] != '/') ++parts.next;
    const char* name = parts.text + begin;
    const std::size_t size = parts.next - begin;
    std::size_t after = parts.next;
    while (after < parts.length && parts.text[after] == '/') ++after;
    const bool last = after == parts.length;
    if (size == 1 && name[0] == '.') continue;
    if (size == 2 && name[0] == '.' && name[1] == '.') {
      drop_part(path);
      continue;
    }

    if (reach->count > 0) {
      const HostError searched = search_folder(*path, reach);
      if (searched != HostError::none) {
        return noted(note,
                     searched == HostError::access_denied ? HostWalkStop::out_of_reach
                                                          : HostWalkStop::folder_missing,
                     c_path(*path), links, *reach, searched);
      }
    }
    struct stat status;
    const int error = find_entry(path, name, size, begin >= parts.dos_from, &status);
    if (error == ENOENT) {
      if (!last || !add_part(path, name, size)) {
        if (note != nullptr && add_part(path, name, size)) {
          noted(note, HostWalkStop::folder_missing, c_path(*path), links, *reach, HostError::none);
        }
        return HostError::path_missing;
      }
      *exists = false;
      // A file created under a reach goes into a folder its owners may write.
      if (reach->count > 0 && want == Want::write &&
          !all_may(*reach, reach->folder, S_IWOTH | S_IXOTH)) {
        drop_part(path);
        return noted(note, HostWalkStop::out_of_reach, c_path(*path), links, *reach,
                     HostError::access_denied);
      }
      return HostError::none;
    }
    if (error != 0) {
      return noted(note, error == EACCES ? HostWalkStop::folder_closed : HostWalkStop::other,
                   c_path(*path), links, *reach, host_error_kind(error));
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > LINK_LIMIT) {
        return noted(note, HostWalkStop::link_loop, c_path(*path), links, *reach,
                     HostError::path_missing);
      }
      // The link's own path, which the walk leaves, for a note only: the run copies nothing.
      std::string link;
      if (note != nullptr) link = c_path(*path);
      const HostError followed = follow_link(path, status.st_uid, last, &parts, reach);
      if (followed != HostError::none) {
        const HostError result = noted(
            note,
            followed == HostError::access_denied ? HostWalkStop::link_refused : HostWalkStop::other,
            link.c_str(), links - 1, *reach, followed);
        if (note != nullptr) note->owner = status.st_uid;
        return result;
      }
    } else if (!last && !S_ISDIR(status.st_mode)) {
      return noted(note, HostWalkStop::not_a_folder, c_path(*path), links, *reach,
                   HostError::path_missing);
    } else if (last && !reach_allows(*reach, status, want)) {
      return noted(note, HostWalkStop::out_of_reach, c_path(*path), links, *reach,
                   HostError::access_denied);
    }
  }
}

// Maps a canonical name onto a host path without links by the walk.
HostError walk_name(const std::string& canonical_name, HostPath* path, bool* exists, Want want,
                    Reach* reach) {
  PendingParts parts;
  if (!start_walk(canonical_name, path, &parts)) return HostError::path_missing;
  return walk_parts(path, parts, want, exists, reach);
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// openat2 refusing a symbolic link in any part of path; -1 with ENOSYS where the kernel has
// none. Through syscall(), as the C library gives it no wrapper.
int open_refusing_links(const char* path, int flags, mode_t mode) {
  static bool unsupported = false;
  if (unsupported) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) unsupported = true;
  return static_cast<int>(fd);
}

// A file without any write bit is refused as read-only, whatever else an open for writing
// meets (a read-only mount, a running program), as if looked at before the open. A pipe that
// no program reads, and a socket, are refused as a file that cannot be written or read.
int refusal(const char* path, int flags, int error) {
  if (error == ENXIO) {
    struct stat status;
    const bool pipe_or_socket =
        lstat(path, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    return pipe_or_socket ? EACCES : error;
  }
  if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_CREAT) != 0) return error;
  if (error != EROFS && error != ETXTBSY) return error;
  struct stat status;
  return stat(path, &status) == 0 && (status.st_mode & 0222) == 0 ? EACCES : error;
}

// Opens a canonical name: an existing file first as written with one call that meets no link,
// and only when that finds a part missing or a link, by the walk with its match in any case
// and its rule for links. A file to create may have another spelling: it is always walked to.
// The walk's path holds no link, so one that appears before the open is refused. *reach tells
// whom the file at the end must be open to, judged again on the open file by the caller.
HostError open_name(const std::string& canonical_name, int flags, int* fd, Reach* reach) {
  HostPath path;
  if ((flags & O_CREAT) == 0) {
    if (!exact_path(canonical_name, &path)) return HostError::path_missing;
    *fd = open_refusing_links(c_path(path), flags, 0666);
    if (*fd >= 0) return HostError::none;
    if (errno != ENOENT && errno != ELOOP && errno != ENOSYS) {
      return host_error_kind(refusal(c_path(path), flags, errno));
    }
  }
  bool exists = false;
  const Want want = (flags & O_ACCMODE) == O_RDONLY ? Want::read : Want::write;
  const HostError walked = walk_name(canonical_name, &path, &exists, want, reach);
  if (walked != HostError::none) return walked;
  if (!exists && (flags & O_CREAT) == 0) return HostError::file_missing;
  *fd = open_refusing_links(c_path(path), flags, 0666);
  if (*fd < 0 && errno == ENOSYS) *fd = open_retrying(c_path(path), flags | O_NOFOLLOW, 0666);
  if (*fd >= 0) return HostError::none;
  if (errno == ELOOP) return HostError::access_denied;
  return host_error_kind(refusal(c_path(path), flags, errno));
}

// Taken straight from the C library: a block that cannot be had is no failure, and the memory
// set aside for failures stays where it is.
void start_read_ahead(int fd) {
  ReadAhead* free_slot = nullptr;
  for (ReadAhead& slot : read_aheads) {
    if (slot.active) continue;
    if (free_slot == nullptr || (!free_slot->block && slot.block)) free_slot = &slot;
  }
  if (free_slot == nullptr) return;
  if (!free_slot->block) {
    free_slot->block.reset(
        static_cast<char*>(std::aligned_alloc(READ_AHEAD_ALIGNMENT, READ_AHEAD_SIZE)));
    if (!free_slot->block) return;
  }
  free_slot->fd = fd;
  free_slot->fill = 0;
  free_slot->position = 0;
  free_slot->active = true;
}

ReadAhead* read_ahead_of(int fd) {
  for (ReadAhead& slot : read_aheads) {
    if (slot.active && slot.fd == fd) return &slot;
  }
  return nullptr;
}

HostError read_retrying(int fd, char* buffer, std::size_t size, std::size_t* got) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *got = 0;
    return host_error_kind(errno);
  }
  *got = static_cast<std::size_t>(n);
  return HostError::none;
}

HostError write_error_kind(int error_number) {
  const HostError kind = host_error_kind(error_number);
  return kind == HostError::no_room ? HostError::disk_full : kind;
}

// Opened without waiting, so that a pipe cannot hold the open; the transfers wait as usual.
HostError wait_from_now(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return host_error_kind(errno);
  return HostError::none;
}

// A pipe opened for reading is refused unless a writer is there or data waits in it, so that
// no run waits for a writer that never comes. The byte the look takes is held for the read.
HostError look_for_writer(int fd) {
  HeldByte* slot = nullptr;
  for (HeldByte& held : held_bytes) {
    if (held.fd < 0) slot = &held;
  }
  if (slot == nullptr) return HostError::no_handles;
  char byte = 0;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return HostError::access_denied;  // no writer: the end at once
  if (n < 0 && errno != EAGAIN) return host_error_kind(errno);
  if (n == 1) *slot = HeldByte{fd, byte};
  return HostError::none;
}

HeldByte* held_byte_of(int fd) {
  for (HeldByte& held : held_bytes) {
    if (held.fd == fd && fd >= 0) return &held;
  }
  return nullptr;
}

bool start_files() {
  drives = DriveMap{};
  for (int fd = 0; fd <= 2; ++fd) {
    if (!open_null_on(fd)) return false;
  }

  drives.root['C' - 'A'] = "/";
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    const std::string variable = std::string("BEX_DRIVE_") + static_cast<char>('A' + drive);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) continue;
    if (!real_directory(value, &drives.root[drive])) return false;
  }

  std::string working;
  if (!real_directory(".", &working)) return false;
  int best = -1;
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    const std::string& root = drives.root[drive];
    if (root.empty() || !below(working, root)) continue;
    if (best < 0 || root.size() > drives.root[best].size()) best = drive;
  }
  if (best < 0) return false;

  drives.current = static_cast<char>('A' + best);
  std::string directory = working.substr(drives.root[best].size());
  while (!directory.empty() && directory.front() == '/') directory.erase(0, 1);
  for (char& c : directory) {
    if (c == '/') c = '\\';
  }
  drives.directory[best] = directory;
  return true;
}

}  // namespace

bool host_start_files() {
  start_lacked_memory = false;
  try {
    return start_files();
  } catch (const std::bad_alloc&) {
    start_lacked_memory = true;
    return false;
  }
}

bool host_start_lacked_memory() {
  return start_lacked_memory;
}

bool host_descriptor_was_closed(int fd) {
  return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

char host_current_drive() {
  return drives.current;
}

bool host_current_directory(char drive, std::string* directory) {
  const int index = drive_index(drive);
  if (index < 0 || drives.root[index].empty()) return false;
  *directory = drives.directory[index];
  return true;
}

HostError host_open_input(const std::string& canonical_name, HostHandle* handle,
                          bool* character_device) {
  int fd = -1;
  Reach reach;
  const HostError opened =
      open_name(canonical_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, &fd, &reach);
  if (opened != HostError::none) return opened;
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode) || !reach_allows(reach, status, Want::read)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
  }
  HostError refused = host_error_kind(error);
  if (refused == HostError::none && !S_ISREG(status.st_mode)) {
    refused = S_ISFIFO(status.st_mode) ? look_for_writer(fd) : HostError::none;
    if (refused == HostError::none) refused = wait_from_now(fd);
  }
  if (refused != HostError::none) {
    if (HeldByte* held = held_byte_of(fd)) held->fd = -1;
    close(fd);
    return refused;
  }
  if (S_ISREG(status.st_mode)) start_read_ahead(fd);
  if (character_device != nullptr) *character_device = S_ISCHR(status.st_mode);
  *handle = fd;
  return HostError::none;
}

namespace {

// A file open for output keeps what its cut needs from its open: whether it is regular, and
// the position, which only host_write moves (no O_APPEND, no seek). A handle without a slot
// asks the host at its cut.
struct OutputFile {
  int fd = -1;
  off_t position = 0;
  bool regular = false;
  bool active = false;
};
constexpr int OUTPUT_SLOTS = 4;

OutputFile output_files[OUTPUT_SLOTS];

void remember_output(int fd, bool regular) {
  for (OutputFile& slot : output_files) {
    if (slot.active) continue;
    slot = OutputFile{fd, 0, regular, true};
    return;
  }
}

OutputFile* output_of(int fd) {
  for (OutputFile& slot : output_files) {
    if (slot.active && slot.fd == fd) return &slot;
  }
  return nullptr;
}

void forget_output(int fd) {
  if (OutputFile* slot = output_of(fd)) slot->active = false;
}

// Cuts a regular file off at the position reached; anything else is left as it is.
HostError cut_file(HostHandle handle, const OutputFile* output) {
  off_t here = 0;
  if (output != nullptr) {
    if (!output->regular) return HostError::none;
    here = output->position;
  } else {
    struct stat status;
    if (fstat(handle, &status) != 0) return write_error_kind(errno);
    if (!S_ISREG(status.st_mode)) return HostError::none;
    here = lseek(handle, 0, SEEK_CUR);
    if (here < 0) return write_error_kind(errno);
  }
  int result;
  do {
    result = ftruncate(handle, here);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? HostError::none : write_error_kind(errno);
}

}  // namespace

HostError host_open_output(const std::string& canonical_name, HostHandle* handle,
                           bool* character_device) {
  int fd = -1;
  Reach reach;
  const HostError opened =
      open_name(canonical_name, O_WRONLY | O_NONBLOCK | O_CLOEXEC, &fd, &reach);
  if (opened != HostError::none) return opened;
  // Opening for writing changes nothing yet; a read-only file is refused to root too.
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if ((status.st_mode & 0222) == 0 || !reach_allows(reach, status, Want::write)) {
    error = EACCES;
  }
  HostError refused = host_error_kind(error);
  if (refused == HostError::none && !S_ISREG(status.st_mode)) refused = wait_from_now(fd);
  if (refused != HostError::none) {
    close(fd);
    return refused;
  }
  remember_output(fd, S_ISREG(status.st_mode));
  if (character_device != nullptr) *character_device = S_ISCHR(status.st_mode);
  *handle = fd;
  return HostError::none;
}

HostError host_create(const std::string& canonical_name) {
  int fd = -1;
  Reach reach;
  const HostError opened =
      open_name(canonical_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, &fd, &reach);
  if (opened != HostError::none) return opened;
  close(fd);
  return HostError::none;
}

HostError host_read(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  if (HeldByte* held = held_byte_of(handle); held != nullptr && size > 0) {
    buffer[0] = held->byte;
    held->fd = -1;
    // The rest only as far as it is there already: the byte alone is a read's worth.
    std::size_t more = 0;
    pollfd ready{handle, POLLIN, 0};
    if (size > 1 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 &&
        read_retrying(handle, buffer + 1, size - 1, &more) != HostError::none) {
      more = 0;  // shown by the next read
    }
    *got = 1 + more;
    return HostError::none;
  }
  ReadAhead* ahead = read_ahead_of(handle);
  if (ahead == nullptr) return read_retrying(handle, buffer, size, got);

  std::size_t done = 0;
  while (done < size) {
    if (ahead->position == ahead->fill) {
      std::size_t filled = 0;
      const HostError error = read_retrying(handle, ahead->block.get(), READ_AHEAD_SIZE, &filled);
      ahead->fill = filled;
      ahead->position = 0;
      // Bytes already handed over are kept; the error shows again on the next call.
      if (error != HostError::none && done == 0) {
        *got = 0;
        return error;
      }
      if (filled == 0) break;
    }
    const std::size_t step = std::min(size - done, ahead->fill - ahead->position);
    std::memcpy(buffer + done, ahead->block.get() + ahead->position, step);
    ahead->position += step;
    done += step;
  }
  *got = done;
  return HostError::none;
}

HostError host_read_in_place(HostHandle handle, std::size_t size, const char** bytes,
                             std::size_t* got) {
  *bytes = nullptr;
  *got = 0;
  ReadAhead* ahead = read_ahead_of(handle);
  if (ahead == nullptr) return HostError::none;
  if (ahead->position == ahead->fill) {
    std::size_t filled = 0;
    const HostError error = read_retrying(handle, ahead->block.get(), READ_AHEAD_SIZE, &filled);
    ahead->fill = filled;
    ahead->position = 0;
    if (error != HostError::none) return error;
  }
  const std::size_t step = std::min(size, ahead->fill - ahead->position);
  *bytes = ahead->block.get() + ahead->position;
  ahead->position += step;
  *got = step;
  return HostError::none;
}

HostError host_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written) {
  *written = 0;
  OutputFile* output = output_of(handle);
  if (size == 0) return cut_file(handle, output);

  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(handle, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;  // a short write; the caller reports it
      return write_error_kind(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (output != nullptr) output->position += static_cast<off_t>(done);
  *written = done;
  return HostError::none;
}

HostError host_close(HostHandle handle) {
  forget_output(handle);
  if (HeldByte* held = held_byte_of(handle)) held->fd = -1;
  if (ReadAhead* ahead = read_ahead_of(handle)) ahead->active = false;
  // The descriptor is gone even when close reports EINTR, so it is never retried.
  if (close(handle) != 0 && errno != EINTR) return host_error_kind(errno);
  return HostError::none;
}

bool host_is_character_device(HostHandle handle) {
  struct stat status;
  return fstat(handle, &status) == 0 && S_ISCHR(status.st_mode);
}

HostError host_error_kind(int error_number) {
  switch (error_number) {
    case 0:
      return HostError::none;
    case ENOENT:
      return HostError::file_missing;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return HostError::path_missing;
    case EACCES:
    case EPERM:
    case EISDIR:
      return HostError::access_denied;
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
      return HostError::sharing_violation;
    case EMFILE:
    case ENFILE:
      return HostError::no_handles;
    case ENOSPC:
    case EDQUOT:
      return HostError::no_room;
    case EFBIG:
      return HostError::disk_full;
    case EROFS:
      return HostError::write_protected;
    case EIO:
      return HostError::io_error;
    case ENXIO:
    case ENODEV:
      return HostError::no_device;
    case ENOMEDIUM:
      return HostError::not_ready;
    case ENOMEM:
      return HostError::no_memory;
    default:
      return HostError::other;
  }
}

namespace {

HostEntryKind entry_kind(mode_t mode) {
  if (S_ISREG(mode)) return HostEntryKind::regular;
  if (S_ISDIR(mode)) return HostEntryKind::directory;
  if (S_ISFIFO(mode)) return HostEntryKind::named_pipe;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return HostEntryKind::device;
  return HostEntryKind::other;
}

// A host path as given on the command line, to walk from the root or the working directory
// with its parts as written.
HostError start_host_walk(const std::string& host_path, HostPath* path, PendingParts* parts) {
  if (host_path.empty()) return HostError::file_missing;
  if (host_path.size() >= sizeof parts->text) return HostError::path_missing;
  path->length = 0;
  path->text[0] = '\0';
  if (host_path[0] != '/') {
    if (getcwd(path->text, sizeof path->text) == nullptr) {
      return errno == ENOENT || errno == ERANGE ? HostError::path_missing : host_error_kind(errno);
    }
    path->length = std::strlen(path->text);
    if (path->length == 1) path->length = 0;  // the root is the empty text
    path->text[path->length] = '\0';
  }
  std::memcpy(parts->text, host_path.data(), host_path.size());
  parts->length = host_path.size();
  parts->dos_from = parts->length;
  return HostError::none;
}

// Opens the walked result for a look, a regular file only, by a path that meets no link: a link
// swapped in since the walk is refused as a run refuses it, and nothing is read through it.
HostError open_walked(const HostPath& path, const Reach& reach, HostHandle* handle,
                      HostEntryKind* kind) {
  struct stat status;
  if (lstat(c_path(path), &status) != 0) return host_error_kind(errno);
  if (S_ISLNK(status.st_mode)) return HostError::access_denied;
  *kind = entry_kind(status.st_mode);
  if (*kind != HostEntryKind::regular) return HostError::none;
  // Non-blocking, so that a pipe put in its place since the look cannot make the open wait.
  constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open_refusing_links(c_path(path), FLAGS | O_NOATIME, 0);
  if (fd < 0 && errno == EPERM) fd = open_refusing_links(c_path(path), FLAGS, 0);
  if (fd < 0 && errno == ENOSYS) {
    fd = open_retrying(c_path(path), FLAGS | O_NOFOLLOW | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open_retrying(c_path(path), FLAGS | O_NOFOLLOW);
  }
  if (fd < 0) return errno == ELOOP ? HostError::access_denied : host_error_kind(errno);
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *kind = fstat(fd, &status) == 0 ? entry_kind(status.st_mode) : HostEntryKind::other;
    close(fd);
    return HostError::none;
  }
  if (!reach_allows(reach, status, Want::read)) {
    close(fd);
    return HostError::access_denied;
  }
  *handle = fd;
  return HostError::none;
}

}  // namespace

HostError host_open_regular_input(const std::string& canonical_name, HostHandle* handle,
                                  HostEntryKind* kind) {
  *kind = HostEntryKind::missing;
  HostPath path;
  bool exists = false;
  Reach reach;
  const HostError walked = walk_name(canonical_name, &path, &exists, Want::read, &reach);
  if (walked != HostError::none) return walked;
  if (!exists) return HostError::file_missing;
  return open_walked(path, reach, handle, kind);
}

HostError host_open_regular_path(const std::string& path, HostHandle* handle, HostEntryKind* kind) {
  *kind = HostEntryKind::missing;
  HostPath walked;
  PendingParts parts;
  const HostError started = start_host_walk(path, &walked, &parts);
  if (started != HostError::none) return started;
  bool exists = false;
  Reach reach;
  const HostError error = walk_parts(&walked, parts, Want::read, &exists, &reach);
  if (error != HostError::none) return error;
  if (!exists) return HostError::file_missing;
  return open_walked(walked, reach, handle, kind);
}

HostError host_check_writable(const std::string& canonical_name, HostEntryKind* kind) {
  *kind = HostEntryKind::missing;
  HostPath path;
  bool exists = false;
  Reach reach;
  const HostError walked = walk_name(canonical_name, &path, &exists, Want::write, &reach);
  if (walked != HostError::none) return walked;
  struct stat status;
  if (exists && lstat(c_path(path), &status) == 0) {
    if (S_ISLNK(status.st_mode)) return HostError::access_denied;  // swapped in since the walk
    *kind = entry_kind(status.st_mode);
    if (*kind == HostEntryKind::directory || (status.st_mode & 0222) == 0 ||
        !reach_allows(reach, status, Want::write)) {
      return HostError::access_denied;
    }
    return faccessat(AT_FDCWD, c_path(path), W_OK, AT_SYMLINK_NOFOLLOW) == 0
               ? HostError::none
               : host_error_kind(errno);
  }
  drop_part(&path);
  return access(c_path(path), W_OK | X_OK) == 0 ? HostError::none : host_error_kind(errno);
}

HostWalkNote host_walk_note(const std::string& canonical_name, bool for_output) {
  HostWalkNote note;
  HostPath path;
  PendingParts parts;
  if (!start_walk(canonical_name, &path, &parts)) {
    note.stop = HostWalkStop::other;
    return note;
  }
  bool exists = false;
  Reach reach;
  walk_parts(&path, parts, for_output ? Want::write : Want::read, &exists, &reach, &note);
  return note;
}

bool host_path_of(const std::string& canonical_name, std::string* path) {
  HostPath walked;
  bool exists = false;
  Reach reach;
  if (walk_name(canonical_name, &walked, &exists, Want::nothing, &reach) != HostError::none) {
    return false;
  }
  *path = c_path(walked);
  return true;
}

bool host_drive_root(char drive, std::string* root) {
  const int index = drive_index(drive);
  if (index < 0 || drives.root[index].empty()) return false;
  *root = drives.root[index];
  return true;
}
