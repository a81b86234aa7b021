// Numbered channels to files: opening, line input, buffered item output, closing; and the
// print statement, whose target is a channel or the console.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "services/file_names.h"
#include "services/value_conversions.h"

constexpr int CONSOLE = 0;  // print target meaning the screen
constexpr int CHANNEL_MAX = 255;
constexpr std::uint16_t FILE_BUFFER_SIZE = 512;
constexpr std::uint16_t MARK_WINDOW = 2048;  // bytes examined at once by next_line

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
  // Input: where the buffer's bytes lie, in buffer itself or in place in the platform's
  // read-ahead block; and the end of the bytes that follow them there, already read.
  const char* input = buffer;
  const char* input_ahead_end = buffer;
  // The line next_line hands out when it does not lie whole in memory as the file holds it.
  Text spanning_line;
  // next_line's marks: the offsets from mark_base of the bytes up to 0x1A in
  // [mark_base, mark_limit), found a window at a time; mark_next is the first one not passed.
  const char* mark_base = nullptr;
  const char* mark_limit = nullptr;
  std::uint16_t mark_count = 0;
  std::uint16_t mark_next = 0;
  std::uint16_t marks[MARK_WINDOW + 64];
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
// at_end and read_line in one: false where at_end would be -1, else the next line as a view
// that stays valid until the next input operation or the close of the channel.
bool next_line(int channel, std::string_view* line);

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
