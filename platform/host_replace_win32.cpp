// Files of the host on Windows, the output side: a disk file opened for output keeps its old
// bytes until its close, which gives it the new ones whole: by a new file beside it that
// replaces it, keeping its attributes and access list, or by one write and the cut where a new
// file cannot stand in for it.
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

constexpr std::size_t HELD_MAX = 2048;
// One write of no more than this at the start of a file lands in one page: all of it or none.
constexpr std::size_t ONE_PAGE = 4096;
constexpr int OUTPUT_SLOTS = 8;

enum class Way : unsigned char { replace, rewrite };

struct OutputFile {
  HostHandle handle = 0;
  bool active = false;
  Way way = Way::replace;
  bool cut = false;
  bool spilled = false;
  HostError failed = HostError::none;
  ULONGLONG old_size = 0;
  std::wstring path;
  std::wstring fresh_path;
  HANDLE fresh = INVALID_HANDLE_VALUE;
  std::size_t held = 0;
  char bytes[HELD_MAX];
};

OutputFile output_files[OUTPUT_SLOTS];

OutputFile* output_of(HostHandle handle) {
  for (OutputFile& slot : output_files) {
    if (slot.active && slot.handle == handle) return &slot;
  }
  return nullptr;
}

HostError last_write_error() {
  const HostError kind = host_error_kind(static_cast<int>(GetLastError()));
  return kind == HostError::no_room ? HostError::disk_full : kind;
}

HostError write_all(HANDLE file, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(size - done > (1u << 30) ? (1u << 30) : size - done);
    if (!WriteFile(file, bytes + done, ask, &n, nullptr)) {
      return done > 0 ? HostError::disk_full : last_write_error();
    }
    if (n == 0) return HostError::disk_full;
    done += n;
  }
  return HostError::none;
}

void drop_fresh(OutputFile& file) {
  if (file.fresh == INVALID_HANDLE_VALUE) return;
  CloseHandle(file.fresh);
  file.fresh = INVALID_HANDLE_VALUE;
  DeleteFileW(file.fresh_path.c_str());
}

// The new file beside the old, named so that no DOS name meets it; rewrite where the folder
// takes none.
HostError make_fresh(OutputFile& file) {
  const std::size_t cut = file.path.find_last_of(L'\\');
  if (cut == std::wstring::npos) {
    file.way = Way::rewrite;
    return HostError::none;
  }
  try {
    file.fresh_path = file.path.substr(0, cut + 1) + L".bex60-" +
                      std::to_wstring(GetCurrentProcessId()) + L"." + file.path.substr(cut + 1);
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
  file.fresh = CreateFileW(file.fresh_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.fresh != INVALID_HANDLE_VALUE) return HostError::none;
  const HostError kind = host_error_kind(static_cast<int>(GetLastError()));
  if (kind == HostError::access_denied || kind == HostError::write_protected ||
      kind == HostError::no_room || kind == HostError::other || kind == HostError::path_missing) {
    file.way = Way::rewrite;
    return HostError::none;
  }
  return kind;
}

HostError spill(OutputFile& file) {
  if (!file.cut) file.way = Way::rewrite;
  if (file.way == Way::replace && file.fresh == INVALID_HANDLE_VALUE) {
    const HostError made = make_fresh(file);
    if (made != HostError::none) return made;
  }
  file.spilled = true;
  const HANDLE target = file.way == Way::replace ? file.fresh : host_win32_handle(file.handle);
  return write_all(target, file.bytes, file.held);
}

// The old file is let go before it is replaced, which its handle would stop.
HostError commit(OutputFile& file) {
  if (file.failed != HostError::none) return file.failed;
  if (!file.spilled && file.held == file.old_size && file.held <= ONE_PAGE) {
    file.way = Way::rewrite;
  }
  HostError error = file.spilled ? HostError::none : spill(file);
  const HANDLE old = host_win32_handle(file.handle);
  if (error == HostError::none && file.way == Way::rewrite && file.cut && !SetEndOfFile(old)) {
    error = last_write_error();
  }
  if (file.way != Way::replace || error != HostError::none) {
    if (!CloseHandle(old) && error == HostError::none) {
      error = host_error_kind(static_cast<int>(GetLastError()));
    }
    return error;
  }
  const HANDLE fresh = file.fresh;
  file.fresh = INVALID_HANDLE_VALUE;
  if (!CloseHandle(fresh)) error = host_error_kind(static_cast<int>(GetLastError()));
  CloseHandle(old);
  if (error == HostError::none &&
      !ReplaceFileW(file.path.c_str(), file.fresh_path.c_str(), nullptr,
                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    error = host_error_kind(static_cast<int>(GetLastError()));
  }
  if (error != HostError::none) DeleteFileW(file.fresh_path.c_str());
  return error;
}

}  // namespace

HostError host_begin_output(HostHandle handle, const std::wstring& path, DWORD links,
                            ULONGLONG size) {
  OutputFile* slot = nullptr;
  for (OutputFile& candidate : output_files) {
    if (!candidate.active && slot == nullptr) slot = &candidate;
  }
  if (slot == nullptr) return HostError::none;  // written through as it comes
  try {
    slot->path = path;
  } catch (const std::bad_alloc&) {
    return HostError::no_memory;
  }
  slot->handle = handle;
  slot->old_size = size;
  slot->way = links > 1 ? Way::rewrite : Way::replace;
  slot->cut = false;
  slot->spilled = false;
  slot->failed = HostError::none;
  slot->fresh = INVALID_HANDLE_VALUE;
  slot->held = 0;
  slot->active = true;
  return HostError::none;
}

bool host_output_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written,
                       HostError* result) {
  *written = 0;
  *result = HostError::none;
  OutputFile* file = output_of(handle);
  if (file == nullptr) return false;
  if (size == 0) {
    file->cut = true;
    return true;
  }
  if (!file->spilled && file->held + size <= HELD_MAX) {
    std::memcpy(file->bytes + file->held, bytes, size);
    file->held += size;
  } else {
    if (!file->spilled) *result = spill(*file);
    const HANDLE target = file->way == Way::replace ? file->fresh : host_win32_handle(file->handle);
    if (*result == HostError::none) *result = write_all(target, bytes, size);
    if (*result != HostError::none) {
      file->failed = *result;
      return true;
    }
  }
  *written = size;
  return true;
}

bool host_output_close(HostHandle handle, bool keep, HostError* result) {
  *result = HostError::none;
  OutputFile* file = output_of(handle);
  if (file == nullptr) return false;
  file->active = false;
  if (keep) {
    *result = commit(*file);
  } else {
    CloseHandle(host_win32_handle(handle));
  }
  drop_fresh(*file);
  return true;
}

void host_drop_new_files() {}
