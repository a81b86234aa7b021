// The listing scan over real files: which lines count, what columns 15 to 21 add, the K-bytes
// rule, and the scan stopping at a size that cannot be read.

#include "generator/listing_scan.h"

#include <gtest/gtest.h>

#include "services/channel_test.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "generator/run_state.h"
#include "platform/host_files.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

class ListingScan : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    run = RunState();
    run.dir_number = {"", "1"};
  }
  // Scans a listing of these lines (CR LF after each) as directory 1.
  void scan(const std::vector<std::string>& lines) {
    std::ofstream out(dir / "DIR1", std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
    out.close();
    run.file_count = 0;
    run.byte_total = 0;
    scan_listing(1);
  }
};

// A name padded to column 14, then the size columns as given.
std::string entry(const std::string& size_columns) {
  return "NAME.ZIP      " + size_columns;
}

TEST_F(ListingScan, WhichLinesCount) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::int64_t files;
  } cases[] = {
      {"empty listing", {}, 0},
      {"skipped lines only", {"", "% heading", " continued", "    "}, 0},
      {"tab, digit, letter and other first bytes count", {"\tx", "1", "a", "-", "\x80", "\x1B"}, 6},
      {"percent in column 2 after a blank is skipped", {" %x"}, 0},
      {"percent in column 2 after a letter counts", {"a%x"}, 1},
      {"a line shorter than 15 counts", {"SHORT"}, 1},
  };
  for (const auto& c : cases) {
    scan(c.lines);
    EXPECT_EQ(run.file_count, c.files) << c.what;
  }
}

TEST_F(ListingScan, SizeColumnsAndTheKbytesRule) {
  const struct {
    std::string line;
    double kbytes;
  } cases[] = {
      // Each line alone; the K-bytes figure shows what the size columns added.
      {entry("  12345 03-01-94"), 12},
      {entry("    499"), 0},
      {entry("    500"), 1},
      {entry("   1024"), 1},
      {entry("   1499"), 1},
      {entry("   1500"), 2},
      {entry("   2500"), 3},
      {entry("  10240"), 10},
      {entry(" 123456"), 123},
      {entry(" 999499"), 999},
      {entry(" 999500"), 1000},
      {entry("   -500"), 0},
      {entry("   -501"), -1},
      {entry("1234"), 1},
      {entry("12345678"), 1235},
      {entry("1 2 3"), 0},
      {entry("1,234"), 0},
      {entry("       "), 0},
      {entry("&H1F400"), 128},
      {entry("1.5E3  "), 2},
      {"TENCHARSXX", 0},
  };
  for (const auto& c : cases) {
    scan({c.line});
    EXPECT_EQ(run.file_count, 1) << c.line;
    EXPECT_EQ(run.byte_total, c.kbytes) << c.line;
  }
}

TEST_F(ListingScan, WorkedListing) {
  scan({"% heading", "", "FOO.ZIP         12345 03-01-94 A file", " continued",
        "BAR.ZIP           500 more", "ONE.TXT             1", "TENCHARSXX"});
  EXPECT_EQ(run.file_count, 4);
  EXPECT_EQ(run.byte_total, 13);
  EXPECT_FALSE(channel_is_open(1));
}

TEST_F(ListingScan, CountsBeyondSixteenBits) {
  scan(std::vector<std::string>(40000, entry("   1000")));
  EXPECT_EQ(run.file_count, 40000);
  EXPECT_EQ(run.byte_total, 40000);
}

TEST_F(ListingScan, UnreadableSizeStopsTheScan) {
  const struct {
    std::string line;
    Failure failure;
  } cases[] = {
      {entry("1.5%"), Failure::type_mismatch},
      {entry("1E999"), Failure::overflow},
  };
  for (const auto& c : cases) {
    try {
      scan({entry("    100"), c.line});
      ADD_FAILURE() << "no failure for " << c.line;
    } catch (const FailureSignal& failure) {
      EXPECT_EQ(failure.number, c.failure) << c.line;
    }
    EXPECT_EQ(run.file_count, 2) << "the scan stops at the line that fails";
    while (int channel = lowest_open_channel()) discard_channel(channel);
  }
  // Each size is a real, but their sum is not: the scan stops at the second.
  try {
    scan({entry("9.9D307"), entry("9.9D307"), entry("    100")});
    ADD_FAILURE() << "no failure for the sum";
  } catch (const FailureSignal& failure) {
    EXPECT_EQ(failure.number, Failure::overflow);
    EXPECT_EQ(failure.site, SITE_SCAN_LISTING);
  }
  EXPECT_EQ(run.file_count, 2);
}

TEST_F(ListingScan, MissingListing) {
  try {
    scan_listing(1);
    ADD_FAILURE() << "no failure";
  } catch (const FailureSignal& failure) {
    EXPECT_EQ(failure.number, Failure::file_not_found);
  }
  run.listing_prefix = "NOWHERE\\";
  try {
    scan_listing(1);
    ADD_FAILURE() << "no failure";
  } catch (const FailureSignal& failure) {
    EXPECT_EQ(failure.number, Failure::path_not_found);
  }
}

}  // namespace
