// Files of the host on Windows, the look that changes nothing and never waits (--check and
// --show): regular files opened for reading without their access time, whether a run could
// write a file, and names as a person writes them.

#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

#include <windows.h>

#include <new>
#include <string>

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HostError last_error() {
  return host_error_kind(static_cast<int>(GetLastError()));
}

HostEntryKind kind_of_type(DWORD type) {
  switch (type) {
    case FILE_TYPE_DISK:
      return HostEntryKind::regular;
    case FILE_TYPE_PIPE:
      return HostEntryKind::named_pipe;
    case FILE_TYPE_CHAR:
      return HostEntryKind::device;
    default:
      return HostEntryKind::other;
  }
}

HANDLE open_for_look(const std::wstring& path) {
  // The access time of the file is left as it was, where the handle may keep it so.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, SHARE_ALL, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    FILETIME keep;
    keep.dwLowDateTime = 0xFFFFFFFF;
    keep.dwHighDateTime = 0xFFFFFFFF;
    SetFileTime(file, nullptr, &keep, nullptr);
    return file;
  }
  if (GetLastError() != ERROR_ACCESS_DENIED) return file;
  return CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HostError open_regular(const std::wstring& path, HostHandle* handle, HostEntryKind* kind) {
  *kind = HostEntryKind::missing;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = HostEntryKind::directory;
    return HostError::none;
  }
  const HANDLE file = open_for_look(path);
  if (file == INVALID_HANDLE_VALUE) {
    *kind = HostEntryKind::regular;
    return last_error();
  }
  *kind = kind_of_type(GetFileType(file));
  BY_HANDLE_FILE_INFORMATION information;
  if (*kind == HostEntryKind::regular && GetFileInformationByHandle(file, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = HostEntryKind::directory;
  }
  if (*kind != HostEntryKind::regular) {
    CloseHandle(file);
    return HostError::none;
  }
  *handle = host_handle_of(file);
  return HostError::none;
}

// A run opens an existing file for writing, or creates one in its folder.
HostError check_writable(const std::wstring& path, bool exists, HostEntryKind* kind) {
  if (exists) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      *kind = directory ? HostEntryKind::directory : HostEntryKind::regular;
      if (directory || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return HostError::access_denied;
      }
      const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_DATA, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) return last_error();
      *kind = kind_of_type(GetFileType(file));
      CloseHandle(file);
      return HostError::none;
    }
  }
  std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  if (folder.size() == host_volume_length(folder)) folder += L'\\';
  const HANDLE directory = CreateFileW(folder.c_str(), FILE_ADD_FILE, SHARE_ALL, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return last_error();
  CloseHandle(directory);
  return HostError::none;
}

// A path as the file system spells its parts: each as its folder lists it, in its case and with
// its long name, where it exists; the parts that do not exist as given. No part holds "*" or "?".
std::wstring spelled(const std::wstring& path) {
  const std::size_t volume = host_volume_length(path);
  std::wstring out = path.substr(0, volume);
  for (std::size_t i = volume; i < path.size();) {
    if (path[i] == L'\\') {
      out += L'\\';
      ++i;
      continue;
    }
    std::size_t end = path.find(L'\\', i);
    if (end == std::wstring::npos) end = path.size();
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((out + path.substr(i, end - i)).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      out += found.cFileName;
    } else {
      out += path.substr(i, end - i);
    }
    i = end;
  }
  return out;
}

}  // namespace

HostError host_open_regular_input(const std::string& canonical_name, HostHandle* handle,
                                  HostEntryKind* kind, HostLook /*look*/) {
  *kind = HostEntryKind::missing;
  try {
    std::wstring path;
    bool exists = false;
    const HostError walked = host_walk_name(canonical_name, HostWant::read, &path, &exists);
    if (walked != HostError::none) return walked;
    host_note_tried(path);
    if (!exists) return HostError::file_missing;
    return open_regular(path, handle, kind);
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
}

HostError host_open_regular_path(const std::string& path, HostHandle* handle, HostEntryKind* kind,
                                 HostLook /*look*/) {
  *kind = HostEntryKind::missing;
  try {
    // The command line comes in Windows' own code page.
    std::wstring wide;
    if (!host_wide_text(path, CP_ACP, &wide)) return HostError::file_missing;
    return open_regular(wide, handle, kind);
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
}

HostError host_check_writable(const std::string& canonical_name, HostEntryKind* kind) {
  *kind = HostEntryKind::missing;
  try {
    std::wstring path;
    bool exists = false;
    const HostError walked = host_walk_name(canonical_name, HostWant::write, &path, &exists);
    if (walked != HostError::none) return walked;
    return check_writable(path, exists, kind);
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
}

// Windows judges who may replace a file by its access list, which the open already asks.
bool host_planted_file(const std::string& /*canonical_name*/) {
  return false;
}

bool host_path_of(const std::string& canonical_name, std::string* path) {
  try {
    std::wstring walked;
    bool exists = false;
    if (host_walk_name(canonical_name, HostWant::nothing, &walked, &exists) != HostError::none) {
      return false;
    }
    // Shown as the folders spell themselves, not as the canonical name upper-cased them.
    walked = spelled(walked);
    *path = host_shown_path(walked);
    if (path->size() == 2) *path += '\\';
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool host_drive_root(char drive, std::string* root) {
  std::wstring path;
  if (!host_root_path(drive, &path)) return false;
  *root = host_shown_path(path);
  if (root->size() == 2) *root += '\\';
  return true;
}
