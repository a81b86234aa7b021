// The read-ahead blocks of both hosts: a few slots, each a block of a regular file open for
// input, which host_read copies from and host_read_in_place hands out. Only a refill crosses to
// the host's own read.
#include "platform/host_blocks_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/host_files.h"

namespace {

// Reads of 32 KiB keep pace with the kernel's read-ahead on a cold cache, where reads of 64 KiB
// and more wait for the disk far longer in all; from a warm cache the size hardly matters.
constexpr std::size_t READ_AHEAD_SIZE = std::size_t{32} * 1024;
// The kernel copies into a block far faster when it starts on a cache line than 16 bytes past a
// page, where a block of this size from the heap lands.
constexpr std::size_t READ_AHEAD_ALIGNMENT = 64;

struct FreeBlock {
  void operator()(char* block) const { host_free_block(block); }
};

// A slot serves one open handle at a time; its block stays allocated after the close for the
// next open. The programs have one file open at a time, so a few slots are plenty.
struct ReadAhead {
  std::unique_ptr<char, FreeBlock> block;  // on a cache line
  HostHandle handle = -1;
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

// Fills a used-up block again from the host.
HostError refill(ReadAhead* ahead, HostHandle handle) {
  std::size_t filled = 0;
  const HostError error = host_read_raw(handle, ahead->block.get(), READ_AHEAD_SIZE, &filled);
  ahead->fill = filled;
  ahead->position = 0;
  return error;
}

}  // namespace

// A block that cannot be had is no failure: the file is read without one.
void host_start_read_ahead(HostHandle handle) {
  ReadAhead* free_slot = nullptr;
  for (ReadAhead& slot : read_aheads) {
    if (slot.active) continue;
    if (free_slot == nullptr || (!free_slot->block && slot.block)) free_slot = &slot;
  }
  if (free_slot == nullptr) return;
  if (!free_slot->block) {
    free_slot->block.reset(host_new_block(READ_AHEAD_SIZE, READ_AHEAD_ALIGNMENT));
    if (!free_slot->block) return;
  }
  free_slot->handle = handle;
  free_slot->fill = 0;
  free_slot->position = 0;
  free_slot->active = true;
}

void host_stop_read_ahead(HostHandle handle) {
  if (ReadAhead* ahead = read_ahead_of(handle)) ahead->active = false;
}

HostError host_read(HostHandle handle, char* buffer, std::size_t size, std::size_t* got) {
  ReadAhead* ahead = read_ahead_of(handle);
  if (ahead == nullptr) return host_read_direct(handle, buffer, size, got);

  std::size_t done = 0;
  while (done < size) {
    if (ahead->position == ahead->fill) {
      const HostError error = refill(ahead, handle);
      // Bytes already handed over are kept; the error shows again on the next call.
      if (error != HostError::none && done == 0) {
        *got = 0;
        return error;
      }
      if (ahead->fill == 0) break;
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
    const HostError error = refill(ahead, handle);
    if (error != HostError::none) return error;
  }
  const std::size_t step = std::min(size, ahead->fill - ahead->position);
  *bytes = ahead->block.get() + ahead->position;
  ahead->position += step;
  *got = step;
  return HostError::none;
}
