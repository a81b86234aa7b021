// What the parts of the text files share: the channel table and its records, and the failures
// of the host's refusals.
#pragma once

#include <cstdint>
#include <memory>

#include "services/failure.h"
#include "services/value_conversions.h"

enum class HostError : std::uint8_t;

constexpr int CHANNEL_MAX = 255;
constexpr std::uint16_t FILE_BUFFER_SIZE = 512;

enum ChannelMode : std::uint8_t { MODE_INPUT = 1, MODE_OUTPUT = 2 };

enum ChannelFlag : std::uint8_t {
  FLAG_DATA_MAY_REMAIN = 0x04,
  FLAG_TRUNCATION_PENDING = 0x40,
  FLAG_CHARACTER_DEVICE = 0x80,
};

struct ChannelRecord {
  std::uint8_t mode = 0;
  int handle = -1;
  std::int8_t device_code = 0;
  std::uint8_t width = 255;
  std::uint8_t flags = 0;
  std::uint16_t buffer_size = FILE_BUFFER_SIZE;
  // Input: the bytes in hand and the next one to hand out; an in-place refill holds more
  // than the buffer's size. Output: buffer_position is the number of bytes held.
  std::uint32_t buffer_fill = 0;
  std::uint32_t buffer_position = 0;
  std::uint8_t column = 0;
  char buffer[FILE_BUFFER_SIZE];
  Text canonical_name;
  // Input: where the bytes in hand lie, in buffer itself or in the platform's read-ahead block.
  const char* input = buffer;
  // The line next_lines hands out when it does not lie whole in memory as the file holds it.
  Text spanning_line;
};

struct ChannelTable {
  std::unique_ptr<ChannelRecord> channel[CHANNEL_MAX + 1];  // index 0 unused
};

extern ChannelTable channels;

inline bool is_character_device(const ChannelRecord& record) {
  return (record.flags & FLAG_CHARACTER_DEVICE) != 0;
}

ChannelRecord* open_record(int channel);
ChannelRecord& record_for_use(int channel, std::uint32_t site);
// Let go without a write: an output file keeps what it had before its open.
void drop_channel(int channel);

// An open refused for the path or for access reads the same either way; anything else is
// otherwise: "File not found" for input, "Too many files" for output.
Failure open_failure(HostError error, Failure otherwise);
Failure create_failure(HostError error);
Failure transfer_failure(HostError error, const ChannelRecord& record);

// The bytes held go out, the cut after them where truncation is pending; a write the disk or
// the device does not take whole gives the channel up and raises the failure.
void write_out(int channel, ChannelRecord& record, std::uint32_t site);
