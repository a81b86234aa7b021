// Files of the host on Windows, names: canonical names in code page 437 as extended-length
// Windows paths, the walk that meets every link and junction of a name under the rule for links,
// and the opens of a name by the path the walk found.

#include "platform/host_blocks_internal.h"
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr UINT NAME_CODE_PAGE = 437;
// As many links as Windows itself follows in one name.
constexpr int LINK_LIMIT = 63;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The reparse data's layout: the tag, the length, then the offsets and lengths of the two names
// in bytes from the start of the name buffer, which follows the flags of a symbolic link.
constexpr std::size_t SUBSTITUTE_OFFSET_AT = 8;
constexpr std::size_t SUBSTITUTE_LENGTH_AT = 10;
constexpr std::size_t LINK_FLAGS_AT = 16;
constexpr std::size_t LINK_NAMES_AT = 20;
constexpr std::size_t JUNCTION_NAMES_AT = 16;
constexpr ULONG LINK_RELATIVE = 1;

std::uint16_t word_at(const unsigned char* data, std::size_t at) {
  std::uint16_t value;
  std::memcpy(&value, data + at, sizeof value);
  return value;
}

// The parts of a name still to walk, "\"-separated; a link's target goes in front of them.
struct PendingParts {
  std::wstring text;
  std::size_t next = 0;
};

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A volume's root as a folder to open ends in "\"; any other folder does not.
std::wstring openable(const std::wstring& path) {
  return path.size() == host_volume_length(path) ? path + L"\\" : path;
}

void drop_part(std::wstring* path) {
  const std::size_t cut = path->find_last_of(L'\\');
  if (cut != std::wstring::npos && cut >= host_volume_length(*path)) path->resize(cut);
}

bool start_walk(const std::string& canonical_name, std::wstring* path, PendingParts* parts) {
  if (canonical_name.size() < 2 || canonical_name[1] != ':') return false;
  if (!host_root_path(canonical_name[0], path)) return false;
  if (!host_wide_text(canonical_name.substr(2), NAME_CODE_PAGE, &parts->text)) return false;
  for (wchar_t& c : parts->text) {
    if (c == L'/') c = L'\\';
  }
  parts->next = 0;
  return true;
}

// How a walk ended, for the note that --check's advice is made of.
struct Stop {
  HostWalkStop stop = HostWalkStop::none;
  std::wstring at;
  unsigned owner_number = 0;  // of the link concerned
};

HostError stopped(Stop* stop, HostWalkStop kind, const std::wstring& at, HostError error) {
  stop->stop = kind;
  stop->at = at;
  return error;
}

// A link in the folder path is followed for its owner, or for the folder's owner and then
// under that owner's reach; any other is refused.
HostError may_follow(HANDLE link, const std::wstring& folder, const std::wstring& candidate,
                     Reach* reach, Stop* stop) {
  PSECURITY_DESCRIPTOR link_descriptor = nullptr;
  PSECURITY_DESCRIPTOR folder_descriptor = nullptr;
  const PSID link_owner = host_owner_of(link, &link_descriptor);
  PSID folder_owner = nullptr;
  HostError allowed = HostError::none;
  const HANDLE holder = CreateFileW(openable(folder).c_str(), READ_CONTROL, SHARE_ALL, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (holder != INVALID_HANDLE_VALUE) {
    folder_owner = host_owner_of(holder, &folder_descriptor);
    CloseHandle(holder);
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
    // A holding folder gone since the link was found leaves the path missing, not a file.
    allowed = stopped(stop, HostWalkStop::folder_missing, folder, HostError::path_missing);
  }
  if (allowed == HostError::none) {
    switch (host_may_follow_link(link_owner, folder_owner, host_run_user())) {
      case HostLinkTrust::refused:
        allowed = stopped(stop, HostWalkStop::link_refused, candidate, HostError::access_denied);
        stop->owner_number = host_account_number(link_owner);
        break;
      case HostLinkTrust::for_folder_owner:
        if (reach->count == REACH_OWNERS) {
          allowed = stopped(stop, HostWalkStop::out_of_reach, candidate, HostError::access_denied);
          stop->owner_number = host_account_number(link_owner);
        } else {
          CopySid(SECURITY_MAX_SID_SIZE, reach->owners[reach->count++], link_owner);
        }
        break;
      case HostLinkTrust::trusted:
        break;
    }
  }
  LocalFree(link_descriptor);
  LocalFree(folder_descriptor);
  return allowed;
}

HostError missing(DWORD error, bool last) {
  if (error == ERROR_FILE_NOT_FOUND)
    return last ? HostError::file_missing : HostError::path_missing;
  return host_error_kind(static_cast<int>(error));
}

// path + "\" + the part is a reparse point. When it is a link or a junction that may be
// followed, puts its target in front of the parts still to walk and leaves *path at the folder
// the target starts from; *link false for any other reparse point, which is a file or folder.
HostError follow_link(const std::wstring& candidate, std::wstring* path, bool last,
                      PendingParts* parts, Reach* reach, Stop* stop, bool* link) {
  *link = false;
  const HANDLE handle = CreateFileW(
      candidate.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return missing(GetLastError(), last);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return host_error_kind(static_cast<int>(error));
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      !IsReparseTagNameSurrogate(tag.ReparseTag)) {
    CloseHandle(handle);
    return HostError::none;
  }
  *link = true;
  HostError error = may_follow(handle, *path, candidate, reach, stop);
  static unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD size = 0;
  if (error == HostError::none && !DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0,
                                                   data, sizeof data, &size, nullptr)) {
    error = missing(GetLastError(), last);
  }
  CloseHandle(handle);
  if (error != HostError::none) return error;

  std::wstring target;
  bool relative = false;
  // A link of a kind that names no path Windows can follow is refused, as Windows refuses it.
  if (!host_link_target(data, size, &target, &relative)) {
    return stopped(stop, HostWalkStop::other, candidate, HostError::access_denied);
  }
  std::wstring rest = parts->text.substr(parts->next);
  if (!relative) {
    const std::size_t volume = host_volume_length(target);
    *path = target.substr(0, volume);
    target.erase(0, volume);
  } else if (!target.empty() && target[0] == L'\\') {
    path->resize(host_volume_length(*path));
  }
  parts->text = target + L"\\" + rest;
  parts->next = 0;
  return HostError::none;
}

// Under a reach, a folder looked into and the file at the end (for want) must be the owners'.
HostError within_reach(const Reach& reach, const std::wstring& path, ACCESS_MASK access,
                       Stop* stop) {
  if (host_reach_allows(reach, openable(path), access)) return HostError::none;
  stop->owner_number = host_account_number(const_cast<BYTE*>(reach.owners[reach.count - 1]));
  return stopped(stop, HostWalkStop::out_of_reach, path, HostError::access_denied);
}

HostError walk(const std::string& canonical_name, HostWant want, std::wstring* path, bool* exists,
               Stop* stop, bool* after_link) {
  PendingParts parts;
  if (!start_walk(canonical_name, path, &parts)) {
    return stopped(stop, HostWalkStop::other, L"", HostError::path_missing);
  }
  *exists = true;
  int links = 0;
  Reach reach;
  const std::wstring& text = parts.text;
  for (;;) {
    while (parts.next < text.size() && text[parts.next] == L'\\') ++parts.next;
    if (parts.next == text.size()) break;
    const std::size_t begin = parts.next;
    while (parts.next < text.size() && text[parts.next] != L'\\') ++parts.next;
    const std::wstring name = text.substr(begin, parts.next - begin);
    std::size_t after = parts.next;
    while (after < text.size() && text[after] == L'\\') ++after;
    const bool last = after == text.size();
    if (name == L".") continue;
    if (name == L"..") {
      drop_part(path);
      continue;
    }
    const HostError searched = within_reach(reach, *path, FILE_TRAVERSE, stop);
    if (searched != HostError::none) return searched;

    const std::wstring candidate = *path + L"\\" + name;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED) {
        return stopped(stop, HostWalkStop::folder_closed, *path, HostError::access_denied);
      }
      if (error != ERROR_FILE_NOT_FOUND) {
        return stopped(stop, HostWalkStop::other, candidate,
                       host_error_kind(static_cast<int>(error)));
      }
      if (!last) {
        return stopped(stop, HostWalkStop::folder_missing, candidate, HostError::path_missing);
      }
      *path = candidate;
      *exists = false;
      break;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      bool link = false;
      if (++links > LINK_LIMIT) {
        return stopped(stop, HostWalkStop::link_loop, candidate, HostError::path_missing);
      }
      const HostError followed = follow_link(candidate, path, last, &parts, &reach, stop, &link);
      if (followed != HostError::none) return followed;
      if (link) {
        *after_link = true;
        continue;
      }
    }
    if (!last && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return stopped(stop, HostWalkStop::not_a_folder, candidate, HostError::path_missing);
    }
    *path = candidate;
  }
  if (want == HostWant::nothing || reach.count == 0) return HostError::none;
  if (!*exists) {
    std::wstring folder = *path;
    drop_part(&folder);
    return want == HostWant::write ? within_reach(reach, folder, FILE_ADD_FILE, stop)
                                   : HostError::none;
  }
  return within_reach(reach, *path, want == HostWant::read ? FILE_READ_DATA : FILE_WRITE_DATA,
                      stop);
}

HostError guarded_walk(const std::string& canonical_name, HostWant want, std::wstring* path,
                       bool* exists, Stop* stop, bool* after_link) {
  try {
    return walk(canonical_name, want, path, exists, stop, after_link);
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
}

bool is_link(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Opens a canonical name by the path its walk found. That path held no link; a link put in
// place of its last part since is refused. *opened, when given, is the path opened.
HostError open_name(const std::string& canonical_name, DWORD access, DWORD disposition,
                    HANDLE* handle, std::wstring* opened) {
  std::wstring path;
  bool exists = false;
  Stop stop;
  bool after_link = false;
  const HostWant want = (access & GENERIC_WRITE) != 0 ? HostWant::write : HostWant::read;
  // As named until the walk finds it.
  std::wstring rest;
  if (canonical_name.size() >= 3 && host_root_path(canonical_name[0], &path) &&
      host_wide_text(canonical_name.substr(3), NAME_CODE_PAGE, &rest)) {
    host_note_tried(rest.empty() ? path : path + L"\\" + rest);
  } else {
    host_note_tried(std::wstring());
  }
  path.clear();
  const HostError walked = walk(canonical_name, want, &path, &exists, &stop, &after_link);
  if (walked != HostError::none) return walked;
  host_note_tried(path);
  if (!exists && disposition == OPEN_EXISTING) return HostError::file_missing;
  *handle = CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (*handle == INVALID_HANDLE_VALUE) return host_error_kind(static_cast<int>(GetLastError()));
  if (is_link(*handle)) {
    CloseHandle(*handle);
    return HostError::access_denied;
  }
  if (opened != nullptr) *opened = path;
  return HostError::none;
}

HostError open_guarded(const std::string& canonical_name, DWORD access, DWORD disposition,
                       HANDLE* handle, std::wstring* opened = nullptr) {
  try {
    return open_name(canonical_name, access, disposition, handle, opened);
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
}

}  // namespace

bool host_wide_text(const std::string& bytes, UINT code_page, std::wstring* wide) {
  wide->clear();
  if (bytes.empty()) return true;
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return false;
  wide->resize(static_cast<std::size_t>(size));
  return MultiByteToWideChar(code_page, 0, bytes.data(), length, wide->data(), size) == size;
}

std::string host_shown_path(const std::wstring& path) {
  std::wstring shown = path;
  if (starts_with(shown, L"\\\\?\\UNC\\")) {
    shown.replace(0, 8, L"\\\\");
  } else if (starts_with(shown, L"\\\\?\\")) {
    shown.erase(0, 4);
  }
  if (shown.empty()) return std::string();
  const int length = static_cast<int>(shown.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, shown.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, shown.data(), length, text.data(), size, nullptr, nullptr);
  }
  return text;
}

std::size_t host_volume_length(const std::wstring& path) {
  if (!starts_with(path, L"\\\\?\\")) return 0;
  std::size_t end;
  if (path.compare(4, 4, L"UNC\\") == 0) {
    end = path.find(L'\\', 8);
    if (end != std::wstring::npos) end = path.find(L'\\', end + 1);
  } else {
    end = path.find(L'\\', 4);
  }
  return end == std::wstring::npos ? path.size() : end;
}

HostError host_walk_name(const std::string& canonical_name, HostWant want, std::wstring* path,
                         bool* exists) {
  Stop stop;
  bool after_link = false;
  return guarded_walk(canonical_name, want, path, exists, &stop, &after_link);
}

HostWalkNote host_walk_note(const std::string& canonical_name, bool for_output) {
  HostWalkNote note;
  try {
    std::wstring path;
    bool exists = false;
    Stop stop;
    const HostError walked = walk(canonical_name, for_output ? HostWant::write : HostWant::read,
                                  &path, &exists, &stop, &note.after_link);
    if (walked == HostError::none) return note;
    note.stop = stop.stop == HostWalkStop::none ? HostWalkStop::other : stop.stop;
    note.at = host_shown_path(stop.at);
    note.owner = stop.owner_number;
  } catch (const std::bad_alloc&) {
    note.stop = HostWalkStop::other;
  }
  return note;
}

bool host_link_target(const void* data, std::size_t size, std::wstring* target, bool* relative) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size < JUNCTION_NAMES_AT) return false;
  ULONG tag;
  std::memcpy(&tag, bytes, sizeof tag);
  std::size_t names = 0;
  *relative = false;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if (size < LINK_NAMES_AT) return false;
    ULONG flags;
    std::memcpy(&flags, bytes + LINK_FLAGS_AT, sizeof flags);
    *relative = (flags & LINK_RELATIVE) != 0;
    names = LINK_NAMES_AT;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = JUNCTION_NAMES_AT;
  } else {
    return false;
  }
  const std::size_t offset = names + word_at(bytes, SUBSTITUTE_OFFSET_AT);
  const std::size_t length = word_at(bytes, SUBSTITUTE_LENGTH_AT);
  if (length == 0 || length % 2 != 0 || offset + length > size) return false;
  target->assign(length / 2, L'\0');
  std::memcpy(target->data(), bytes + offset, length);
  if (*relative) return true;
  // An absolute target is an NT name, "\??\C:\DIR" or "\??\UNC\SERVER\SHARE\DIR".
  if (!starts_with(*target, L"\\??\\")) return false;
  (*target)[1] = L'\\';
  (*target)[2] = L'?';
  while (target->size() > host_volume_length(*target) && target->back() == L'\\') {
    target->pop_back();
  }
  return true;
}

namespace {

// A device or a pipe, reached through a link or a device path, may give bytes without end,
// take none, or wait for ever: judged on the opened handle and closed before any transfer.
bool refused_as_no_disk_file(HANDLE file) {
  if (GetFileType(file) == FILE_TYPE_DISK) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

HostError host_open_input(const std::string& canonical_name, HostHandle* handle,
                          bool* character_device) {
  HANDLE file = INVALID_HANDLE_VALUE;
  const HostError opened = open_guarded(canonical_name, GENERIC_READ, OPEN_EXISTING, &file);
  if (opened != HostError::none) return opened;
  const DWORD type = GetFileType(file);
  if (refused_as_no_disk_file(file)) return HostError::access_denied;
  *handle = host_handle_of(file);
  if (type == FILE_TYPE_DISK) host_start_read_ahead(*handle);
  if (character_device != nullptr) *character_device = type == FILE_TYPE_CHAR;
  return HostError::none;
}

HostError host_open_output(const std::string& canonical_name, HostHandle* handle,
                           bool* character_device) {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring path;
  const HostError opened = open_guarded(canonical_name, GENERIC_WRITE, OPEN_EXISTING, &file, &path);
  if (opened != HostError::none) return opened;
  if (refused_as_no_disk_file(file)) return HostError::access_denied;
  // Opening for writing changes nothing yet; a read-only file is refused also where Windows
  // would let the open through (an administrator's, or wine's as root).
  BY_HANDLE_FILE_INFORMATION information;
  HostError error = HostError::none;
  if (!GetFileInformationByHandle(file, &information)) {
    if (GetFileType(file) == FILE_TYPE_DISK)
      error = host_error_kind(static_cast<int>(GetLastError()));
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = HostError::access_denied;
  } else if (GetFileType(file) == FILE_TYPE_DISK) {
    const ULONGLONG size =
        (static_cast<ULONGLONG>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    error = host_begin_output(host_handle_of(file), path, information.nNumberOfLinks, size);
  }
  if (error != HostError::none) {
    CloseHandle(file);
    return error;
  }
  *handle = host_handle_of(file);
  if (character_device != nullptr) *character_device = GetFileType(file) == FILE_TYPE_CHAR;
  return HostError::none;
}

HostError host_create(const std::string& canonical_name) {
  HANDLE file = INVALID_HANDLE_VALUE;
  const HostError opened = open_guarded(canonical_name, GENERIC_WRITE, CREATE_NEW, &file);
  if (opened != HostError::none) return opened;
  CloseHandle(file);
  return HostError::none;
}
