// Files of the host, names: the walk that looks names up without regard to ASCII case, the rule
// for symbolic links (the owners' reach in host_reach.cpp), and the opens of a name, first by the
// exact path.
#include "platform/host_blocks_internal.h"
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// As many links as the kernel itself follows in one name.
constexpr int LINK_LIMIT = 40;

}  // namespace

bool host_same_ignoring_case(const char* a, std::size_t size, const char* b) {
  std::size_t i = 0;
  for (; i < size; ++i) {
    if (b[i] == '\0' || fold(a[i]) != fold(b[i])) return false;
  }
  return b[i] == '\0';
}

bool host_add_part(HostPath* path, const char* name, std::size_t size) {
  if (path->length + 1 + size >= sizeof path->text) return false;
  path->text[path->length] = '/';
  std::memcpy(path->text + path->length + 1, name, size);
  path->length += 1 + size;
  path->text[path->length] = '\0';
  return true;
}

namespace {

// The drive's root in *path and the rest of the name in *parts. False for no mapped drive.
bool start_walk(const std::string& canonical_name, HostPath* path, PendingParts* parts) {
  if (canonical_name.size() < 2 || canonical_name[1] != ':') return false;
  const std::string* mapped = host_mapped_root(canonical_name[0]);
  if (mapped == nullptr) return false;
  const std::string& root = *mapped;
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
    if (i > begin && !host_add_part(path, parts.text + begin, i - begin)) return false;
    ++i;
  }
  return true;
}

}  // namespace

int host_pick_spelling(DIR* listing, const char* name, std::size_t size, char* spelling) {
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
    if (!host_same_ignoring_case(name, size, entry->d_name)) continue;
    if (found && std::strcmp(spelling, entry->d_name) <= 0) continue;
    const std::size_t length = std::min(std::strlen(entry->d_name), std::size_t{NAME_MAX});
    std::memcpy(spelling, entry->d_name, length);
    spelling[length] = '\0';
    found = true;
  }
  closedir(listing);
  if (error != 0) return error == ENOENT ? ENOTDIR : error;
  return found ? 0 : ENOENT;
}

namespace {

// Appends to *directory the entry called name, the exact spelling first; with any_case, else
// the first entry in byte order that matches regardless of case. *status is its lstat.
// 0, ENOENT, or the errno that stopped the search; *directory is unchanged unless 0.
int find_entry(HostPath* directory, const char* name, std::size_t size, bool any_case,
               struct stat* status) {
  if (!host_add_part(directory, name, size)) return ENAMETOOLONG;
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
  const int error = host_pick_spelling(listing, name, size, spelling);
  if (error != 0) return error;
  if (!host_add_part(directory, spelling, std::strlen(spelling))) return ENAMETOOLONG;
  if (lstat(directory->text, status) == 0) return 0;
  drop_part(directory);
  return errno;
}

// *path ends in a link owned by owner, the name's last part or not: puts its target in front of
// the parts still to walk and leaves *path at the directory the target starts from. A link is
// followed when its owner is the run's user, root, or the owner of the directory holding it: a
// stranger's link in a shared folder could point the run at any file. When only the last
// holds, the owner joins the reach, and the walk goes on by descriptors.
HostError follow_link(HostPath* path, uid_t owner, bool last, PendingParts* parts, Reach* reach) {
  char target[PATH_MAX];
  std::size_t length = 0;
  if (reach->count > 0 || (owner != 0 && owner != geteuid())) {
    const HostError read =
        reach->count > 0 ? host_reach_link(path, owner, target, sizeof target, &length, reach)
                         : host_reach_begin(path, owner, target, sizeof target, &length, reach);
    if (read == HostError::path_missing && last) return HostError::file_missing;
    if (read != HostError::none) return read;
  } else {
    const ssize_t size = readlink(path->text, target, sizeof target);
    if (size < 0 && errno == ENOENT) {
      // Gone since its status was taken: a missing file, or a missing directory of the path.
      return last ? HostError::file_missing : HostError::path_missing;
    }
    // No longer a link: the name changed under the walk, as a name refused.
    if (size < 0 && errno == EINVAL) return HostError::access_denied;
    if (size < 0) return host_error_kind(errno);
    length = static_cast<std::size_t>(size);
    drop_part(path);
  }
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
    if (reach->count > 0) return host_reach_root(path, reach);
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

}  // namespace

// Walks the parts onto a host path without links, one part at a time, from *path. The
// directories must exist; a missing last part takes the spelling given (*exists false), so a
// dangling link that may be followed names the file its target would be. Under a reach the
// folders looked into and the file at the end (for want) must be the owners' to reach. A note,
// when given, is told where and why the walk stops short.
HostError host_walk_parts(HostPath* path, PendingParts& parts, HostWant want, bool* exists,
                          Reach* reach, HostWalkNote* note) {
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
    // Under a reach the folder the walk stands in must be the owners' to search, for ".." too.
    if (reach->count > 0) {
      const HostError searched = host_reach_search(*reach);
      if (searched != HostError::none) {
        return noted(note, HostWalkStop::out_of_reach, c_path(*path), links, *reach, searched);
      }
    }
    if (size == 2 && name[0] == '.' && name[1] == '.') {
      const HostError up = reach->count > 0 ? host_reach_up(path, reach) : HostError::none;
      if (reach->count == 0) drop_part(path);
      if (up != HostError::none) {
        return noted(
            note, up == HostError::access_denied ? HostWalkStop::out_of_reach : HostWalkStop::other,
            c_path(*path), links, *reach, up);
      }
      continue;
    }

    struct stat status;
    const bool any_case = begin >= parts.dos_from;
    const int error = reach->count > 0 ? host_reach_find(path, name, size, any_case, &status, reach)
                                       : find_entry(path, name, size, any_case, &status);
    if (error == ENOENT) {
      if (!last || !host_add_part(path, name, size)) {
        if (note != nullptr && host_add_part(path, name, size)) {
          noted(note, HostWalkStop::folder_missing, c_path(*path), links, *reach, HostError::none);
        }
        return HostError::path_missing;
      }
      *exists = false;
      // A file created under a reach goes into a folder its owners may write.
      if (reach->count > 0 && want == HostWant::write && !host_reach_may_create(*reach)) {
        drop_part(path);
        return noted(note, HostWalkStop::out_of_reach, c_path(*path), links, *reach,
                     HostError::access_denied);
      }
      return HostError::none;
    }
    if (error != 0) {
      HostWalkStop stop = error == EACCES ? HostWalkStop::folder_closed : HostWalkStop::other;
      if (error == EACCES && reach->count > 0) stop = HostWalkStop::out_of_reach;
      return noted(note, stop, c_path(*path), links, *reach, host_error_kind(error));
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
    } else if (last && !host_reach_allows(*reach, reach->entry_fd, status, want)) {
      return noted(note, HostWalkStop::out_of_reach, c_path(*path), links, *reach,
                   HostError::access_denied);
    } else if (!last && reach->count > 0) {
      host_reach_enter(reach, status);
    }
  }
}

// Maps a canonical name onto a host path without links by the walk.
HostError host_walk_name(const std::string& canonical_name, HostPath* path, bool* exists,
                         HostWant want, Reach* reach) {
  PendingParts parts;
  if (!start_walk(canonical_name, path, &parts)) return HostError::path_missing;
  return host_walk_parts(path, parts, want, exists, reach);
}

int host_open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// openat2 refusing a symbolic link in any part of path; -1 with ENOSYS where the kernel has
// none. Through syscall(), as the C library gives it no wrapper.
int host_open_refusing_links(const char* path, int flags, mode_t mode) {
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

namespace {

// A file without any write bit is refused as read-only, whatever else an open for writing
// meets (a read-only mount, a running program), as if looked at before the open. A pipe that
// no program reads, and a socket, are refused as a file that cannot be written or read.
int refusal(const char* path, int flags, int error) {
  if (error == ENXIO || error == ENODEV) {
    struct stat status;
    const bool special =
        lstat(path, &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || host_is_device(status));
    return special ? EACCES : error;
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
// whom the file at the end must be open to, judged again on the open file by the caller; past
// an owner's link the file is opened relative to the folder the walk holds, as that owner.
// *path is the host path opened.
HostError open_name(const std::string& canonical_name, int flags, int* fd, Reach* reach,
                    HostPath* path) {
  if (!host_identity_sound()) return HostError::access_denied;
  const bool named = exact_path(canonical_name, path);
  host_note_tried(named ? c_path(*path) : "");
  if ((flags & O_CREAT) == 0) {
    if (!named) return HostError::path_missing;
    *fd = host_open_refusing_links(c_path(*path), flags, 0666);
    if (*fd >= 0) return HostError::none;
    if (errno != ENOENT && errno != ELOOP && errno != ENOSYS) {
      return host_error_kind(refusal(c_path(*path), flags, errno));
    }
  }
  bool exists = false;
  const HostWant want = (flags & O_ACCMODE) == O_RDONLY ? HostWant::read : HostWant::write;
  const HostError walked = host_walk_name(canonical_name, path, &exists, want, reach);
  if (walked != HostError::none) return walked;
  host_note_tried(c_path(*path));
  if (!exists && (flags & O_CREAT) == 0) return HostError::file_missing;
  *fd = reach->count > 0 ? host_reach_open(*reach, *path, flags, 0666)
                         : host_open_refusing_links(c_path(*path), flags, 0666);
  if (*fd < 0 && errno == ENOSYS) {
    *fd = host_open_retrying(c_path(*path), flags | O_NOFOLLOW, 0666);
  }
  if (*fd >= 0) return HostError::none;
  if (errno == ELOOP) return HostError::access_denied;
  return host_error_kind(refusal(c_path(*path), flags, errno));
}

}  // namespace

HostError host_open_input(const std::string& canonical_name, HostHandle* handle,
                          bool* character_device) {
  int fd = -1;
  Reach reach;
  // Opened without waiting, so that a pipe cannot hold the open, and never as the terminal of
  // the run; a pipe stays so, and its reads wait only as long as host_io allows.
  HostPath path;
  const HostError opened =
      open_name(canonical_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &fd, &reach, &path);
  if (opened != HostError::none) return opened;
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode) || host_is_device(status) ||
             !host_reach_allows(reach, fd, status, HostWant::read)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
  }
  HostError refused = host_error_kind(error);
  if (refused == HostError::none && S_ISFIFO(status.st_mode)) refused = host_look_for_writer(fd);
  if (refused != HostError::none) {
    host_forget_held_byte(fd);
    close(fd);
    return refused;
  }
  if (S_ISREG(status.st_mode)) host_start_read_ahead(fd);
  if (character_device != nullptr) *character_device = S_ISCHR(status.st_mode);
  *handle = fd;
  return HostError::none;
}

HostError host_open_output(const std::string& canonical_name, HostHandle* handle,
                           bool* character_device) {
  int fd = -1;
  Reach reach;
  HostPath path;
  const HostError opened =
      open_name(canonical_name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &fd, &reach, &path);
  if (opened != HostError::none) return opened;
  // Opening for writing changes nothing yet; a read-only file is refused to root too, and so is
  // a device, before a byte reaches it.
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if ((status.st_mode & 0222) == 0 || host_is_device(status) ||
             !host_reach_allows(reach, fd, status, HostWant::write)) {
    error = EACCES;
  }
  HostError refused = host_error_kind(error);
  // Past a folder owner's link the file is rewritten where it is: the run makes no file of its
  // own in a folder it reached for that owner.
  if (refused == HostError::none) {
    refused = host_begin_output(fd, status, path, reach.count > 0 ? reach.folder_fd : -1,
                                host_trusted_owner(reach));
  }
  if (refused != HostError::none) {
    close(fd);
    return refused;
  }
  if (character_device != nullptr) *character_device = S_ISCHR(status.st_mode);
  *handle = fd;
  return HostError::none;
}

HostError host_create(const std::string& canonical_name) {
  int fd = -1;
  Reach reach;
  HostPath path;
  const HostError opened =
      open_name(canonical_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, &fd, &reach, &path);
  if (opened != HostError::none) return opened;
  close(fd);
  return HostError::none;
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
  host_walk_parts(&path, parts, for_output ? HostWant::write : HostWant::read, &exists, &reach,
                  &note);
  return note;
}
