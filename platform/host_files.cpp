// Files of the host by handle: the drive map, names looked up without regard to ASCII case,
// read-ahead for regular files, and the one table from errno to the kinds of HostError.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int DRIVE_COUNT = 26;
constexpr std::size_t READ_AHEAD_SIZE = std::size_t{128} * 1024;
// The kernel copies into a block far faster when it starts on a cache line than 16 bytes past a
// page, where a block of this size from the heap lands.
constexpr std::size_t READ_AHEAD_ALIGNMENT = 64;

struct DriveMap {
  std::string root[DRIVE_COUNT];  // host directory of each letter; empty: not mapped
  std::string directory[DRIVE_COUNT];
  char current = 'C';
};

// One slot per descriptor; the block stays allocated after the close for the next open.
struct ReadAhead {
  std::unique_ptr<char[]> storage;
  char* block = nullptr;  // inside storage, on a cache line
  std::size_t fill = 0;
  std::size_t position = 0;
  bool active = false;
};

DriveMap drives;
bool closed_at_start[3] = {false, false, false};
std::vector<ReadAhead> read_aheads;

int drive_index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || fold(a[i]) != fold(b[i])) return false;
  }
  return b[i] == '\0';
}

std::string join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool real_directory(const char* value, std::string* resolved) {
  char buffer[PATH_MAX];
  if (realpath(value, buffer) == nullptr) return false;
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

// The entry of directory whose name is name regardless of case: the exact spelling first,
// else the first match in byte order. 0, ENOENT, or the errno that stopped the search.
int find_entry(const std::string& directory, const std::string& name, std::string* spelling) {
  if (name.empty() || name == "." || name == "..") return ENOENT;
  struct stat status;
  if (lstat(join(directory, name).c_str(), &status) == 0) {
    *spelling = name;
    return 0;
  }
  if (errno != ENOENT) return errno;
  DIR* listing = opendir(directory.c_str());
  // An unreadable directory cannot show another spelling; a lack of handles is reported.
  if (listing == nullptr) return errno == EACCES ? ENOENT : errno;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!same_ignoring_case(name, entry->d_name)) continue;
    if (!found || spelling->compare(entry->d_name) > 0) *spelling = entry->d_name;
    found = true;
  }
  closedir(listing);
  return found ? 0 : ENOENT;
}

// Maps a canonical name onto a host path. The directory parts must exist; the last part
// keeps its host spelling when it exists, else the spelling given (*exists false).
HostError resolve_name(const std::string& canonical_name, std::string* path, bool* exists) {
  if (canonical_name.size() < 2 || canonical_name[1] != ':') return HostError::path_missing;
  const int drive = drive_index(canonical_name[0]);
  if (drive < 0 || drives.root[drive].empty()) return HostError::path_missing;

  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 2; i <= canonical_name.size(); ++i) {
    const char c = i < canonical_name.size() ? canonical_name[i] : '\\';
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }

  *path = drives.root[drive];
  *exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string spelling;
    const int error = find_entry(*path, parts[i], &spelling);
    const bool last = i + 1 == parts.size();
    if (last) {
      if (error == ENOENT) {
        *exists = false;
        *path = join(*path, parts[i]);
        return HostError::none;
      }
      if (error != 0) return host_error_kind(error);
      *path = join(*path, spelling);
      return HostError::none;
    }
    if (error == ENOENT || error == ENOTDIR) return HostError::path_missing;
    if (error != 0) return host_error_kind(error);
    *path = join(*path, spelling);
    struct stat status;
    if (stat(path->c_str(), &status) != 0) {
      return (errno == ENOENT) ? HostError::path_missing : host_error_kind(errno);
    }
    if (!S_ISDIR(status.st_mode)) return HostError::path_missing;
  }
  return HostError::none;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void start_read_ahead(int fd) {
  if (static_cast<std::size_t>(fd) >= read_aheads.size()) read_aheads.resize(fd + 1);
  ReadAhead& slot = read_aheads[fd];
  if (!slot.storage) {
    slot.storage = std::make_unique_for_overwrite<char[]>(READ_AHEAD_SIZE + READ_AHEAD_ALIGNMENT);
    const auto address = reinterpret_cast<std::uintptr_t>(slot.storage.get());
    const std::size_t skip =
        (READ_AHEAD_ALIGNMENT - address % READ_AHEAD_ALIGNMENT) % READ_AHEAD_ALIGNMENT;
    slot.block = slot.storage.get() + skip;
  }
  slot.fill = 0;
  slot.position = 0;
  slot.active = true;
}

ReadAhead* read_ahead_of(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= read_aheads.size()) return nullptr;
  ReadAhead& slot = read_aheads[fd];
  return slot.active ? &slot : nullptr;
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

}  // namespace

bool host_start_files() {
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

HostError host_open_input(const std::string& canonical_name, HostHandle* handle) {
  std::string path;
  bool exists = false;
  const HostError resolved = resolve_name(canonical_name, &path, &exists);
  if (resolved != HostError::none) return resolved;
  if (!exists) return HostError::file_missing;

  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return host_error_kind(errno);
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  if (error != 0) {
    close(fd);
    return host_error_kind(error);
  }
  if (S_ISREG(status.st_mode)) start_read_ahead(fd);
  *handle = fd;
  return HostError::none;
}

HostError host_open_output(const std::string& canonical_name, HostHandle* handle) {
  std::string path;
  bool exists = false;
  const HostError resolved = resolve_name(canonical_name, &path, &exists);
  if (resolved != HostError::none) return resolved;
  if (!exists) return HostError::file_missing;

  // Checked before the open, so a read-only file is refused to root too and stays untouched.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? HostError::file_missing : host_error_kind(errno);
  }
  if (S_ISDIR(status.st_mode) || (status.st_mode & 0222) == 0) return HostError::access_denied;

  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return host_error_kind(errno);
  *handle = fd;
  return HostError::none;
}

HostError host_create(const std::string& canonical_name) {
  std::string path;
  bool exists = false;
  const HostError resolved = resolve_name(canonical_name, &path, &exists);
  if (resolved != HostError::none) return resolved;

  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return host_error_kind(errno);
  close(fd);
  return HostError::none;
}

HostError host_read(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  ReadAhead* ahead = read_ahead_of(handle);
  if (ahead == nullptr) return read_retrying(handle, buffer, size, got);

  std::size_t done = 0;
  while (done < size) {
    if (ahead->position == ahead->fill) {
      std::size_t filled = 0;
      const HostError error = read_retrying(handle, ahead->block, READ_AHEAD_SIZE, &filled);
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
    std::memcpy(buffer + done, ahead->block + ahead->position, step);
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
    const HostError error = read_retrying(handle, ahead->block, READ_AHEAD_SIZE, &filled);
    ahead->fill = filled;
    ahead->position = 0;
    if (error != HostError::none) return error;
  }
  const std::size_t step = std::min(size, ahead->fill - ahead->position);
  *bytes = ahead->block + ahead->position;
  ahead->position += step;
  *got = step;
  return HostError::none;
}

HostError host_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written) {
  *written = 0;
  if (size == 0) {
    struct stat status;
    if (fstat(handle, &status) != 0) return write_error_kind(errno);
    if (!S_ISREG(status.st_mode)) return HostError::none;
    const off_t here = lseek(handle, 0, SEEK_CUR);
    if (here < 0) return write_error_kind(errno);
    int result;
    do {
      result = ftruncate(handle, here);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? HostError::none : write_error_kind(errno);
  }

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
  *written = done;
  return HostError::none;
}

HostError host_close(HostHandle handle) {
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
    default:
      return HostError::other;
  }
}
