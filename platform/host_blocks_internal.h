// The read-ahead blocks, which serve both hosts alike, and the few calls each host's form of
// host_io gives them.
#pragma once

#include <cstddef>

#include "platform/host_files.h"

// host_blocks.cpp

// A file opened for input that the host reads from a disk gets a read-ahead block when memory
// allows.
void host_start_read_ahead(HostHandle handle);
// The handle's block, if it has one, is free for the next open; called at its close.
void host_stop_read_ahead(HostHandle handle);

// host_io.cpp, host_io_win32.cpp

// One read of the host into a block, after a signal again; the end reads as no bytes.
HostError host_read_raw(HostHandle handle, char* buffer, std::size_t size, std::size_t* got);
// A read of a handle without a block: on Linux the byte held from the look at a pipe first.
HostError host_read_direct(HostHandle handle, char* buffer, std::size_t size, std::size_t* got);
// A block of size bytes on alignment from the C library's own allocator, null when none can be
// had, and its release.
char* host_new_block(std::size_t size, std::size_t alignment);
void host_free_block(char* block);
