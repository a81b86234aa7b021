// Line input: through the 512-byte buffer or in place from the platform's read-ahead block,
// the lines that lie whole in the bytes in hand cut in one pass, the others piece by piece.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/line_ends.h"
#include "services/text_files.h"
#include "services/text_files_internal.h"

namespace {

// A refill in place takes what the platform's read-ahead block holds, not one buffer's worth.
constexpr std::size_t IN_PLACE_TAKE = std::numeric_limits<std::uint32_t>::max();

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

}  // namespace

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
