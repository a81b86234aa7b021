// The programs built for another Debian architecture, run under qemu-user beside this machine's:
// the same collections give the same header files, COUNT, standard output and exit code, byte
// for byte, whatever the other processor's byte order and word size. The other build is named
// by BEX_CROSS_BUILD and its emulator by BEX_CROSS_EMULATOR; scripts/test-cross.sh sets both.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "collections.h"
#include "harness.h"

namespace {

constexpr const char* NO_CROSS_BUILD =
    "BEX_CROSS_BUILD and BEX_CROSS_EMULATOR do not name a cross-built tree and its qemu-user: "
    "scripts/test-cross.sh builds one and runs these tests";

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Today's date as a header shows it. A static program under qemu-user takes no preload
// library, so both runs read the real clock.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &parts);
  return text;
}

class CrossPrograms : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string build = from_environment("BEX_CROSS_BUILD");
    emulator = from_environment("BEX_CROSS_EMULATOR");
    program = build + (GetParam() ? "/bex60x" : "/bex60");
    if (build.empty() || emulator.empty() || !std::filesystem::exists(program)) {
      program.clear();
      GTEST_SKIP() << NO_CROSS_BUILD;
    }
  }

  void TearDown() override {
    if (!program.empty()) {
      std::cout << "[ cross    ] same bytes in " << same << " of " << runs << " runs\n";
    }
  }

  // Each program's run in a fresh copy of the collection, compared in every byte; again when
  // the date turned between the two runs. The first difference is shown whole, any later one
  // by what names it. Returns the native run.
  Outcome expect_same(const Collection& collection, const std::vector<std::string>& args = {},
                      const std::string& what = "") {
    for (int attempt = 0;; ++attempt) {
      const std::string date = today();
      RunOptions options = with_args(args);
      options.fixed_date = false;
      options.merge_stderr = true;
      const Outcome native =
          run_in_fresh_copy(GetParam() ? BEX60X : BEX60, collection, options, false);
      options.prefix = {emulator};
      const Outcome cross = run_in_fresh_copy(program, collection, options, false);
      if (today() != date && attempt == 0) continue;
      ++runs;
      if (cross.run.exit_code == native.run.exit_code && cross.run.out == native.run.out &&
          cross.files == native.files) {
        ++same;
      } else if (runs - same == 1) {
        EXPECT_EQ(cross.run.exit_code, native.run.exit_code) << what;
        EXPECT_EQ(cross.run.out, native.run.out) << what;
        EXPECT_EQ(cross.files, native.files) << what;
      } else {
        ADD_FAILURE() << "different bytes again: " << what;
      }
      return native;
    }
  }

  std::string emulator;
  std::string program;
  int runs = 0;
  int same = 0;
};

TEST_P(CrossPrograms, TheExampleCollection) {
  const Collection example = example_collection();
  expect_same(example);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--check"},
                                             {"--show"},
                                             {"--show", "--html"},
                                             {"--show", "FILES/DIR1", "MISSING"},
                                             {"--help"},
                                             {"--version"},
                                             {"--bogus"}}) {
    expect_same(example, args, args[0]);
  }
}

TEST_P(CrossPrograms, GeneratedCollections) {
  for (unsigned seed = 1; seed <= 48; ++seed) {
    const std::string what = "seed " + std::to_string(seed);
    const Collection collection = random_collection(seed);
    expect_same(collection, {}, what);
    if (seed % 4 == 0) expect_same(collection, {"--check"}, what + ", --check");
  }
}

// Listings of some MB: the line cut's words and the scan's batches, plain sizes of every
// width, the read-ahead block, NULs by the block.
TEST_P(CrossPrograms, LargeListings) {
  std::mt19937 random(23);
  std::string mixed;
  while (mixed.size() < 4'000'000) mixed += random_listing(random, 200);
  std::string plain;
  while (plain.size() < 4'000'000) {
    const std::string size = std::to_string(random() % 10'000'000);
    plain += entry(std::string(7 - size.size(), ' ') + size) + "\r\n";
    if (random() % 50 == 0) plain += "% heading\r\n \r\n\r\n";
  }
  Collection collection;
  collection.files = {{"BEX.CFG", crlf_lines({"3", "One", "Two", "Three"})},
                      {"DIR1", mixed},
                      {"DIR2", plain},
                      {"DIR3", std::string(1'000'000, '\0') + plain.substr(0, 3'000'000)}};
  const Outcome native = expect_same(collection);
  EXPECT_EQ(native.run.exit_code, 0) << native.run.out;
  EXPECT_EQ(native.files.count("DIR3.HED"), 1U);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CrossPrograms, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& program_info) {
                           return std::string(program_info.param ? "bex60x" : "bex60");
                         });

}  // namespace
