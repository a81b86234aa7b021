// The line reader through a real file, against a plain model of the line rules: any bytes,
// placed after a filler so that they meet the ends of the 512-byte buffer, of the mark window
// and of the read-ahead block, and repeated to cross several of them; read with a mix of
// next_line, at_end with read_line into a reused text, and read_line alone.
//
// Byte 0: where the bytes begin (a boundary, less bytes 1 and 2) and how often they repeat;
// byte 3: the seed of the call mix; the rest: the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

constexpr std::size_t LINE_LIMIT = 32767;

struct ModelLine {
  std::string bytes;
  bool too_long;  // the reader fails with "Illegal function call" on it
};

// The data ends at the first Ctrl-Z; CR ends a line and takes a LF right after it; LF stays,
// and so does a CR right after a run of LFs; NUL is dropped and ends such a run.
std::vector<ModelLine> model_lines(const std::string& bytes) {
  const std::string_view data = std::string_view(bytes).substr(0, bytes.find('\x1A'));
  constexpr std::string_view SPECIAL("\r\n\0", 3);
  std::vector<ModelLine> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool after_line_feed = false;
    while (i < data.size()) {
      const std::size_t special = std::min(data.find_first_of(SPECIAL, i), data.size());
      if (special > i) after_line_feed = false;
      line.append(data.substr(i, special - i));
      i = special;
      if (i == data.size()) break;
      const char byte = data[i++];
      if (byte == '\r' && !after_line_feed) {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (byte != '\0') line += byte;
      after_line_feed = byte == '\n';
    }
    const bool too_long = line.size() >= LINE_LIMIT;
    lines.push_back({line, too_long});
    if (too_long) break;
  }
  return lines;
}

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

std::string folder;  // drive D:, so that the working directory stays where libFuzzer left it

void start_once() {
  if (!folder.empty()) return;
  char pattern[] = "/tmp/bex-line-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  folder = pattern;
  unsetenv("BEX_DRIVE_C");
  setenv("BEX_DRIVE_D", pattern, 1);
  if (!host_start_files()) std::abort();
  start_text_files();
}

// One call of the mix; false at the end of the data. A failure comes out as the signal.
bool next_of(std::uint32_t& mix, std::string& line, Text& reused) {
  mix = mix * 1103515245u + 12345u;
  switch ((mix >> 16) % 3) {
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
    default:
      line = read_line(1);  // at the end it fails with "Input past end of file"
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  start_once();
  static constexpr std::size_t BOUNDARIES[] = {0, 512, MARK_WINDOW, 128 * 1024, 256 * 1024 + 512};
  const std::size_t boundary = BOUNDARIES[data[0] % 5];
  const std::size_t before = (std::size_t{data[1]} << 8 | data[2]) % 1024;
  const std::size_t repeats = 1 + (data[0] >> 3) % 8;
  std::uint32_t mix = data[3];
  const std::string piece(reinterpret_cast<const char*>(data + 4), size - 4);

  std::string bytes = filler(boundary > before ? boundary - before : 0);
  for (std::size_t i = 0; i < repeats; ++i) bytes += piece;
  {
    FILE* file = std::fopen((folder + "/IN").c_str(), "wb");
    check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
  }

  const std::vector<ModelLine> expected = model_lines(bytes);
  open_file("I", 1, "D:\\IN");
  std::string line;
  Text reused = "left over";
  std::size_t index = 0;
  bool ended = false;
  try {
    for (; index < expected.size(); ++index) {
      check(next_of(mix, line, reused));
      check(!expected[index].too_long && line == expected[index].bytes);
    }
    // At the end every way of asking says so.
    check(at_end(1) == -1);
    std::string_view view;
    check(!next_line(1, &view));
    ended = true;
    read_line(1);
    check(false);
  } catch (const FailureSignal& failure) {
    if (ended) {
      check(failure.number == Failure::input_past_end);
    } else if (index < expected.size() && expected[index].too_long) {
      check(failure.number == Failure::illegal_function_call);
    } else {
      // Only read_line may run past the end, and only once the model has no line left.
      check(failure.number == Failure::input_past_end && index == expected.size());
    }
  }
  close_files({1});
  return 0;
}
