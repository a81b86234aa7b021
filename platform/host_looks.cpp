// Files of the host, the look that changes nothing and never waits (--check, --show): regular
// files opened for reading refusing links, whether a run could write a file, host paths.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A symbolic link or a socket comes out as other. Callers that go by lstat therefore refuse links
// before they ask for the kind.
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
  // A text that would just fill the buffer is refused too, so the memcpy below stays within
  // parts->text.
  if (host_path.size() >= sizeof parts->text) return HostError::path_missing;
  path->length = 0;
  path->text[0] = '\0';
  if (host_path[0] != '/') {
    // ERANGE means that the working directory's name does not fit path->text, ENOENT that the
    // directory has been removed. Both count as a missing path.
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
// Past an owner's link, relative to the folder the walk holds, as that owner.
HostError open_walked(const HostPath& path, const Reach& reach, HostHandle* handle,
                      HostEntryKind* kind, HostLook look) {
  struct stat status;
  // With a count above zero the entry is reached through reach.entry_fd. Asking that descriptor
  // rather than the name keeps the answer about the same entry, even if the name is given to
  // another one meanwhile.
  const bool held = reach.count > 0;
  if (!held && lstat(c_path(path), &status) != 0) return host_error_kind(errno);
  if (held && fstat(reach.entry_fd, &status) != 0) return host_error_kind(errno);
  if (S_ISLNK(status.st_mode)) return HostError::access_denied;
  *kind = entry_kind(status.st_mode);
  // none is also the answer for a directory, pipe or device: the handle is then left unset, so a
  // caller must look at kind before using it.
  if (*kind != HostEntryKind::regular) return HostError::none;
  // Non-blocking, so that a pipe put in its place since the look cannot make the open wait.
  constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  if (held) {
    // Linux grants O_NOATIME only to the file's owner or a privileged process and answers EPERM to
    // others, so each open is tried again without it. The look then still works, but may change
    // the access time.
    fd = host_reach_open(reach, path, FLAGS | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM) fd = host_reach_open(reach, path, FLAGS, 0);
  } else {
    fd = host_open_refusing_links(c_path(path), FLAGS | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM) fd = host_open_refusing_links(c_path(path), FLAGS, 0);
    // ENOSYS says that the kernel lacks the call. A plain open with O_NOFOLLOW takes its place,
    // which fails with ELOOP if the last part is a link.
    if (fd < 0 && errno == ENOSYS) {
      fd = host_open_retrying(c_path(path), FLAGS | O_NOFOLLOW | O_NOATIME);
      if (fd < 0 && errno == EPERM) fd = host_open_retrying(c_path(path), FLAGS | O_NOFOLLOW);
    }
  }
  if (fd < 0) return errno == ELOOP ? HostError::access_denied : host_error_kind(errno);
  // The name may have been given to something else between the first look and the open, so the
  // kind is taken again from the descriptor. From here on status describes the file actually
  // opened, and the checks below judge that one.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *kind = fstat(fd, &status) == 0 ? entry_kind(status.st_mode) : HostEntryKind::other;
    close(fd);
    return HostError::none;
  }
  HostError refused = HostError::none;
  if (!host_reach_allows(reach, fd, status, HostWant::read)) refused = HostError::access_denied;
  // The folder is judged only for HostLook::written; other looks need just the reach's consent.
  if (refused == HostError::none && look == HostLook::written) {
    refused = host_judge_folder(path, status, host_trusted_owner(reach));
  }
  if (refused != HostError::none) {
    close(fd);
    return refused;
  }
  *handle = fd;
  return HostError::none;
}

}  // namespace

HostError host_open_regular_input(const std::string& canonical_name, HostHandle* handle,
                                  HostEntryKind* kind, HostLook look) {
  *kind = HostEntryKind::missing;
  if (!host_identity_sound()) return HostError::access_denied;
  HostPath path;
  bool exists = false;
  Reach reach;
  const HostError walked = host_walk_name(canonical_name, &path, &exists, HostWant::read, &reach);
  if (walked != HostError::none) return walked;
  // Noted before the test of exists, so that the path of a missing file is noted too.
  host_note_tried(c_path(path));
  if (!exists) return HostError::file_missing;
  return open_walked(path, reach, handle, kind, look);
}

// Takes a host path instead of a canonical name: the walk starts from the text itself, and no
// tried path is noted. After the walk both share open_walked and its checks.
HostError host_open_regular_path(const std::string& path, HostHandle* handle, HostEntryKind* kind,
                                 HostLook look) {
  *kind = HostEntryKind::missing;
  if (!host_identity_sound()) return HostError::access_denied;
  HostPath walked;
  PendingParts parts;
  const HostError started = start_host_walk(path, &walked, &parts);
  if (started != HostError::none) return started;
  bool exists = false;
  Reach reach;
  const HostError error = host_walk_parts(&walked, parts, HostWant::read, &exists, &reach);
  if (error != HostError::none) return error;
  if (!exists) return HostError::file_missing;
  return open_walked(walked, reach, handle, kind, look);
}

// Opens nothing for writing: an existing file is judged by its mode, reach, folder and access, a
// missing one by whether its folder would take a new entry. In the latter case kind stays missing
// even when the answer is none.
HostError host_check_writable(const std::string& canonical_name, HostEntryKind* kind) {
  *kind = HostEntryKind::missing;
  if (!host_identity_sound()) return HostError::access_denied;
  HostPath path;
  bool exists = false;
  Reach reach;
  const HostError walked = host_walk_name(canonical_name, &path, &exists, HostWant::write, &reach);
  if (walked != HostError::none) return walked;
  const bool held = reach.count > 0;
  struct stat status;
  // If the entry vanished since the walk, the stat fails and the folder is asked instead, as for a
  // file that never existed.
  if (exists && (held ? fstat(reach.entry_fd, &status) : lstat(c_path(path), &status)) == 0) {
    if (S_ISLNK(status.st_mode)) return HostError::access_denied;  // swapped in since the walk
    *kind = entry_kind(status.st_mode);
    // A file without any write bit is refused even to root, whom the access check below would let
    // pass: 0444 & 0222 is 0, while 0644 & 0222 leaves 0200.
    if (*kind == HostEntryKind::directory || (status.st_mode & 0222) == 0 ||
        !host_reach_allows(reach, held ? reach.entry_fd : -1, status, HostWant::write)) {
      return HostError::access_denied;
    }
    if (*kind == HostEntryKind::regular) {
      const HostError judged = host_judge_folder(path, status, host_trusted_owner(reach));
      if (judged != HostError::none) return judged;
    }
    if (held)
      return host_reach_access(reach, reach.entry_fd, W_OK) ? HostError::none
                                                            : HostError::access_denied;
    return faccessat(AT_FDCWD, c_path(path), W_OK, AT_SYMLINK_NOFOLLOW) == 0
               ? HostError::none
               : host_error_kind(errno);
  }
  if (held) {
    // Creating a file needs both write and search permission on its folder.
    return host_reach_access(reach, reach.folder_fd, W_OK | X_OK) ? HostError::none
                                                                  : HostError::access_denied;
  }
  drop_part(&path);
  return access(c_path(path), W_OK | X_OK) == 0 ? HostError::none : host_error_kind(errno);
}

bool host_planted_file(const std::string& canonical_name) {
  HostPath path;
  bool exists = false;
  Reach reach;
  if (host_walk_name(canonical_name, &path, &exists, HostWant::nothing, &reach) !=
          HostError::none ||
      !exists) {
    return false;
  }
  struct stat status;
  // Only a regular file can count as planted; a link, a directory or a failed lstat gives false.
  if (lstat(c_path(path), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Only access_denied counts, so a judgement that fails for another reason also gives false.
  return host_judge_folder(path, status, host_trusted_owner(reach)) == HostError::access_denied;
}

bool host_path_of(const std::string& canonical_name, std::string* path) {
  HostPath walked;
  bool exists = false;
  Reach reach;
  // exists is not consulted, so a file yet to be created has a path too. On failure *path keeps
  // its old value.
  if (host_walk_name(canonical_name, &walked, &exists, HostWant::nothing, &reach) !=
      HostError::none) {
    return false;
  }
  *path = c_path(walked);
  return true;
}

bool host_drive_root(char drive, std::string* root) {
  const std::string* mapped = host_mapped_root(drive);
  if (mapped == nullptr) return false;
  *root = *mapped;
  return true;
}
