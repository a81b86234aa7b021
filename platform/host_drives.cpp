// Files of the host, the drive map: the letters from BEX_DRIVE_<letter> (C: the root unless
// named), the working directory as a drive and directory, and descriptors 0 to 2 made sure of.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_shared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

namespace {

constexpr int DRIVE_COUNT = 26;

struct DriveMap {
  std::string root[DRIVE_COUNT];  // host directory of each letter; empty: not mapped
  std::string directory[DRIVE_COUNT];
  char current = 'C';
};

DriveMap drives;
bool closed_at_start[3] = {false, false, false};
bool start_lacked_memory = false;

int drive_index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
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

const std::string* host_mapped_root(char drive) {
  const int index = drive_index(drive);
  if (index < 0 || drives.root[index].empty()) return nullptr;
  return &drives.root[index];
}
