// Microbenchmarks of a run's hot path over a generated listing: line input through a channel,
// the value of typical size fields, and a whole listing scan.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "generator/listing_scan.h"
#include "generator/run_state.h"
#include "platform/host_files.h"
#include "services/text_files.h"
#include "services/value_conversions.h"

namespace {

constexpr std::size_t LISTING_BYTES = 32'000'000;

const char* const EXTENSIONS[] = {"ZIP", "ARC", "LZH", "EXE", "TXT", "GIF", "ARJ", "PAK"};
const char* const DESCRIPTIONS[] = {
    "Fast text editor, shareware release",     "Views ANSI screens a page at a time",
    "Sets the clock from the time zone table", "Phase of the moon for any date",
    "Door game for two to four players",       "Terminal program with Zmodem",
    "Disk cache and directory sorter",         "Offline mail reader for QWK packets",
};

// A size as the listings hold it: 1 to 7 digits, right-aligned in seven columns.
std::string size_field(std::mt19937& random) {
  const int digits = static_cast<int>(random() % 7) + 1;
  long limit = 1;
  for (int i = 0; i < digits; ++i) limit *= 10;
  char field[24];
  std::snprintf(field, sizeof field, "%7ld", static_cast<long>(random() % limit));
  return field;
}

// Mostly entry lines, with "%" headings, blank-led continuation lines and empty lines between.
std::string listing_line(std::mt19937& random) {
  const char* description = DESCRIPTIONS[random() % 8];
  const auto kind = random() % 100;
  if (kind < 1) return std::string("% ") + description + " -- section";
  if (kind < 3) return "";
  if (kind < 12) return std::string(" | ") + description + " and more";
  std::string name;
  const int letters = static_cast<int>(random() % 8) + 1;
  for (int i = 0; i < letters; ++i) name += static_cast<char>('A' + random() % 26);
  name += '.';
  name += EXTENSIONS[random() % 8];
  name.resize(14, ' ');
  char date[16];
  std::snprintf(date, sizeof date, " %02u-%02u-%02u  ", static_cast<unsigned>(random() % 12 + 1),
                static_cast<unsigned>(random() % 28 + 1), static_cast<unsigned>(90 + random() % 5));
  return name + size_field(random) + date + description;
}

// A temporary directory made current, holding the listing "DIR1", with the run state pointing
// at it; made once for all benchmarks.
struct Fixture {
  std::filesystem::path directory;
  std::filesystem::path previous;
  std::size_t bytes = 0;
  std::size_t lines = 0;

  Fixture() {
    std::random_device seed;
    directory = std::filesystem::temp_directory_path() / ("bex-bench-" + std::to_string(seed()));
    std::filesystem::create_directory(directory);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);

    std::mt19937 random(1994);
    std::ofstream out("DIR1", std::ios::binary);
    std::string line;
    while (bytes < LISTING_BYTES) {
      line = listing_line(random);
      line += "\r\n";
      out << line;
      bytes += line.size();
      ++lines;
    }
    out.close();

    if (!host_start_files()) std::abort();
    start_text_files();
    run.listing_prefix = "";
    run.dir_number = {"", "1"};
  }
  ~Fixture() {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(directory);
  }
};

// With --benchmark_repetitions, the best time: the run least disturbed by the rest of the
// machine. The rates on that row are the lowest ones, so read its time.
double fastest(const std::vector<double>& runs) {
  return *std::min_element(runs.begin(), runs.end());
}

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_ReadLine(benchmark::State& state) {
  Fixture& listing = fixture();
  Text line;
  for (auto _ : state) {
    open_file("I", 1, "DIR1");
    while (!at_end(1)) {
      read_line(1, line);
      benchmark::DoNotOptimize(line.data());
    }
    close_files({1});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listing.lines));
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Lines in batches, as the listing scan takes them.
void BM_NextLines(benchmark::State& state) {
  Fixture& listing = fixture();
  std::string_view lines[256];
  for (auto _ : state) {
    open_file("I", 1, "DIR1");
    while (const std::size_t count = next_lines(1, lines, 256)) {
      benchmark::DoNotOptimize(lines[count - 1].data());
    }
    close_files({1});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listing.lines));
}
BENCHMARK(BM_NextLines)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Fields drawn as the listings hold them, plus the odd ones a scan meets now and then.
void BM_ValueOfBytes(benchmark::State& state) {
  std::mt19937 random(42);
  std::vector<std::string> fields(4096);
  for (std::string& field : fields) field = size_field(random);
  fields[7] = "       ";
  fields[70] = "  12 34";
  fields[700] = "1,234  ";
  fields[1700] = "  1.5E3";
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& field : fields) sum += value_of_bytes(field.data(), field.size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fields.size()));
}
BENCHMARK(BM_ValueOfBytes)->ComputeStatistics("min", fastest);

void BM_ScanListing(benchmark::State& state) {
  Fixture& listing = fixture();
  for (auto _ : state) {
    run.file_count = 0;
    run.byte_total = 0;
    scan_listing(1);
    benchmark::DoNotOptimize(run.byte_total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listing.lines));
}
BENCHMARK(BM_ScanListing)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
