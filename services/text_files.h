// Numbered channels to files: opening, line input, buffered item output, closing; and the
// print statement, whose target is a channel or the console.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "services/file_names.h"
#include "services/value_conversions.h"

constexpr int CONSOLE = 0;  // print target meaning the screen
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
  std::uint16_t buffer_fill = 0;
  std::uint16_t buffer_position = 0;
  std::uint8_t column = 0;
  char buffer[FILE_BUFFER_SIZE];
  Text canonical_name;
};

struct ChannelTable {
  std::unique_ptr<ChannelRecord> channel[CHANNEL_MAX + 1];  // index 0 unused
};

extern ChannelTable channels;

// Records the drives the operating system reports; open_file makes names canonical against it.
void start_text_files();
const DriveTable& drive_table();

void open_file(const Text& mode, int channel, const Text& name);
// -1 when the data of an input channel is at its end, 0 otherwise; consumes nothing.
Integer at_end(int channel);
// The next line without its line end, into line (its capacity is reused).
void read_line(int channel, Text& line);
Text read_line(int channel);

void print_text(int target, const Text& text);
void print_line(int target, const Text& text);
void end_print();
// An empty list closes every open channel.
void close_files(std::initializer_list<int> channels_to_close = {});

// For the failure path: the print statement in progress is dropped without another byte,
// and a channel whose closing failed is let go without writing.
void abandon_print();
int lowest_open_channel();
void discard_channel(int channel);
bool channel_is_open(int channel);
