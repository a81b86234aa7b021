// What the host files' unit test reaches besides the header: the start-up's stand-ins for
// closed descriptors, the device test and the error table.
#pragma once

#include <cstdint>

enum class HostError : std::uint8_t;

// True when descriptor fd (0 to 2) was closed at start and now stands on /dev/null.
bool host_descriptor_was_closed(int fd);
bool host_is_character_device(int handle);
// The one table from the host's error numbers to the kinds of HostError.
HostError host_error_kind(int error_number);

// For a test whose child takes other ids: the process and ids the outputs asked once are asked
// again.
void host_forget_run_ids();
