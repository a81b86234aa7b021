// Files of the host by handle: the reads under the read-ahead blocks (host_blocks) with the byte
// held from the look at a pipe, writes (a regular output's through host_replace.cpp), the close,
// and the one table from errno to HostError.
#include "platform/host_blocks_internal.h"
#include "platform/host_files.h"
#include "platform/host_files_internal.h"
#include "platform/host_files_linux_internal.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// The byte that the look at a pipe took to learn that a writer is there, for the next read.
struct HeldByte {
  int fd = -1;
  char byte = 0;
};

constexpr int HELD_BYTE_SLOTS = 4;

HeldByte held_bytes[HELD_BYTE_SLOTS];

// No transfer of a pipe waits longer than this for its other side: a writer that stays silent,
// or a reader that takes nothing, ends the run with "Device timeout", not never. Settable from
// 1 to 60 seconds in BEX_TRANSFER_TIMEOUT.
constexpr int TRANSFER_BOUND_SECONDS = 30;
constexpr int TRANSFER_BOUND_MOST = 60;

int transfer_bound_ms() {
  static const int bound = [] {
    const char* given = std::getenv("BEX_TRANSFER_TIMEOUT");
    if (given == nullptr || *given == '\0') return TRANSFER_BOUND_SECONDS * 1000;
    char* end = nullptr;
    const long seconds = std::strtol(given, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > TRANSFER_BOUND_MOST) {
      return TRANSFER_BOUND_SECONDS * 1000;
    }
    return static_cast<int>(seconds) * 1000;
  }();
  return bound;
}

std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// Waits until a descriptor opened without blocking can take or give a byte (or has met its
// end), at most the transfer bound; timed_out after it.
HostError wait_ready(int fd, short events) {
  const std::int64_t deadline = now_ms() + transfer_bound_ms();
  for (;;) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) return HostError::timed_out;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return HostError::none;
    if (ready < 0 && errno != EINTR) return host_error_kind(errno);
  }
}

HostError read_retrying(int fd, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return HostError::none;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return host_error_kind(errno);
    const HostError waited = wait_ready(fd, POLLIN);
    if (waited != HostError::none) return waited;
  }
}

HostError write_error_kind(int error_number) {
  const HostError kind = host_error_kind(error_number);
  return kind == HostError::no_room ? HostError::disk_full : kind;
}

HeldByte* held_byte_of(int fd) {
  for (HeldByte& held : held_bytes) {
    if (held.fd == fd && fd >= 0) return &held;
  }
  return nullptr;
}

// Cuts a regular file off at its position; anything else is left as it is. A file opened for
// output has its cut from host_replace.cpp, which knows its kind and position from its open.
HostError cut_file(HostHandle handle) {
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

}  // namespace

// Taken straight from the C library: a block that cannot be had is no failure, and the memory
// set aside for failures stays where it is.
char* host_new_block(std::size_t size, std::size_t alignment) {
  return static_cast<char*>(std::aligned_alloc(alignment, size));
}

void host_free_block(char* block) {
  std::free(block);
}

// A pipe opened for reading is refused unless a writer is there or data waits in it, so that
// no run waits for a writer that never comes. The byte the look takes is held for the read.
HostError host_look_for_writer(int fd) {
  HeldByte* slot = nullptr;
  for (HeldByte& held : held_bytes) {
    if (held.fd < 0) slot = &held;
  }
  if (slot == nullptr) return HostError::no_handles;
  char byte = 0;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return HostError::access_denied;  // no writer: the end at once
  if (n < 0 && errno != EAGAIN) return host_error_kind(errno);
  if (n == 1) *slot = HeldByte{fd, byte};
  return HostError::none;
}

void host_forget_held_byte(int fd) {
  if (HeldByte* held = held_byte_of(fd)) held->fd = -1;
}

HostError host_read_raw(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  return read_retrying(handle, buffer, size, got);
}

HostError host_read_direct(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  if (HeldByte* held = held_byte_of(handle); held != nullptr && size > 0) {
    buffer[0] = held->byte;
    held->fd = -1;
    // The rest only as far as it is there already: the byte alone is a read's worth.
    std::size_t more = 0;
    pollfd ready{handle, POLLIN, 0};
    if (size > 1 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 &&
        read_retrying(handle, buffer + 1, size - 1, &more) != HostError::none) {
      more = 0;  // shown by the next read
    }
    *got = 1 + more;
    return HostError::none;
  }
  return read_retrying(handle, buffer, size, got);
}

HostError host_write(HostHandle handle, const char* bytes, std::size_t size, std::size_t* written) {
  HostError result = HostError::none;
  if (host_output_write(handle, bytes, size, written, &result)) return result;
  if (size == 0) return cut_file(handle);

  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(handle, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A pipe that is full: a reader has the bound to take some of it.
        const HostError waited = wait_ready(handle, POLLOUT);
        if (waited == HostError::none) continue;
        *written = done;
        return waited;
      }
      if (done > 0) break;  // a short write; the caller reports it
      return write_error_kind(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  *written = done;
  return HostError::none;
}

namespace {

HostError close_handle(HostHandle handle, bool keep) {
  if (HeldByte* held = held_byte_of(handle)) held->fd = -1;
  host_stop_read_ahead(handle);
  HostError result = HostError::none;
  if (host_output_close(handle, keep, &result)) return result;
  // The descriptor is gone even when close reports EINTR, so it is never retried.
  if (close(handle) != 0 && errno != EINTR) return host_error_kind(errno);
  return HostError::none;
}

}  // namespace

HostError host_close(HostHandle handle) {
  return close_handle(handle, true);
}

void host_abandon(HostHandle handle) {
  close_handle(handle, false);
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
    case ENOMEM:
      return HostError::no_memory;
    default:
      return HostError::other;
  }
}
