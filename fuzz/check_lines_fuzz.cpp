// --check's reading of BEX.CFG and the listings (split_bytes, given the bytes in blocks as a
// file is read) held against the run's own reader over the same bytes in a real file: the same
// lines, each as long and with its LFs where the run has them, the same stop at a line too long
// for a text, and with a line limit (BEX.CFG's 160) the same word on whether data lies after it.
//
// Byte 0: the block size, and whether a limit applies; byte 1: the limit (1 to 256) or how often
// the bytes repeat (1 to 16); the rest: the bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/channel_fuzzing.h"
#include "inspect/collection_check_internal.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// What the run reads: its lines, whether one was too long, and whether data was left.
struct RunRead {
  std::vector<std::string> lines;
  bool too_long = false;
  bool data_left = false;
};

RunRead run_reads(long limit) {
  RunRead read;
  open_file("I", 1, "D:\\IN");
  try {
    while (at_end(1) == 0) {
      if (limit != 0 && static_cast<long>(read.lines.size()) == limit) {
        read.data_left = true;
        break;
      }
      read.lines.push_back(read_line(1));
    }
  } catch (const FailureSignal& failure) {
    check(failure.number == Failure::illegal_function_call);
    read.too_long = true;
  }
  close_files({1});
  return read;
}

// The runs of bytes between a line's LFs, and the longest of them.
void parts_of(std::string_view line, long* parts, std::size_t* longest) {
  *parts = 0;
  *longest = 0;
  std::size_t run = 0;
  for (const char c : line) {
    if (c == '\n') {
      run = 0;
      continue;
    }
    if (run++ == 0) ++*parts;
    *longest = std::max(*longest, run);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string& folder = fuzz_drive_folder();
  static constexpr std::size_t BLOCKS[] = {1, 2, 3, 7, 64, 512, 4096, 65536};
  const std::size_t block = BLOCKS[data[0] & 7];
  const bool limited = (data[0] & 8) != 0;
  const long limit = limited ? 1 + data[1] : 0;
  const std::size_t repeats = limited ? 1 : 1 + data[1] % 16;
  const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string bytes;
  for (std::size_t i = 0; i < repeats; ++i) bytes += piece;
  {
    FILE* file = std::fopen((folder + "/IN").c_str(), "wb");
    check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
  }
  const RunRead run = run_reads(limit);

  LineSplit split;
  split.line_limit = limit;
  for (std::size_t i = 0; i < bytes.size(); i += block) {
    split_bytes(split, std::string_view(bytes).substr(i, block));
  }
  end_split(split);

  bool too_long = false;
  std::size_t count = 0;
  for (const SplitLine& line : split.lines) {
    if (line.length >= TEXT_MAX) {
      too_long = true;
      break;
    }
    check(count < run.lines.size());
    const std::string& expected = run.lines[count++];
    check(line.text == expected);
    check(line.length == expected.size());
    check(line.has_line_feed == (expected.find('\n') != std::string::npos));
    long parts = 0;
    std::size_t longest = 0;
    parts_of(expected, &parts, &longest);
    check(line.parts == parts);
    check(line.longest_part == longest);
  }
  check(too_long == run.too_long);
  check(count == run.lines.size());
  if (limited && !too_long) check((split.at_limit && split.data_after_limit) == run.data_left);
  return 0;
}
