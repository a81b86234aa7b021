// Item output through a channel's buffer, with truncation pending until the first write-out,
// and the print statement, whose target is a channel or the console.

#include <cstdint>

#include "platform/host_files.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/text_files.h"
#include "services/text_files_internal.h"

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char END_MARK = 0x1A;  // Ctrl-Z: a device is not sent it

int print_target = CONSOLE;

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

void abandon_print() {
  print_target = CONSOLE;
}
