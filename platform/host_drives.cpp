// Files of the host, the drive map: the letters from BEX_DRIVE_<letter> (C: the root unless
// named), the working directory as a drive and directory, and descriptors 0 to 2 made sure of.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int DRIVE_COUNT = 26;

// Both arrays are indexed by letter minus 'A'. A directory is kept relative to its root, with
// backslashes and no leading one, so empty means the root itself.
struct DriveMap {
  std::string root[DRIVE_COUNT];  // host directory of each letter; empty: not mapped
  std::string directory[DRIVE_COUNT];
  char current = 'C';
};

DriveMap drives;
bool closed_at_start[3] = {false, false, false};
HostStartNote start_note;
// The working directory's host path, and the path the last open tried, off the heap.
char working_path[PATH_MAX] = "";
char tried_path[PATH_MAX] = "";

// Cuts at room - 1 bytes and always ends the copy with a null; room must be at least 1.
void copy_cut(char* to, std::size_t room, const char* from) {
  std::size_t i = 0;
  for (; i + 1 < room && from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
}

// The minimum of two keeps a lone quote from matching itself, and keeps the length - 2 in
// note_drive from wrapping round.
bool quoted(const char* value) {
  const std::size_t length = std::strlen(value);
  return length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0];
}

// Why BEX_DRIVE_<letter> names no folder, with the setting that would: the value without its
// quotes, or an example.
void note_drive(char letter, const char* value, int error, bool found) {
  // The order of the tests matters: an empty value also fails with ENOENT, and a quoted one
  // usually does, so both are told apart before the errno is looked at.
  HostStartProblem problem = HostStartProblem::drive_unreachable;
  std::string folder = "/srv/bbs";
  if (*value == '\0') {
    problem = HostStartProblem::drive_empty;
  } else if (quoted(value)) {
    problem = HostStartProblem::drive_quoted;
    folder.assign(value + 1, std::strlen(value) - 2);
  } else if (found || error == ENOTDIR) {
    problem = HostStartProblem::drive_not_folder;
  } else if (error == ENOENT) {
    problem = HostStartProblem::drive_missing;
  }
  start_note.problem = problem;
  start_note.letter = letter;
  copy_cut(start_note.value, sizeof start_note.value, value);
  const std::string remedy = std::string("BEX_DRIVE_") + letter + "=" + folder;
  copy_cut(start_note.remedy, sizeof start_note.remedy, remedy.c_str());
}

int drive_index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

// *error the errno of a name that resolves to nothing, 0 for one that is no directory.
bool real_directory(const char* value, std::string* resolved, int* error) {
  char buffer[PATH_MAX];
  if (realpath(value, buffer) == nullptr) {
    *error = errno;
    // Running out of memory says nothing about the setting, so it is thrown rather than noted as a
    // bad folder.
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  struct stat status;
  *error = 0;
  if (stat(buffer, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  *resolved = buffer;
  return true;
}

// Does path lie at or below root? Both are canonical host paths.
bool below(const std::string& path, const std::string& root) {
  // "/" already ends in the separator, so the test below would look one byte too far: for "/srv"
  // it would find 's'.
  if (root == "/") return true;
  if (path.compare(0, root.size(), root) != 0) return false;
  // The separator keeps "/srv/bbs2" from counting as below "/srv/bbs".
  return path.size() == root.size() || path[root.size()] == '/';
}

bool open_null_on(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
  int opened;
  do {
    opened = open("/dev/null", O_RDWR);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return false;
  // open gives the lowest free descriptor, which is fd itself when the lower ones are taken;
  // otherwise the null device is moved there and the spare closed.
  if (opened != fd) {
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    if (!moved) return false;
  }
  closed_at_start[fd] = true;
  return true;
}

}  // namespace

bool host_start_drives() {
  drives = DriveMap{};
  start_note = HostStartNote{};
  // Stands until a more exact reason replaces it, so a failure over the descriptors is reported
  // too.
  start_note.problem = HostStartProblem::other;
  // Done before anything else is opened, or a later file could land on 0 to 2 and receive the
  // program's standard output. Going upwards keeps the lower ones filled.
  for (int fd = 0; fd <= 2; ++fd) {
    if (!open_null_on(fd)) return false;
  }

  // Set before the loop so that BEX_DRIVE_C can replace it.
  drives.root['C' - 'A'] = "/";
  int error = 0;
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    const char letter = static_cast<char>('A' + drive);
    const std::string variable = std::string("BEX_DRIVE_") + letter;
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) continue;
    // The first bad setting ends the start; later letters are not looked at.
    if (!real_directory(value, &drives.root[drive], &error)) {
      note_drive(letter, value, error, error == 0);
      return false;
    }
  }

  std::string working;
  if (!real_directory(".", &working, &error)) {
    start_note.problem = HostStartProblem::working_unreachable;
    return false;
  }
  int best = -1;
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    const std::string& root = drives.root[drive];
    if (root.empty() || !below(working, root)) continue;
    // The deepest root wins: in /srv/bbs/files, D: on /srv/bbs beats C: on /. Of equal roots the
    // first letter stays.
    if (best < 0 || root.size() > drives.root[best].size()) best = drive;
  }
  if (best < 0) {
    // Only where C: is mapped elsewhere: a free letter for the folder itself mends it.
    int free = 'D' - 'A';
    while (free < DRIVE_COUNT - 1 && !drives.root[free].empty()) ++free;
    start_note.problem = HostStartProblem::working_on_no_drive;
    // With C: and D: mapped, free stops at 4 and the note names E:.
    start_note.letter = static_cast<char>('A' + free);
    copy_cut(start_note.value, sizeof start_note.value, working.c_str());
    const std::string remedy = std::string("BEX_DRIVE_") + start_note.letter + "=" + working;
    copy_cut(start_note.remedy, sizeof start_note.remedy, remedy.c_str());
    return false;
  }
  copy_cut(working_path, sizeof working_path, working.c_str());
  start_note.problem = HostStartProblem::none;

  drives.current = static_cast<char>('A' + best);
  // With root /srv/bbs, /srv/bbs/files/new leaves "/files/new" and ends as "files\new". Root "/"
  // takes the slash with it, so the next loop finds none.
  std::string directory = working.substr(drives.root[best].size());
  while (!directory.empty() && directory.front() == '/') directory.erase(0, 1);
  for (char& c : directory) {
    if (c == '/') c = '\\';
  }
  drives.directory[best] = directory;
  return true;
}

const HostStartNote& host_start_note() {
  return start_note;
}

void host_note_tried(const char* path) {
  copy_cut(tried_path, sizeof tried_path, path);
}

// Shortens the path for display: /srv/bbs/files/A tried from /srv/bbs gives "files/A". The result
// points into tried_path, so the next host_note_tried changes it.
const char* host_tried_path() {
  const std::size_t length = std::strlen(working_path);
  if (length > 1 && std::strncmp(tried_path, working_path, length) == 0 &&
      tried_path[length] == '/') {
    return tried_path + length + 1;
  }
  if (length == 1 && tried_path[0] == '/' && tried_path[1] != '\0') return tried_path + 1;
  return tried_path;
}

bool host_descriptor_was_closed(int fd) {
  return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

char host_current_drive() {
  return drives.current;
}

// False for no letter or an unmapped one, with *directory left as it was. Mapped drives other than
// the starting one give an empty directory.
bool host_current_directory(char drive, std::string* directory) {
  const int index = drive_index(drive);
  if (index < 0 || drives.root[index].empty()) return false;
  *directory = drives.directory[index];
  return true;
}

// The pointer leads into the drive map, which host_start_drives builds anew.
const std::string* host_mapped_root(char drive) {
  const int index = drive_index(drive);
  if (index < 0 || drives.root[index].empty()) return nullptr;
  return &drives.root[index];
}
