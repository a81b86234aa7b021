// Channels: opening under canonical names, line input through the 512-byte buffer or in place
// from the platform's read-ahead block, item output with truncation pending until the first
// write-out, and closing.

#include "services/text_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "platform/host_files.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/file_names.h"
#include "services/line_ends.h"

namespace {

constexpr int CHANNEL_MAX = 255;
constexpr std::uint16_t FILE_BUFFER_SIZE = 512;
// A refill in place takes what the platform's read-ahead block holds, not one buffer's worth.
constexpr std::size_t IN_PLACE_TAKE = std::numeric_limits<std::uint32_t>::max();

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

ChannelTable channels;

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char END_MARK = 0x1A;  // Ctrl-Z: the data of a file ends here

DriveTable drives;
int print_target = CONSOLE;

bool is_character_device(const ChannelRecord& record) {
  return (record.flags & FLAG_CHARACTER_DEVICE) != 0;
}

// Faults of the device itself read the same whatever the operation.
bool hardware_failure(HostError error, Failure* failure) {
  switch (error) {
    case HostError::sharing_violation:
    case HostError::write_protected:
      *failure = Failure::permission_denied;
      return true;
    case HostError::io_error:
      *failure = Failure::device_io_error;
      return true;
    case HostError::no_device:
      *failure = Failure::device_unavailable;
      return true;
    case HostError::not_ready:
      *failure = Failure::disk_not_ready;
      return true;
    case HostError::timed_out:
      *failure = Failure::device_timeout;
      return true;
    default:
      return false;
  }
}

// An open refused for the path or for access reads the same either way; anything else is
// otherwise: "File not found" for input, "Too many files" for output.
Failure open_failure(HostError error, Failure otherwise) {
  Failure failure;
  if (hardware_failure(error, &failure)) return failure;
  if (error == HostError::no_memory) return Failure::out_of_memory;
  if (error == HostError::path_missing) return Failure::path_not_found;
  if (error == HostError::access_denied) return Failure::path_file_access_error;
  return otherwise;
}

Failure create_failure(HostError error) {
  if (error == HostError::file_missing) return Failure::file_not_found;
  return open_failure(error, Failure::too_many_files);
}

Failure transfer_failure(HostError error, const ChannelRecord& record) {
  const Failure failure = transfer_refused_failure(error);
  if (failure == Failure::path_file_access_error && is_character_device(record)) {
    return Failure::device_io_error;
  }
  return failure;
}

// Names differ in case only where the host's working directory does; nothing else is lower case.
bool same_name(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

ChannelRecord* open_record(int channel) {
  if (channel < 1 || channel > CHANNEL_MAX) return nullptr;
  return channels.channel[channel].get();
}

ChannelRecord& record_for_use(int channel, std::uint32_t site) {
  ChannelRecord* record = open_record(channel);
  if (record == nullptr) raise_failure(Failure::bad_file_name_or_number, site);
  return *record;
}

// Let go without a write: an output file keeps what it had before its open.
void drop_channel(int channel) {
  host_abandon(channels.channel[channel]->handle);
  channels.channel[channel].reset();
}

// Refills a used-up buffer from the file, in place when the platform reads ahead; false when
// the file has no byte left.
[[gnu::noinline]] bool refill(ChannelRecord& record, std::uint32_t site) {
  std::size_t got = 0;
  const char* bytes = nullptr;
  HostError error = host_read_in_place(record.handle, IN_PLACE_TAKE, &bytes, &got);
  if (error == HostError::none && bytes == nullptr) {
    bytes = record.buffer;
    error = host_read(record.handle, record.buffer, record.buffer_size, &got);
  }
  if (error != HostError::none) raise_failure(transfer_failure(error, record), site);
  if (got == 0) {
    record.flags &= static_cast<std::uint8_t>(~FLAG_DATA_MAY_REMAIN);
    return false;
  }
  record.input = bytes;
  record.buffer_fill = static_cast<std::uint32_t>(got);
  record.buffer_position = 0;
  return true;
}

// True while the data has a byte left; refills the buffer when it is used up. For a file the
// end mark stays unread and ends the data for good.
inline bool data_available(ChannelRecord& record, std::uint32_t site) {
  if ((record.flags & FLAG_DATA_MAY_REMAIN) == 0) return false;
  if (record.buffer_position == record.buffer_fill && !refill(record, site)) return false;
  if (ends_data(record.input[record.buffer_position]) && !is_character_device(record)) {
    record.flags &= static_cast<std::uint8_t>(~FLAG_DATA_MAY_REMAIN);
    return false;
  }
  return true;
}

void append_to_line(Text& line, const char* bytes, std::size_t count) {
  if (line.size() + count >= TEXT_MAX)
    raise_failure(Failure::illegal_function_call, SITE_READ_LINE);
  line.append(bytes, count);
}

// Most lines end with a CR that lies, with the byte after it, in the bytes in hand: up to room of
// them are cut in one pass. A span no longer than a text holds no line too long for one.
std::size_t cut_in_hand(ChannelRecord& record, std::string_view* lines, std::size_t room) {
  if (is_character_device(record)) return 0;
  const char* start = record.input + record.buffer_position;
  const std::size_t span =
      std::min<std::size_t>(record.buffer_fill - record.buffer_position, TEXT_MAX);
  const char* rest = start;
  const std::size_t count = cut_lines(start, start + span, lines, room, &rest);
  record.buffer_position = static_cast<std::uint32_t>(rest - record.input);
  return count;
}

// A line that does not lie whole in the bytes in hand, or meets a LF, a NUL or the end mark
// before its CR: piece by piece from the position on, by the line rules' cut.
void read_line_slowly(ChannelRecord& record, Text& line) {
  const bool file = !is_character_device(record);
  LineCut cut;
  while (data_available(record, SITE_READ_LINE)) {
    const char* begin = record.input;
    const char* start = begin + record.buffer_position;
    const char* end = start;
    const LinePiece piece = cut_piece(cut, start, begin + record.buffer_fill, file, &end);
    record.buffer_position = static_cast<std::uint32_t>(end - begin);
    switch (piece) {
      case LinePiece::text:
      case LinePiece::line_feed:
        append_to_line(line, start, static_cast<std::size_t>(end - start));
        break;
      case LinePiece::end_feed:
      case LinePiece::end_alone:
        return;
      default:
        // The CR waits for the byte after it; data_available ends the data on the end mark.
        break;
    }
  }
}

// With truncation pending the new bytes go first and the cut after them, also after a failed or
// short write. A regular file gets them whole at its close (the platform holds them till then),
// so that a run killed or failed before it leaves the old bytes.
void write_out(int channel, ChannelRecord& record, std::uint32_t site) {
  const bool cut = (record.flags & FLAG_TRUNCATION_PENDING) != 0;
  record.flags &= static_cast<std::uint8_t>(~FLAG_TRUNCATION_PENDING);
  const std::size_t held = record.buffer_position;
  std::size_t written = 0;
  HostError error = HostError::none;
  if (held > 0) error = host_write(record.handle, record.buffer, held, &written);
  const bool whole = error == HostError::none && written == held;
  if (whole) record.buffer_position = 0;
  if (cut) {
    std::size_t none = 0;
    const HostError cut_error = host_write(record.handle, record.buffer, 0, &none);
    if (whole && cut_error != HostError::none) {
      raise_failure(transfer_failure(cut_error, record), site);
    }
  }
  if (whole) return;
  const bool timed_out = error == HostError::timed_out;
  if (error != HostError::none && error != HostError::disk_full && !timed_out) {
    raise_failure(transfer_failure(error, record), site);
  }
  // The disk took less than asked, or a pipe nothing in time: the channel is given up before
  // the failure is raised, so that the closing at the end does not wait on it again.
  const bool device = is_character_device(record);
  drop_channel(channel);
  if (timed_out) raise_failure(Failure::device_timeout, site);
  raise_failure(device ? Failure::device_io_error : Failure::disk_full, site);
}

void put_bytes(int channel, ChannelRecord& record, const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    const char byte = bytes[i];
    if (is_character_device(record) && byte == END_MARK) {
      ++i;
      continue;
    }
    if (record.buffer_position == record.buffer_size) write_out(channel, record, SITE_WRITE_OUT);
    if (byte == CR) {
      record.column = 0;
    } else if (static_cast<unsigned char>(byte) >= 0x20) {
      record.column = static_cast<std::uint8_t>(record.column + 1);
    }
    record.buffer[record.buffer_position++] = byte;
    ++i;
  }
}

ChannelRecord& output_target(int channel) {
  ChannelRecord& record = record_for_use(channel, SITE_PRINT);
  if (record.mode != MODE_OUTPUT) raise_failure(Failure::bad_file_mode, SITE_PRINT);
  return record;
}

void end_statement() {
  if (print_target == CONSOLE) {
    console_flush();
    return;
  }
  const int channel = print_target;
  ChannelRecord* record = open_record(channel);
  print_target = CONSOLE;
  if (record != nullptr && is_character_device(*record)) write_out(channel, *record, SITE_PRINT);
}

}  // namespace

void start_text_files() {
  drives = DriveTable();
  drives.current_drive = host_current_drive();
  for (int i = 0; i < 26; ++i) {
    std::string directory;
    drives.present[i] = host_current_directory(static_cast<char>('A' + i), &directory);
    drives.current_directory[i] = directory;
  }
}

Failure transfer_refused_failure(HostError error) {
  Failure failure;
  if (hardware_failure(error, &failure)) return failure;
  if (error == HostError::no_memory) return Failure::out_of_memory;
  return Failure::path_file_access_error;
}

Failure open_refused_failure(HostError error, bool output) {
  return output ? create_failure(error) : open_failure(error, Failure::file_not_found);
}

const DriveTable& drive_table() {
  return drives;
}

namespace {

// The name the last open was given, and whether it reached the host, for last_file_tried.
char given_name[256] = "";
bool host_asked = false;

}  // namespace

// Before any open of a channel, what a look of --check opened last.
const char* last_file_tried() {
  return host_asked || given_name[0] == '\0' ? host_tried_path() : given_name;
}

void open_file(const Text& mode, int channel, const Text& name) {
  const std::size_t kept = std::min(name.size(), sizeof given_name - 1);
  std::memcpy(given_name, name.data(), kept);
  given_name[kept] = '\0';
  host_asked = false;
  const char letter = mode.empty() ? '\0' : static_cast<char>(mode[0] & ~0x20);
  if (letter != 'I' && letter != 'O' && letter != 'R' && letter != 'A' && letter != 'B') {
    raise_failure(Failure::bad_file_mode, SITE_OPEN_FILE);
  }
  const Text full_name = canonical_name(name, channel, drives);
  if (channels.channel[channel]) raise_failure(Failure::file_already_open, SITE_OPEN_FILE);
  // The system never uses the other modes of the table.
  if (letter != 'I' && letter != 'O') raise_failure(Failure::bad_file_mode, SITE_OPEN_FILE);

  std::unique_ptr<ChannelRecord> record(new (std::nothrow) ChannelRecord);
  if (!record) raise_failure(Failure::out_of_memory, SITE_OPEN_FILE);
  try {
    record->canonical_name = full_name;
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_memory, SITE_OPEN_FILE);  // the name is part of the record
  }
  record->width = 255;

  HostHandle handle = -1;
  bool character_device = false;
  host_asked = true;
  if (letter == 'I') {
    const HostError error = host_open_input(full_name, &handle, &character_device);
    if (error != HostError::none)
      raise_failure(open_failure(error, Failure::file_not_found), SITE_OPEN_FILE);
    record->mode = MODE_INPUT;
    record->flags = FLAG_DATA_MAY_REMAIN;
  } else {
    for (int other = 1; other <= CHANNEL_MAX; ++other) {
      if (channels.channel[other] &&
          same_name(channels.channel[other]->canonical_name, full_name)) {
        raise_failure(Failure::file_already_open, SITE_OPEN_FILE);
      }
    }
    HostError error = host_open_output(full_name, &handle, &character_device);
    if (error == HostError::file_missing) {
      const HostError created = host_create(full_name);
      if (created != HostError::none) raise_failure(create_failure(created), SITE_OPEN_FILE);
      error = host_open_output(full_name, &handle, &character_device);
    }
    if (error != HostError::none)
      raise_failure(open_failure(error, Failure::too_many_files), SITE_OPEN_FILE);
    record->mode = MODE_OUTPUT;
    record->flags = FLAG_TRUNCATION_PENDING;
  }
  record->handle = handle;
  if (character_device) {
    record->flags |= FLAG_CHARACTER_DEVICE;
    record->buffer_size = 1;
  }
  channels.channel[channel] = std::move(record);
}

Integer at_end(int channel) {
  ChannelRecord& record = record_for_use(channel, SITE_AT_END);
  if (record.mode != MODE_INPUT) raise_failure(Failure::bad_file_mode, SITE_AT_END);
  return data_available(record, SITE_AT_END) ? 0 : -1;
}

void read_line(int channel, Text& line) {
  ChannelRecord& record = record_for_use(channel, SITE_READ_LINE);
  if (record.mode != MODE_INPUT) raise_failure(Failure::input_past_end, SITE_READ_LINE);
  line.clear();
  if (!data_available(record, SITE_READ_LINE)) {
    raise_failure(Failure::input_past_end, SITE_READ_LINE);
  }
  try {
    std::string_view whole;
    if (cut_in_hand(record, &whole, 1) != 0) {
      line.assign(whole);
      return;
    }
    read_line_slowly(record, line);
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_string_space, SITE_READ_LINE);
  }
}

Text read_line(int channel) {
  Text line;
  read_line(channel, line);
  return line;
}

std::size_t next_lines(int channel, std::string_view* lines, std::size_t room) {
  ChannelRecord& record = record_for_use(channel, SITE_AT_END);
  if (record.mode != MODE_INPUT) raise_failure(Failure::bad_file_mode, SITE_AT_END);
  if (!data_available(record, SITE_AT_END)) return 0;
  if (const std::size_t count = cut_in_hand(record, lines, room)) return count;
  record.spanning_line.clear();
  try {
    read_line_slowly(record, record.spanning_line);
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_string_space, SITE_READ_LINE);
  }
  lines[0] = record.spanning_line;
  return 1;
}

bool next_line(int channel, std::string_view* line) {
  return next_lines(channel, line, 1) != 0;
}

void print_text(int target, const Text& text) {
  if (target == CONSOLE) {
    print_target = CONSOLE;
    console_put_item(text);
    return;
  }
  ChannelRecord& record = output_target(target);
  print_target = target;
  put_bytes(target, record, text.data(), text.size());
}

void print_line(int target, const Text& text) {
  print_text(target, text);
  if (target == CONSOLE) {
    console_line_end();
  } else {
    static const char LINE_END[] = {CR, LF};
    put_bytes(target, *open_record(target), LINE_END, 2);
  }
  end_statement();
}

void end_print() {
  end_statement();
}

void close_files(std::initializer_list<int> channels_to_close) {
  if (channels_to_close.size() == 0) {
    while (int channel = lowest_open_channel()) close_files({channel});
    return;
  }
  for (int channel : channels_to_close) {
    ChannelRecord* record = open_record(channel);
    if (record == nullptr) continue;
    if (record->mode == MODE_OUTPUT && !is_character_device(*record)) {
      write_out(channel, *record, SITE_CLOSE);
    }
    const bool output = record->mode == MODE_OUTPUT;
    const HostError error = host_close(record->handle);
    // A file written on a remote or full disk may only report its loss here.
    Failure failure = Failure::disk_full;
    if (error != HostError::disk_full && error != HostError::no_room) {
      failure = transfer_failure(error, *record);
    }
    channels.channel[channel].reset();
    if (output && error != HostError::none) raise_failure(failure, SITE_CLOSE);
  }
}

void abandon_print() {
  print_target = CONSOLE;
}

int lowest_open_channel() {
  for (int channel = 1; channel <= CHANNEL_MAX; ++channel) {
    if (channels.channel[channel]) return channel;
  }
  return 0;
}

void abandon_files() {
  while (int channel = lowest_open_channel()) drop_channel(channel);
}

void discard_channel(int channel) {
  if (open_record(channel) != nullptr) drop_channel(channel);
}

bool channel_is_open(int channel) {
  return open_record(channel) != nullptr;
}
