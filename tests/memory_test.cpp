// Whole runs of both programs short of memory: every allocation of a run failed in turn (alone,
// and with the heap used up from there on), and runs under an address-space limit. Each ends
// normally or with one of the two memory reports; never a signal, and finished header files stay
// whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "sanitizers.h"

namespace {

namespace fs = std::filesystem;

constexpr int DIRECTORIES = 3;
constexpr unsigned long SWEPT_IN_FULL = 2000;
constexpr unsigned long SAMPLED_BEYOND = 2000;

const char* const OUT_OF_MEMORY = "Out of memory";
const char* const OUT_OF_STRING_SPACE = "Out of string space";

std::string named_entry(const std::string& name, const std::string& size_field,
                        const std::string& description) {
  return name + std::string(14 - name.size(), ' ') + size_field + " 03-05-94 " + description;
}

// Listings that take the line reader through several buffers, a line longer than one buffer,
// a continuation line and a Ctrl-Z end.
std::string long_listing_of(int d) {
  std::vector<std::string> lines = {"% Directory " + std::to_string(d), ""};
  for (int i = 0; i < 12 * d; ++i) {
    lines.push_back(named_entry("FILE" + std::to_string(i) + ".ZIP",
                                "  " + std::to_string(10000 + i),
                                "Description of file " + std::to_string(i)));
  }
  lines.push_back(" | continued");
  lines.push_back(named_entry("LONG.ZIP", "  99999", std::string(700, 'x')));
  return crlf_lines(lines) + (d == DIRECTORIES ? "\x1A" : "");
}

std::string header_path(int d) {
  return "FILES/DIR" + std::to_string(d) + ".HED";
}

// Every allocation up to SWEPT_IN_FULL, an even sample of SAMPLED_BEYOND after it, and the
// first one past the run's last.
std::vector<unsigned long> failure_points(unsigned long total) {
  std::vector<unsigned long> points;
  for (unsigned long n = 1; n <= std::min(total, SWEPT_IN_FULL); ++n) points.push_back(n);
  if (total > SWEPT_IN_FULL) {
    const unsigned long beyond = total - SWEPT_IN_FULL;
    for (unsigned long k = 1; k <= SAMPLED_BEYOND; ++k) {
      points.push_back(SWEPT_IN_FULL + (beyond * k + SAMPLED_BEYOND - 1) / SAMPLED_BEYOND);
    }
  }
  points.push_back(total + 1);
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// A program built with AddressSanitizer keeps malloc to itself and reserves more address space
// than any limit here allows; the test's own build flags need not say so.
bool built_with_address_sanitizer(const char* program) {
#if BEX_ADDRESS_SANITIZER
  (void)program;
  return true;
#else
  RunOptions probe;
  probe.fixed_date = false;
  probe.merge_stderr = true;
  probe.args = {"--version"};
  probe.env = {"ASAN_OPTIONS=help=1"};
  return run_program(program, "/", probe).out.find("AddressSanitizer") != std::string::npos;
#endif
}

struct CleanRun {
  std::string out;
  std::vector<std::string> progress;  // the progress lines of out, each with its CR LF
  std::vector<std::string> headers;   // index d - 1
  std::string count;
};

class MemoryFaults : public BothPrograms {
 protected:
  std::string collection() const { return at("c"); }

  void make_collection() const {
    fs::remove_all(collection());
    fs::create_directories(collection() + "/FILES");
    std::vector<std::string> config = {std::to_string(DIRECTORIES)};
    for (int d = 1; d <= DIRECTORIES; ++d) {
      config.push_back("Title of directory number " + std::to_string(d));
    }
    config.insert(config.end(), {"FILES\\", "A heading long enough to be stored", "Node 1 of 2",
                                 "@X1F", "@X4E", "@X0B", "@X0E", "@X07"});
    write_file(collection() + "/BEX.CFG", crlf_lines(config));
    for (int d = 1; d <= DIRECTORIES; ++d) {
      write_file(collection() + "/FILES/DIR" + std::to_string(d), long_listing_of(d));
    }
  }

  // The preload library goes first, so that it counts nothing of the date library's start-up,
  // which ends the process on its own when an allocation fails there.
  RunOptions failing(const std::vector<std::string>& settings) const {
    RunOptions options;
    options.fixed_date = false;
    options.env = fixed_date_env();
    options.env[0] = "LD_PRELOAD=" + std::string(FAIL_ALLOC_PATH) + ":" +
                     options.env[0].substr(std::string("LD_PRELOAD=").size());
    options.env.insert(options.env.end(), settings.begin(), settings.end());
    return options;
  }

  CleanRun clean_run(unsigned long* calls, std::vector<std::string> settings = {}) const {
    make_collection();
    const std::string calls_file = at("calls");
    settings.push_back("BEX_FAIL_ALLOC_COUNT=" + calls_file);
    const RunResult result = run_program(program(), collection(), failing(settings));
    EXPECT_EQ(result.exit_code, 0) << result.out;
    CleanRun clean;
    clean.out = result.out;
    for (std::size_t start = 0; start < result.out.size();) {
      const std::size_t end = result.out.find("\r\n", start);
      if (end == std::string::npos) break;
      clean.progress.push_back(result.out.substr(start, end + 2 - start));
      start = end + 2;
    }
    EXPECT_EQ(clean.progress.size(), static_cast<std::size_t>(DIRECTORIES));
    for (int d = 1; d <= DIRECTORIES; ++d) {
      clean.headers.push_back(read_file(collection() + "/" + header_path(d)));
    }
    clean.count = read_file(collection() + "/COUNT");
    *calls = std::stoul(read_file(calls_file));
    return clean;
  }

  bool memory_report(const std::string& text, bool startup) const {
    if (startup &&
        (text == startup_report(OUT_OF_MEMORY) || text == startup_report(OUT_OF_STRING_SPACE))) {
      return true;
    }
    return is_report(text, OUT_OF_MEMORY, x()) || is_report(text, OUT_OF_STRING_SPACE, x());
  }

  // How many progress lines a run printed before its report; -1 when its output is no run's
  // progress lines followed by one memory report.
  int lines_before_report(const CleanRun& clean, const std::string& out) const {
    std::string before;
    for (std::size_t k = 0; k <= clean.progress.size(); ++k) {
      if (out.compare(0, before.size(), before) != 0) return -1;
      if (memory_report(out.substr(before.size()), k == 0)) return static_cast<int>(k);
      if (k < clean.progress.size()) before += clean.progress[k];
    }
    return -1;
  }

  // What is wrong with the run that failed allocation n; empty when nothing is.
  std::string check(const CleanRun& clean, unsigned long n, const RunResult& result) const {
    const std::string which = "allocation " + std::to_string(n) + ": ";
    if (result.exit_code == 0) {
      if (result.out != clean.out) return which + "exit 0 with other output: " + result.out;
      for (int d = 1; d <= DIRECTORIES; ++d) {
        if (read_file(collection() + "/" + header_path(d)) != clean.headers[d - 1]) {
          return which + "exit 0 with " + header_path(d) + " changed";
        }
      }
      if (read_file(collection() + "/COUNT") != clean.count) return which + "exit 0, COUNT changed";
      return "";
    }
    if (result.exit_code != 1) {
      return which + "exit " + std::to_string(result.exit_code) + ", output: " + result.out;
    }
    const int finished = lines_before_report(clean, result.out);
    if (finished < 0) return which + "exit 1 without a memory report alone: " + result.out;
    // A header whose progress line was printed is written whole; a later one was at most
    // opened (and so created or emptied).
    for (int d = 1; d <= DIRECTORIES; ++d) {
      const std::string path = collection() + "/" + header_path(d);
      if (d <= finished && read_file(path) != clean.headers[d - 1]) {
        return which + header_path(d) + " is not whole";
      }
      if (d > finished && file_exists(path) && !read_file(path).empty()) {
        return which + header_path(d) + " was written before its progress line";
      }
    }
    return "";
  }

  // With used_up, the heap is used up from the failed allocation on: only memory given back
  // after it can be had again. No request above 64 KiB is met either, so the C++ runtime's
  // own emergency pool for exceptions (72 KiB, refused where this library counts it) is no help
  // and the program's reserve alone must carry its thrown failures.
  void sweep(bool used_up) {
    const std::vector<std::string> no_large_blocks = {"BEX_FAIL_ALLOC_LARGER=65536"};
    unsigned long calls = 0;
    const CleanRun clean =
        clean_run(&calls, used_up ? no_large_blocks : std::vector<std::string>{});
    ASSERT_GT(calls, 50UL) << "the preload library counted too few allocations";
    int problems = 0;
    int reports = 0;
    int string_space = 0;
    for (unsigned long n : failure_points(calls)) {
      make_collection();
      std::vector<std::string> settings = {"BEX_FAIL_ALLOC_AT=" + std::to_string(n)};
      if (used_up)
        settings.insert(settings.end(), {"BEX_FAIL_ALLOC_REST=1", "BEX_FAIL_ALLOC_LARGER=65536"});
      const RunResult result = run_program(program(), collection(), failing(settings));
      if (result.exit_code == 1) ++reports;
      if (result.out.find(OUT_OF_STRING_SPACE) != std::string::npos) ++string_space;
      std::string problem = check(clean, n, result);
      if (problem.empty() && n > calls && result.exit_code != 0) {
        problem = "no allocation failed, yet: " + result.out;
      }
      if (problem.empty()) continue;
      ADD_FAILURE() << problem;
      if (++problems == 5) break;
    }
    // Most allocations of the run are needed: a sweep that reports nothing tested nothing.
    EXPECT_GT(reports, static_cast<int>(calls / 2));
    // Texts are most of what a run allocates; the rest is "Out of memory".
    EXPECT_GT(string_space, 0);
    EXPECT_LT(string_space, reports);
  }
};

TEST(MemoryFaultPoints, EveryOneUpTo2000ThenAnEvenSample) {
  const std::vector<unsigned long> small = failure_points(5);
  EXPECT_EQ(small, (std::vector<unsigned long>{1, 2, 3, 4, 5, 6}));
  const std::vector<unsigned long> large = failure_points(10000);
  ASSERT_EQ(large.size(), 4001u);
  EXPECT_EQ(large[1999], 2000u);
  EXPECT_EQ(large[2000], 2004u);
  EXPECT_EQ(large[3999], 10000u);
  EXPECT_EQ(large[4000], 10001u);
}

TEST_P(MemoryFaults, EachAllocationFailedAlone) {
  if (built_with_address_sanitizer(program())) {
    GTEST_SKIP() << "AddressSanitizer owns malloc; a preload library cannot take it over";
  }
  sweep(false);
}

TEST_P(MemoryFaults, HeapUsedUpFromEachAllocationOn) {
  if (built_with_address_sanitizer(program())) {
    GTEST_SKIP() << "AddressSanitizer owns malloc; a preload library cannot take it over";
  }
  sweep(true);
}

// No block larger than the memory set aside for failures: the listings are read without their
// read-ahead block, through the channel buffer, and the run is the same.
TEST_P(MemoryFaults, ReadAheadThatCannotBeHadIsNoFailure) {
  if (built_with_address_sanitizer(program())) {
    GTEST_SKIP() << "AddressSanitizer owns malloc; a preload library cannot take it over";
  }
  unsigned long calls = 0;
  const CleanRun clean = clean_run(&calls);
  make_collection();
  const RunResult result =
      run_program(program(), collection(), failing({"BEX_FAIL_ALLOC_LARGER=65536"}));
  EXPECT_EQ(check(clean, 0, result), "");
  EXPECT_EQ(result.exit_code, 0);
}

// From a limit too small to load the program up to one that lets the whole run through: the
// loader's refusal, a memory report or a normal end, and at least one report on the way.
TEST_P(MemoryFaults, AddressSpaceLimit) {
  if (built_with_address_sanitizer(program())) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
  }
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is missing";
  make_collection();
  RunOptions plain;
  plain.fixed_date = false;
  const RunResult normal = run_program(program(), collection(), plain);
  ASSERT_EQ(normal.exit_code, 0) << normal.out;
  CleanRun clean;
  clean.progress.resize(DIRECTORIES);
  for (int d = 1; d <= DIRECTORIES; ++d) {
    clean.progress[d - 1] = "Creating & Updating  FILES\\DIR" + std::to_string(d) + ".HED\r\n";
  }
  ASSERT_EQ(normal.out, clean.progress[0] + clean.progress[1] + clean.progress[2]);

  constexpr long STEP = 64 * 1024;
  constexpr long LIMIT_MAX = 512L * 1024 * 1024;
  int reports = 0;
  int normal_ends = 0;
  for (long limit = 1024 * 1024; limit <= LIMIT_MAX && normal_ends < 4; limit += STEP) {
    make_collection();
    RunOptions limited = plain;
    limited.prefix = {"prlimit", "--as=" + std::to_string(limit)};
    const RunResult result = run_program(program(), collection(), limited);
    SCOPED_TRACE("limit " + std::to_string(limit));
    if (result.exit_code == 0) {
      EXPECT_EQ(result.out, normal.out);
      ++normal_ends;
      continue;
    }
    normal_ends = 0;
    if (result.exit_code == 127 && result.out.empty()) continue;  // the loader gave up
    // Below the loader's own room it may also fall over before the program is reached.
    if (result.exit_code == 128 + 11 && result.out.empty() && reports == 0) continue;
    ASSERT_EQ(result.exit_code, 1) << result.out;
    EXPECT_GE(lines_before_report(clean, result.out), 0) << result.out;
    ++reports;
  }
  EXPECT_EQ(normal_ends, 4) << "no limit up to " << LIMIT_MAX << " let the run through";
  EXPECT_GT(reports, 0) << "no limit met the run short of memory";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, MemoryFaults, ::testing::Bool(), [](const auto& param_info) {
  return std::string(param_info.param ? "bex60x" : "bex60");
});

}  // namespace
