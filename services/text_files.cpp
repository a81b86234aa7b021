// Channels: opening under canonical names, line input through the 512-byte buffer, item output
// with truncation pending until the first write-out, and closing.

#include "services/text_files.h"

#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/host_files.h"
#include "services/console.h"
#include "services/failure.h"

ChannelTable channels;

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char NUL = 0x00;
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
  Failure failure;
  if (hardware_failure(error, &failure)) return failure;
  if (error == HostError::no_memory) return Failure::out_of_memory;
  if (is_character_device(record)) return Failure::device_io_error;
  return Failure::path_file_access_error;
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

void drop_channel(int channel) {
  host_close(channels.channel[channel]->handle);
  channels.channel[channel].reset();
}

// Bytes that need a decision inside a line: NUL, LF, CR and, in a file, the end mark.
constexpr bool special_byte(unsigned char byte, bool file) {
  return byte == 0x00 || byte == 0x0A || byte == 0x0D || (file && byte == 0x1A);
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p is special.
inline unsigned special_mask(const char* p, bool file) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i end_mark = _mm_set1_epi8(file ? END_MARK : CR);
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(LF))),
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(CR)), _mm_cmpeq_epi8(bytes, end_mark)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first special byte in [p, end), or end; begin is the start of the buffer, which lets the
// last bytes of a full block be examined in one load that starts before p.
inline const char* find_special(const char* begin, const char* p, const char* end, bool file) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    if (const unsigned mask = special_mask(p, file)) return p + __builtin_ctz(mask);
  }
  if (p == end) return end;
  if (end - begin >= 16) {
    const unsigned mask = special_mask(end - 16, file) >> (16 - (end - p));
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#else
  // Every special byte lies below 0x1B, so a word without such a byte is passed over whole.
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  (void)begin;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (((word - ONES * 0x1B) & ~word & HIGHS) != 0) break;
    p += 8;
  }
#endif
  for (; p < end; ++p) {
    if (special_byte(static_cast<unsigned char>(*p), file)) return p;
  }
  return end;
}

// Refills a used-up buffer from the file, in place when the platform reads ahead; false when
// the file has no byte left.
[[gnu::noinline]] bool refill(ChannelRecord& record, std::uint32_t site) {
  std::size_t got = 0;
  const char* bytes = nullptr;
  HostError error = host_read_in_place(record.handle, record.buffer_size, &bytes, &got);
  std::size_t ahead = 0;
  if (error == HostError::none && bytes == nullptr) {
    bytes = record.buffer;
    error = host_read(record.handle, record.buffer, record.buffer_size, &got);
  } else {
    ahead = host_bytes_in_place(record.handle);
  }
  if (error != HostError::none) raise_failure(transfer_failure(error, record), site);
  if (got == 0) {
    record.flags &= static_cast<std::uint8_t>(~FLAG_DATA_MAY_REMAIN);
    return false;
  }
  // Marks found in memory that now holds other bytes are void.
  if (bytes != record.input + record.buffer_fill) {
    record.mark_base = nullptr;
    record.mark_limit = nullptr;
    record.mark_count = 0;
    record.mark_next = 0;
  }
  record.input = bytes;
  record.input_ahead_end = bytes + got + ahead;
  record.buffer_fill = static_cast<std::uint16_t>(got);
  record.buffer_position = 0;
  return true;
}

// Takes the bytes up to to, which lie in memory after the buffer's: buffer by buffer, as the
// reads from the file would have gone.
void consume_to(ChannelRecord& record, const char* to) {
  while (to - record.input > record.buffer_fill) {
    record.buffer_position = record.buffer_fill;
    refill(record, SITE_READ_LINE);
  }
  record.buffer_position = static_cast<std::uint16_t>(to - record.input);
}

// True while the data has a byte left; refills the buffer when it is used up. For a file the
// end mark stays unread and ends the data for good.
inline bool data_available(ChannelRecord& record, std::uint32_t site) {
  if ((record.flags & FLAG_DATA_MAY_REMAIN) == 0) return false;
  if (record.buffer_position == record.buffer_fill && !refill(record, site)) return false;
  if (record.input[record.buffer_position] == END_MARK && !is_character_device(record)) {
    record.flags &= static_cast<std::uint8_t>(~FLAG_DATA_MAY_REMAIN);
    return false;
  }
  return true;
}

// Bit i set when byte i of the 64 at p is at most 0x1A: every byte that needs a decision in a
// line, and the other control bytes, which stay in it.
inline std::uint64_t low_bytes(const char* p) {
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(END_MARK);
  const auto part = [p, top](std::ptrdiff_t k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto found = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, top), bytes)));
    return std::uint64_t{found} << (16 * k);
  };
  return part(0) | part(1) | part(2) | part(3);
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    bits |= std::uint64_t{static_cast<unsigned char>(p[i]) <= 0x1A} << i;
  }
  return bits;
#endif
}

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t low_bytes_wide(const char* p) {
  const __m256i top = _mm256_set1_epi8(END_MARK);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto low = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(first, top), first)));
  const auto high = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(second, top), second)));
  return low | (std::uint64_t{high} << 32);
}
#endif

// Appends the offsets of the set bits to the held marks; returns the new count. Four are
// written whatever the count, as most words of a listing hold one line end (CR and LF) or two.
// The count goes by value: kept in the record, it would be reloaded after every store to marks.
[[gnu::always_inline]] inline unsigned add_marks(std::uint16_t* marks, unsigned held,
                                                 std::uint64_t bits, std::size_t offset) {
  std::uint16_t* out = marks + held;
  unsigned count = 0;
  const auto put = [&out, &bits, &count, offset](int i) {
    out[i] = static_cast<std::uint16_t>(offset + std::countr_zero(bits));
    count += bits != 0;
    bits &= bits - 1;
  };
  put(0);
  put(1);
  put(2);
  put(3);
  for (; bits != 0; bits &= bits - 1) {
    out[count++] = static_cast<std::uint16_t>(offset + std::countr_zero(bits));
  }
  return held + count;
}

// Starts a window of marks at start, as large as memory allows; returns its end.
inline const char* open_window(ChannelRecord& record, const char* start) {
  const std::size_t size =
      std::min<std::size_t>(MARK_WINDOW, static_cast<std::size_t>(record.input_ahead_end - start));
  record.mark_base = start;
  record.mark_limit = start + size;
  record.mark_count = 0;
  record.mark_next = 0;
  return record.mark_limit;
}

// Marks the window's last bytes, from p on, fewer than 64.
inline void close_window(ChannelRecord& record, const char* p) {
  const char* limit = record.mark_limit;
  if (p == limit) return;
  const auto rest = static_cast<unsigned>(limit - p);
  std::uint64_t bits = 0;
  if (limit - record.input >= 64) {
    bits = low_bytes(limit - 64) >> (64 - rest);
  } else {
    for (unsigned i = 0; i < rest; ++i) {
      bits |= std::uint64_t{static_cast<unsigned char>(p[i]) <= 0x1A} << i;
    }
  }
  record.mark_count = static_cast<std::uint16_t>(add_marks(
      record.marks, record.mark_count, bits, static_cast<std::size_t>(p - record.mark_base)));
}

#if defined(__x86_64__)
[[gnu::target("avx2,bmi")]] void mark_window_wide(ChannelRecord& record, const char* start) {
  const char* limit = open_window(record, start);
  const char* p = start;
  unsigned count = 0;
  for (; limit - p >= 64; p += 64) {
    count = add_marks(record.marks, count, low_bytes_wide(p), static_cast<std::size_t>(p - start));
  }
  record.mark_count = static_cast<std::uint16_t>(count);
  // The rest runs on 128-bit registers; clean upper halves keep it from paying for the switch.
  _mm256_zeroupper();
  close_window(record, p);
}
const bool wide_marks = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
#endif

// Finds the marks of the bytes in memory from start on, a window of them.
[[gnu::noinline]] void mark_window(ChannelRecord& record, const char* start) {
#if defined(__x86_64__)
  if (wide_marks) {
    mark_window_wide(record, start);
    return;
  }
#endif
  const char* limit = open_window(record, start);
  const char* p = start;
  unsigned count = 0;
  for (; limit - p >= 64; p += 64) {
    count = add_marks(record.marks, count, low_bytes(p), static_cast<std::size_t>(p - start));
  }
  record.mark_count = static_cast<std::uint16_t>(count);
  close_window(record, p);
}

// The line from start, when its CR and the byte after it lie in memory with no LF, NUL or
// end mark before the CR: viewed in place and taken. False when the line needs read_line's way.
inline bool line_in_place(ChannelRecord& record, const char* start, std::string_view* line) {
  static_assert(MARK_WINDOW < TEXT_MAX, "a line in place is never too long");
  const std::less<const char*> before;
  if (before(start, record.mark_base) || !before(start, record.mark_limit)) {
    mark_window(record, start);
  }
  for (;;) {
    const auto offset = static_cast<std::size_t>(start - record.mark_base);
    while (record.mark_next < record.mark_count && record.marks[record.mark_next] < offset) {
      ++record.mark_next;
    }
    const bool passed_all = record.mark_next == record.mark_count;
    const char* mark = passed_all ? nullptr : record.mark_base + record.marks[record.mark_next];
    if (passed_all || mark + 1 == record.mark_limit) {
      // The window ends too soon: once more from the line's start, if memory holds more.
      if (record.mark_base == start || record.mark_limit == record.input_ahead_end) return false;
      mark_window(record, start);
      continue;
    }
    const char byte = *mark;
    if (byte == CR) {
      *line = std::string_view(start, static_cast<std::size_t>(mark - start));
      const bool line_feed = mark[1] == LF;
      record.mark_next = static_cast<std::uint16_t>(record.mark_next + 1 + line_feed);
      consume_to(record, mark + 1 + line_feed);
      return true;
    }
    if (byte == LF || byte == NUL || byte == END_MARK) return false;
    ++record.mark_next;  // another control byte, part of the line
  }
}

void append_to_line(Text& line, const char* bytes, std::size_t count) {
  if (line.size() + count >= TEXT_MAX)
    raise_failure(Failure::illegal_function_call, SITE_READ_LINE);
  line.append(bytes, count);
}

// A line that does not end in the buffer it starts in, or meets a LF, a NUL or the end mark
// before its CR: span by span from the position on.
void read_line_slowly(ChannelRecord& record, Text& line) {
  const bool file = !is_character_device(record);
  bool after_line_feed = false;  // a CR right after LFs stays in the line
  while (data_available(record, SITE_READ_LINE)) {
    const char* begin = record.input;
    const char* start = begin + record.buffer_position;
    const char* end = begin + record.buffer_fill;
    const char* special = find_special(begin, start, end, file);
    if (special != start) {
      append_to_line(line, start, static_cast<std::size_t>(special - start));
      record.buffer_position = static_cast<std::uint16_t>(special - begin);
      after_line_feed = false;
      if (special == end) continue;
    }
    const char byte = *special;
    if (byte == END_MARK) continue;  // data_available ends the data on it
    ++record.buffer_position;
    if (byte == NUL) {
      after_line_feed = false;
    } else if (byte == LF) {
      append_to_line(line, &byte, 1);
      after_line_feed = true;
    } else if (after_line_feed) {
      append_to_line(line, &byte, 1);
      after_line_feed = false;
    } else {
      if (data_available(record, SITE_READ_LINE) && record.input[record.buffer_position] == LF) {
        ++record.buffer_position;
      }
      return;
    }
  }
}

// With truncation pending the new bytes go over the old ones first and the file is cut at the
// position reached afterwards, also after a failed or short write: the file ends as a cut and a
// write would leave it, but a run killed between the two never leaves it emptied.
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
  if (error != HostError::none && error != HostError::disk_full) {
    raise_failure(transfer_failure(error, record), site);
  }
  // The disk took less than asked: the channel is given up before the failure is raised.
  const bool device = is_character_device(record);
  drop_channel(channel);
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

const DriveTable& drive_table() {
  return drives;
}

void open_file(const Text& mode, int channel, const Text& name) {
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
    // Most lines end with a CR in the buffer they start in, its next byte there as well.
    const char* begin = record.input;
    const char* start = begin + record.buffer_position;
    const char* end = begin + record.buffer_fill;
    const char* special = find_special(begin, start, end, !is_character_device(record));
    if (end - special >= 2 && *special == CR) {
      line.assign(start, static_cast<std::size_t>(special - start));
      record.buffer_position = static_cast<std::uint16_t>(special + 1 - begin + (special[1] == LF));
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

bool next_line(int channel, std::string_view* line) {
  ChannelRecord& record = record_for_use(channel, SITE_AT_END);
  if (record.mode != MODE_INPUT) raise_failure(Failure::bad_file_mode, SITE_AT_END);
  if (!data_available(record, SITE_AT_END)) return false;
  // Most lines end with a CR that lies, with the byte after it, in memory as the file holds
  // it: in the buffer, or read ahead right after it.
  if (!is_character_device(record) &&
      line_in_place(record, record.input + record.buffer_position, line)) {
    return true;
  }
  record.spanning_line.clear();
  try {
    read_line_slowly(record, record.spanning_line);
  } catch (const std::bad_alloc&) {
    raise_failure(Failure::out_of_string_space, SITE_READ_LINE);
  }
  *line = record.spanning_line;
  return true;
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

void discard_channel(int channel) {
  if (open_record(channel) != nullptr) drop_channel(channel);
}

bool channel_is_open(int channel) {
  return open_record(channel) != nullptr;
}
