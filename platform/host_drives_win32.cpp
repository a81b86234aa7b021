// Files of the host on Windows, the drive map: each letter is that Windows drive unless
// BEX_DRIVE_<letter> names a folder for it, and the working directory is Windows' current drive
// and directory, or lies on the mapped drive whose folder holds it.

#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr int DRIVE_COUNT = 26;
constexpr UINT NAME_CODE_PAGE = 437;

struct DriveMap {
  std::wstring root[DRIVE_COUNT];      // extended-length, no closing "\"; empty: no such drive
  std::string directory[DRIVE_COUNT];  // code page 437, "\"-separated, without its leading "\"
  char current = 'C';
};

DriveMap drives;
HostStartNote start_note;
// The working directory as a person writes it, and the path the last open tried, off the heap.
char working_path[1024] = "";
char tried_path[1024] = "";

void copy_cut(char* to, std::size_t room, const std::string& from) {
  const std::size_t length = from.size() < room ? from.size() : room - 1;
  from.copy(to, length);
  to[length] = '\0';
}

bool quoted(const std::wstring& value) {
  return value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
         value.back() == value.front();
}

void note_remedy(char letter, const std::string& folder) {
  copy_cut(start_note.remedy, sizeof start_note.remedy,
           std::string("set BEX_DRIVE_") + letter + "=" + folder);
}

// Why BEX_DRIVE_<letter> names no folder, with the setting that would.
void note_drive(int drive, const std::wstring& value) {
  const char letter = static_cast<char>('A' + drive);
  start_note.letter = letter;
  copy_cut(start_note.value, sizeof start_note.value, host_shown_path(value));
  std::string folder = "D:\\BBS";
  if (value.empty()) {
    start_note.problem = HostStartProblem::drive_empty;
  } else if (quoted(value)) {
    start_note.problem = HostStartProblem::drive_quoted;
    folder = host_shown_path(value.substr(1, value.size() - 2));
  } else {
    const DWORD attributes = GetFileAttributesW(value.c_str());
    const DWORD error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      start_note.problem = HostStartProblem::drive_not_folder;
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
               error == ERROR_BAD_NETPATH || error == ERROR_INVALID_NAME) {
      start_note.problem = HostStartProblem::drive_missing;
    } else {
      start_note.problem = HostStartProblem::drive_unreachable;
    }
  }
  note_remedy(letter, folder);
}

// A drive with no medium, or one gone, fails the call that meets it, as any other failure,
// instead of asking the user in a dialog box that a nightly task would wait on for ever: set
// at the program's start, for the run, --check and --show alike.
[[maybe_unused]] const UINT error_mode_before =
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

int drive_index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A full path from Windows in the extended-length form, closing "\" removed: no name is then
// changed on the way (trailing dots and blanks stay), and no length limit applies.
std::wstring extended(std::wstring path) {
  if (starts_with(path, L"\\\\?\\")) {
  } else if (starts_with(path, L"\\\\.\\")) {
    path[2] = L'?';
  } else if (starts_with(path, L"\\\\")) {
    path.replace(0, 2, L"\\\\?\\UNC\\");
  } else {
    path.insert(0, L"\\\\?\\");
  }
  while (path.size() > host_volume_length(path) && path.back() == L'\\') path.pop_back();
  return path;
}

bool full_path(const wchar_t* name, std::wstring* full) {
  const DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring buffer(size, L'\0');
  const DWORD length = GetFullPathNameW(name, size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return false;
  buffer.resize(length);
  *full = extended(buffer);
  return true;
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW((path + L"\\").c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool same_ignoring_case(const wchar_t* a, const wchar_t* b, std::size_t length) {
  return length == 0 || CompareStringOrdinal(a, static_cast<int>(length), b,
                                             static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// Does path lie at or below root, as Windows compares names?
bool below(const std::wstring& path, const std::wstring& root) {
  if (path.size() < root.size() || !same_ignoring_case(path.data(), root.data(), root.size())) {
    return false;
  }
  return path.size() == root.size() || path[root.size()] == L'\\';
}

// The folders of path below root as code page 437 bytes, each character exactly.
bool directory_below(const std::wstring& path, const std::wstring& root, std::string* directory) {
  std::size_t start = root.size();
  while (start < path.size() && path[start] == L'\\') ++start;
  directory->clear();
  if (start == path.size()) return true;
  const wchar_t* wide = path.data() + start;
  const int length = static_cast<int>(path.size() - start);
  BOOL inexact = FALSE;
  const int size = WideCharToMultiByte(NAME_CODE_PAGE, WC_NO_BEST_FIT_CHARS, wide, length, nullptr,
                                       0, nullptr, &inexact);
  if (size <= 0 || inexact) return false;
  directory->resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(NAME_CODE_PAGE, WC_NO_BEST_FIT_CHARS, wide, length, directory->data(), size,
                      nullptr, &inexact);
  return !inexact;
}

std::wstring short_path(const std::wstring& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring buffer(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), size);
  if (length == 0 || length >= size) return path;
  buffer.resize(length);
  return buffer;
}

// A folder whose name code page 437 cannot spell is taken by its short name, which it can.
bool directory_text(const std::wstring& path, const std::wstring& root, std::string* directory) {
  if (directory_below(path, root, directory)) return true;
  const std::wstring short_root = short_path(root);
  const std::wstring shortened = short_path(path);
  return below(shortened, short_root) && directory_below(shortened, short_root, directory);
}

bool mapped_root(int drive, std::wstring* root) {
  const std::wstring variable = std::wstring(L"BEX_DRIVE_") + static_cast<wchar_t>(L'A' + drive);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
  if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  std::wstring value(size, L'\0');
  const DWORD length =
      size == 0 ? 0 : GetEnvironmentVariableW(variable.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  root->clear();
  if (!value.empty() && full_path(value.c_str(), root) && !is_directory(*root)) root->clear();
  if (root->empty()) note_drive(drive, value);
  return true;
}

}  // namespace

bool host_start_drives() {
  drives = DriveMap{};
  start_note = HostStartNote{};
  start_note.problem = HostStartProblem::other;
  const DWORD present = GetLogicalDrives();
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    std::wstring& root = drives.root[drive];
    if (mapped_root(drive, &root)) {
      // A mapping that names no folder is a mistake to report, not a drive to leave out.
      if (root.empty()) return false;
      continue;
    }
    if ((present & (DWORD{1} << drive)) == 0) continue;
    root = std::wstring(L"\\\\?\\") + static_cast<wchar_t>(L'A' + drive) + L':';
    // Another drive's current directory is the one Windows keeps for it.
    const wchar_t drive_only[] = {static_cast<wchar_t>(L'A' + drive), L':', L'\0'};
    std::wstring directory;
    if (!full_path(drive_only, &directory) || !below(directory, root) ||
        !directory_text(directory, root, &drives.directory[drive])) {
      drives.directory[drive].clear();
    }
  }

  std::wstring working;
  if (!full_path(L".", &working)) return false;
  int best = -1;
  for (int drive = 0; drive < DRIVE_COUNT; ++drive) {
    const std::wstring& root = drives.root[drive];
    if (root.empty() || !below(working, root)) continue;
    if (best < 0 || root.size() > drives.root[best].size()) best = drive;
  }
  if (best < 0) {
    // A UNC path: a free letter for the folder itself mends it.
    int free = 'D' - 'A';
    while (free < DRIVE_COUNT - 1 && !drives.root[free].empty()) ++free;
    start_note.problem = HostStartProblem::working_on_no_drive;
    start_note.letter = static_cast<char>('A' + free);
    copy_cut(start_note.value, sizeof start_note.value, host_shown_path(working));
    note_remedy(start_note.letter, host_shown_path(working));
    return false;
  }
  drives.current = static_cast<char>('A' + best);
  if (!directory_text(working, drives.root[best], &drives.directory[best])) return false;
  copy_cut(working_path, sizeof working_path, host_shown_path(working));
  start_note.problem = HostStartProblem::none;
  return true;
}

const HostStartNote& host_start_note() {
  return start_note;
}

void host_note_tried(const std::wstring& path) {
  copy_cut(tried_path, sizeof tried_path, host_shown_path(path));
}

// Below the working directory as Windows compares names: without regard to case.
const char* host_tried_path() {
  const std::size_t length = std::strlen(working_path);
  if (length == 0 || std::strlen(tried_path) <= length) return tried_path;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(tried_path[i]);
    const auto b = static_cast<unsigned char>(working_path[i]);
    if (a != b && (a | 0x20) != (b | 0x20)) return tried_path;
  }
  if (working_path[length - 1] == '\\') return tried_path + length;
  return tried_path[length] == '\\' ? tried_path + length + 1 : tried_path;
}

// Windows gives no descriptor numbers for files to take: nothing stands in for a closed one.
bool host_descriptor_was_closed(int) {
  return false;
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

bool host_root_path(char drive, std::wstring* root) {
  const int index = drive_index(drive);
  if (index < 0 || drives.root[index].empty()) return false;
  *root = drives.root[index];
  return true;
}
