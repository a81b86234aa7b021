// Files of the host on Windows by handle: reads through a read-ahead block for disk files,
// writes, the cut at the position the writes reached, the close, and the one table from
// Windows' error codes to the kinds of HostError.

#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr std::size_t READ_AHEAD_SIZE = std::size_t{32} * 1024;
constexpr std::size_t READ_AHEAD_ALIGNMENT = 64;
// One read or write asks Windows for at most this much, which a DWORD holds.
constexpr std::size_t TRANSFER_MAX = std::size_t{1} << 30;
// Windows' code for a quota used up, which the compiler's headers do not name.
constexpr DWORD QUOTA_EXCEEDED = 1295;

struct FreeBlock {
  void operator()(char* block) const { _aligned_free(block); }
};

// A slot serves one open handle at a time; its block stays allocated after the close for the
// next open. The programs have one file open at a time, so a few slots are plenty.
struct ReadAhead {
  std::unique_ptr<char, FreeBlock> block;
  HostHandle handle = 0;
  std::size_t fill = 0;
  std::size_t position = 0;
  bool active = false;
};
constexpr int READ_AHEAD_SLOTS = 4;

ReadAhead read_aheads[READ_AHEAD_SLOTS];

ReadAhead* read_ahead_of(HostHandle handle) {
  for (ReadAhead& slot : read_aheads) {
    if (slot.active && slot.handle == handle) return &slot;
  }
  return nullptr;
}

// The end of a pipe's data reads as no bytes, as on Linux.
HostError read_once(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  DWORD n = 0;
  *got = 0;
  if (!ReadFile(host_win32_handle(handle), buffer, static_cast<DWORD>(std::min(size, TRANSFER_MAX)),
                &n, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return HostError::none;
    return host_error_kind(static_cast<int>(error));
  }
  *got = n;
  return HostError::none;
}

HostError write_error_kind(DWORD error) {
  const HostError kind = host_error_kind(static_cast<int>(error));
  return kind == HostError::no_room ? HostError::disk_full : kind;
}

// Cuts a disk file off at the position the writes since the open reached; anything else is
// left as it is.
HostError cut_file(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return HostError::none;
  return SetEndOfFile(file) ? HostError::none : write_error_kind(GetLastError());
}

}  // namespace

HANDLE host_win32_handle(HostHandle handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

HostHandle host_handle_of(HANDLE handle) {
  return static_cast<HostHandle>(reinterpret_cast<std::intptr_t>(handle));
}

// Taken straight from the C run-time: a block that cannot be had is no failure, and the memory
// set aside for failures stays where it is.
void host_start_read_ahead(HostHandle handle) {
  ReadAhead* free_slot = nullptr;
  for (ReadAhead& slot : read_aheads) {
    if (slot.active) continue;
    if (free_slot == nullptr || (!free_slot->block && slot.block)) free_slot = &slot;
  }
  if (free_slot == nullptr) return;
  if (!free_slot->block) {
    free_slot->block.reset(
        static_cast<char*>(_aligned_malloc(READ_AHEAD_SIZE, READ_AHEAD_ALIGNMENT)));
    if (!free_slot->block) return;
  }
  free_slot->handle = handle;
  free_slot->fill = 0;
  free_slot->position = 0;
  free_slot->active = true;
}

HostError host_read(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  ReadAhead* ahead = read_ahead_of(handle);
  if (ahead == nullptr) return read_once(handle, buffer, size, got);

  std::size_t done = 0;
  while (done < size) {
    if (ahead->position == ahead->fill) {
      std::size_t filled = 0;
      const HostError error = read_once(handle, ahead->block.get(), READ_AHEAD_SIZE, &filled);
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
    const HostError error = read_once(handle, ahead->block.get(), READ_AHEAD_SIZE, &filled);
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
  const HANDLE file = host_win32_handle(handle);
  if (size == 0) return cut_file(file);

  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(file, bytes + done, static_cast<DWORD>(std::min(size - done, TRANSFER_MAX)), &n,
                   nullptr)) {
      if (done > 0) break;  // a short write; the caller reports it
      return write_error_kind(GetLastError());
    }
    if (n == 0) break;
    done += n;
  }
  *written = done;
  return HostError::none;
}

HostError host_close(HostHandle handle) {
  if (ReadAhead* ahead = read_ahead_of(handle)) ahead->active = false;
  if (!CloseHandle(host_win32_handle(handle))) {
    return host_error_kind(static_cast<int>(GetLastError()));
  }
  return HostError::none;
}

bool host_is_character_device(HostHandle handle) {
  return GetFileType(host_win32_handle(handle)) == FILE_TYPE_CHAR;
}

HostError host_error_kind(int error_number) {
  switch (static_cast<DWORD>(error_number)) {
    case ERROR_SUCCESS:
      return HostError::none;
    case ERROR_FILE_NOT_FOUND:
      return HostError::file_missing;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return HostError::path_missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANT_ACCESS_FILE:
      return HostError::access_denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DRIVE_LOCKED:
      return HostError::sharing_violation;
    case ERROR_TOO_MANY_OPEN_FILES:
      return HostError::no_handles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case QUOTA_EXCEEDED:
    case ERROR_CANNOT_MAKE:
      return HostError::no_room;
    case ERROR_FILE_TOO_LARGE:
      return HostError::disk_full;
    case ERROR_WRITE_PROTECT:
      return HostError::write_protected;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return HostError::io_error;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return HostError::no_device;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return HostError::not_ready;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return HostError::no_memory;
    default:
      return HostError::other;
  }
}
