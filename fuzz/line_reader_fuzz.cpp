// The line reader through a real file, against a plain model of the line rules: any bytes,
// placed after a filler so that they meet the ends of the 512-byte buffer, of the batch of lines
// cut at once and of the read-ahead block, and repeated to cross several of them; read with a mix
// of next_line, next_lines with room for 1 to 300 lines, at_end with read_line into a reused text,
// and read_line alone.
//
// Byte 0: where the bytes begin (a boundary, less bytes 1 and 2) and how often they repeat;
// byte 3: the seed of the call mix; the rest: the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "fuzz/channel_fuzzing.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t LINE_LIMIT = 32767;

void check(bool holds) {
  if (!holds) std::abort();
}

std::string filler(std::size_t length) {
  std::string bytes(length, 'f');
  for (std::size_t i = 61; i + 1 < length; i += 64) {
    bytes[i] = '\r';
    bytes[i + 1] = '\n';
  }
  return bytes;
}

// Lines that one call of next_lines handed out beyond the first, taken before any other call.
std::deque<std::string> handed_out;

// One call of the mix; false at the end of the data. A failure comes out as the signal.
bool next_of(std::uint32_t& mix, std::string& line, Text& reused) {
  if (!handed_out.empty()) {
    line = handed_out.front();
    handed_out.pop_front();
    return true;
  }
  mix = mix * 1103515245u + 12345u;
  switch ((mix >> 16) % 4) {
    case 0: {
      std::string_view view;
      if (!next_line(1, &view)) return false;
      line.assign(view);
      return true;
    }
    case 1:
      if (at_end(1) != 0) return false;
      read_line(1, reused);
      line = reused;
      return true;
    case 2: {
      // Many lines at once, with room for up to 300 of them.
      std::string_view views[300];
      const std::size_t count = next_lines(1, views, 1 + (mix >> 8) % 300);
      if (count == 0) return false;
      line.assign(views[0]);
      for (std::size_t i = 1; i < count; ++i) handed_out.emplace_back(views[i]);
      return true;
    }
    default:
      line = read_line(1);  // at the end it fails with "Input past end of file"
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string& folder = fuzz_drive_folder();
  // The channel's buffer, the most bytes one batch of line cuts looks at, the read-ahead block.
  static constexpr std::size_t BOUNDARIES[] = {0, 512, 32'767, 128 * 1024, 256 * 1024 + 512};
  const std::size_t boundary = BOUNDARIES[data[0] % 5];
  const std::size_t before = (std::size_t{data[1]} << 8 | data[2]) % 1024;
  const std::size_t repeats = 1 + (data[0] >> 3) % 8;
  std::uint32_t mix = data[3];
  handed_out.clear();
  const std::string piece(reinterpret_cast<const char*>(data + 4), size - 4);

  std::string bytes = filler(boundary > before ? boundary - before : 0);
  for (std::size_t i = 0; i < repeats; ++i) bytes += piece;
  {
    FILE* file = std::fopen((folder + "/IN").c_str(), "wb");
    check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
  }

  LineModel model{std::string_view(bytes).substr(0, bytes.find('\x1A'))};
  std::string expected;
  open_file("I", 1, "D:\\IN");
  std::string line;
  Text reused = "left over";
  // What a failure may be: none while the model has lines, "Illegal function call" on a line
  // of 32,767 bytes or more, "Input past end of file" from read_line at the end.
  enum { lines, too_long, ended } stage = lines;
  try {
    bool more = model.next(expected);
    for (; more && expected.size() < LINE_LIMIT; more = model.next(expected)) {
      check(next_of(mix, line, reused));
      check(line == expected);
    }
    if (more) {
      stage = too_long;
      next_of(mix, line, reused);
    } else {
      // At the end every way of asking says so.
      check(at_end(1) == -1);
      std::string_view view;
      check(!next_line(1, &view));
      stage = ended;
      read_line(1);
    }
    check(false);
  } catch (const FailureSignal& failure) {
    check(stage != lines);
    check(failure.number ==
          (stage == too_long ? Failure::illegal_function_call : Failure::input_past_end));
  }
  close_files({1});
  return 0;
}
