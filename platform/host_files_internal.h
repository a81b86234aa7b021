// What the host files of both forms share behind host_files.h, and what their unit tests reach
// besides it: what a walk is for, the drive map's start, the stand-ins for closed descriptors,
// the device test and the error table.
#pragma once

#include <cstdint>

#include "platform/host_files.h"

// What the file at the end of a walk is opened for: to read it, to write or create it, or a
// look alone.
enum class HostWant : std::uint8_t { nothing, read, write };

// host_drives.cpp, host_drives_win32.cpp

// Descriptors 0 to 2 and the drive map made at start (host_start_files, host_start.cpp); throws
// std::bad_alloc when memory lacks.
bool host_start_drives();
// True when descriptor fd (0 to 2) was closed at start and now stands on /dev/null.
bool host_descriptor_was_closed(int fd);

// host_io.cpp, host_io_win32.cpp

bool host_is_character_device(HostHandle handle);
// The one table from the host's error numbers to the kinds of HostError.
HostError host_error_kind(int error_number);
