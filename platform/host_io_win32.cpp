// Files of the host on Windows by handle: the reads under the read-ahead blocks (host_blocks),
// writes, the cut at the position the writes reached, the close, and the one table from
// Windows' error codes to the kinds of HostError.

#include "platform/host_blocks_internal.h"
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_win32_internal.h"

#include <malloc.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// One read or write asks Windows for at most this much, which a DWORD holds.
constexpr std::size_t TRANSFER_MAX = std::size_t{1} << 30;
// Windows' code for a quota used up, which the compiler's headers do not name.
constexpr DWORD QUOTA_EXCEEDED = 1295;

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
char* host_new_block(std::size_t size, std::size_t alignment) {
  return static_cast<char*>(_aligned_malloc(size, alignment));
}

void host_free_block(char* block) {
  _aligned_free(block);
}

HostError host_read_raw(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  return read_once(handle, buffer, size, got);
}

HostError host_read_direct(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  return read_once(handle, buffer, size, got);
}

HostError host_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written) {
  HostError result = HostError::none;
  if (host_output_write(handle, bytes, size, written, &result)) return result;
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
  host_stop_read_ahead(handle);
  HostError result = HostError::none;
  if (host_output_close(handle, true, &result)) return result;
  if (!CloseHandle(host_win32_handle(handle))) {
    return host_error_kind(static_cast<int>(GetLastError()));
  }
  return HostError::none;
}

void host_abandon(HostHandle handle) {
  HostError ignored = HostError::none;
  if (!host_output_close(handle, false, &ignored)) host_close(handle);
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
