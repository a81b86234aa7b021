// The listing scan through a real file, against a plain model of the scan rules over the line
// model: any bytes as a listing, placed after a filler of entry lines so that they meet the
// ends of a word, of a batch and of the read-ahead block, and repeated to cross several of
// them; scanned with every variant of the line cut and of the batches. The count, the K-bytes
// and the failure (with the count at it) must be the model's.
//
// Byte 0: where the bytes begin (a boundary, less byte 1) and how often they repeat; the rest:
// the bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/channel_fuzzing.h"
#include "generator/listing_scan.h"
#include "generator/run_state.h"
#include "services/failure.h"
#include "services/line_ends.h"
#include "services/text_files.h"
#include "services/value_conversions.h"

namespace {

constexpr std::size_t LINE_LIMIT = 32767;

void check(bool holds) {
  if (!holds) std::abort();
}

// Entry lines of 64 bytes with plain sizes, the last one cut to the length asked.
std::string filler(std::size_t length) {
  std::string bytes;
  while (bytes.size() < length) {
    bytes += "FILLER.ZIP         1234 01-02-94  Sixty-four bytes to a line..\r\n";
  }
  bytes.resize(length);
  return bytes;
}

struct Outcome {
  std::int64_t files = 0;
  double kbytes = 0;
  std::optional<Failure> failure;
};

// Entry lines are the lines not empty and not led by "%" or a blank; each adds the value of
// its columns 15 to 21, in double precision, in order. A line too long for a text stops the
// scan before it is counted; a size that cannot be read, or a sum past the largest real, stops
// it after.
Outcome model_scan(std::string_view bytes) {
  LineModel lines{bytes.substr(0, bytes.find('\x1A'))};
  Outcome outcome;
  double sum = 0;
  std::string line;
  while (lines.next(line)) {
    if (line.size() >= LINE_LIMIT) {
      outcome.failure = Failure::illegal_function_call;
      return outcome;
    }
    if (line.empty() || line[0] == '%' || line[0] == ' ') continue;
    outcome.files += 1;
    if (line.size() < 15) continue;
    try {
      sum += value_of_bytes(line.data() + 14, std::min<std::size_t>(7, line.size() - 14));
    } catch (const FailureSignal& failure) {
      outcome.failure = failure.number;
      return outcome;
    }
    if (!std::isfinite(sum)) {
      outcome.failure = Failure::overflow;
      return outcome;
    }
  }
  outcome.kbytes = floor_real((sum + 500) / 1000);
  return outcome;
}

Outcome scan_with(LineEndVariant variant) {
  select_line_end_variant(variant);
  run = RunState{};
  run.listing_prefix = "D:\\";
  run.dir_number = {"", "1"};
  Outcome outcome;
  try {
    scan_listing(1);
  } catch (const FailureSignal& failure) {
    outcome.failure = failure.number;
    while (int channel = lowest_open_channel()) discard_channel(channel);
  }
  outcome.files = run.file_count;
  outcome.kbytes = run.byte_total;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string& folder = fuzz_drive_folder();
  // A word, a batch's worth of filler lines, the read-ahead block, two of them.
  static constexpr std::size_t BOUNDARIES[] = {0, 64, 256 * 64, 32 * 1024, 64 * 1024};
  const std::size_t boundary = BOUNDARIES[data[0] % 5];
  const std::size_t before = data[1] % 128;
  const std::size_t repeats = 1 + (data[0] >> 3) % 8;
  const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string bytes = filler(boundary > before ? boundary - before : 0);
  for (std::size_t i = 0; i < repeats; ++i) bytes += piece;
  {
    FILE* file = std::fopen((folder + "/DIR1").c_str(), "wb");
    check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
  }
  const Outcome expected = model_scan(bytes);
  for (const LineEndVariant variant : {LineEndVariant::scalar, LineEndVariant::word,
                                       LineEndVariant::narrow, LineEndVariant::wide}) {
    if (!line_end_variant_available(variant)) continue;
    const Outcome got = scan_with(variant);
    check(got.failure == expected.failure);
    check(got.files == expected.files);
    check(std::memcmp(&got.kbytes, &expected.kbytes, sizeof got.kbytes) == 0);
  }
  return 0;
}
