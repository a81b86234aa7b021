// Numbered channels to files: opening, line input, buffered item output, closing; and the
// print statement, whose target is a channel or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "services/failure.h"
#include "services/file_names.h"
#include "services/value_conversions.h"

// The host's kinds of refusal (platform/host_files.h), which those who pass one include; the
// layers above the services are not handed the platform through this header.
enum class HostError : std::uint8_t;

constexpr int CONSOLE = 0;  // print target meaning the screen

// Records the drives the operating system reports; open_file makes names canonical against it.
void start_text_files();
// The drives recorded at start, for names made canonical outside an open (the collection check).
const DriveTable& drive_table();

void open_file(const Text& mode, int channel, const Text& name);
// The file of the last open, for a failure's line on standard error: its host path as found or
// as tried once the name reached the host, else the name as given; before any open, the file a
// look at the files last tried. Kept off the heap.
const char* last_file_tried();
// The failure open_file gives where the host refuses the open of a file for input, or for
// output (the creation of a missing one included).
Failure open_refused_failure(HostError error, bool output);
// The failure a read or write of a regular file gives where the host refuses it.
Failure transfer_refused_failure(HostError error);
// -1 when the data of an input channel is at its end, 0 otherwise; consumes nothing.
Integer at_end(int channel);
// The next line without its line end, into line (its capacity is reused).
void read_line(int channel, Text& line);
Text read_line(int channel);
// at_end and read_line in one, for many lines at once: up to room lines as views, which stay
// valid until the next input operation or the close of the channel. 0 where at_end would be -1;
// else every line that lies whole in memory as the file holds it, or the next line alone.
std::size_t next_lines(int channel, std::string_view* lines, std::size_t room);
// next_lines for one line: false where at_end would be -1.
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
// Every channel let go without a write: each output file keeps the bytes it had before its open.
void abandon_files();
bool channel_is_open(int channel);
