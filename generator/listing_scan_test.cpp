// The listing scan over real files: which lines count, a worked listing, and the scan stopping
// at a size that cannot be read. The size fields and the K-bytes rule are tested end to end.

#include "generator/listing_scan.h"
#include "generator/listing_scan_internal.h"

#include <gtest/gtest.h>

#include "tests/support/channel_test.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "generator/run_state.h"
#include "platform/host_files.h"
#include "services/failure.h"
#include "services/line_ends.h"
#include "services/text_files.h"
#include "tests/support/failure_test_support.h"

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

TEST_F(ListingScan, WorkedListing) {
  scan({"% heading", "", "FOO.ZIP         12345 03-01-94 A file", " continued",
        "BAR.ZIP           500 more", "ONE.TXT             1", "TENCHARSXX"});
  EXPECT_EQ(run.file_count, 4);
  EXPECT_EQ(run.byte_total, 13);
  EXPECT_FALSE(channel_is_open(1));
}

// The total is the sum in double precision, size by size, also where whole sizes add up past
// 2^53 and the real sum rounds: 9.1e15 + 498 is exact, + 1 rounds up to ...500, while
// 9.1e15 + 1 rounds down to 9.1e15 and + 498 then stays exact.
TEST_F(ListingScan, SumsAsRealsAdd) {
  const struct {
    std::vector<std::string> lines;
    double kbytes;
  } cases[] = {
      {{entry("9.1D15"), entry("    498"), entry("      1")}, 9'100'000'000'001},
      {{entry("9.1D15"), entry("      1"), entry("    498")}, 9'100'000'000'000},
      {{entry("      1"), entry("    498"), entry("9.1D15")}, 9'100'000'000'001},
      {{entry("   0.25"), entry("   0.25"), entry("  499.5")}, 1},
      {{entry("    499"), entry("   0.25"), entry("   0.25")}, 0},
      {{entry("   -600"), entry("    100"), entry("   -1.5")}, -1},
      {{entry("4.5D15"), entry("4.5D15"), entry("  1.5D7")}, 9'000'000'015'000},
  };
  for (const auto& c : cases) {
    scan(c.lines);
    EXPECT_EQ(run.byte_total, c.kbytes) << c.lines[0] << ", " << c.lines[2];
  }
}

// Among many plain sizes, a line of another kind adds what the general reader makes of its
// columns 15 to 21, wherever in the listing it stands. The plain sizes add up to 900,495, so
// that the K-bytes show a size of 5 or more.
TEST_F(ListingScan, OtherLinesAmongPlainSizes) {
  const struct {
    const char* what;
    std::string line;
    std::int64_t files;  // the line's own count
    double size;
  } cases[] = {
      {"a blank after a digit", entry("  12 34"), 1, value_of_bytes("  12 34", 7)},
      {"a letter", entry("  12A45"), 1, value_of_bytes("  12A45", 7)},
      {"a sign", entry("  -1200"), 1, -1200},
      {"a point", entry("    5.5"), 1, 5.5},
      {"seven digits after a digit in column 14", "NAME.ZIP 123456789012", 1, 6'789'012},
      {"all blanks", entry("       ") + "x", 1, 0},
      {"a size cut short", entry("   12"), 1, 12},
      {"a line of 15", entry("7"), 1, 7},
      {"a line of 14", "NAME.ZIP     7", 1, 0},
      {"a skipped line", " NAME.ZIP     9999999", 0, 0},
      {"a heading", "%NAME.ZIP     9999999", 0, 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{700}}) {
      std::vector<std::string> lines(900, entry("   1000"));
      lines.push_back(entry("    495"));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), c.line);
      scan(lines);
      EXPECT_EQ(run.file_count, 901 + c.files) << c.what << " at " << at;
      EXPECT_EQ(run.byte_total, floor_real((900'495 + c.size + 500) / 1000))
          << c.what << " at " << at;
    }
  }
}

// The count and total line by line: the rules the batches must keep.
struct ModelScan {
  std::int64_t files = 0;
  double kbytes = 0;
};

ModelScan model_scan(const std::vector<std::string>& lines) {
  ModelScan model;
  double total = 0;
  for (std::string line : lines) {
    std::erase(line, '\0');  // the line reader drops NUL bytes
    if (line.empty() || line[0] == '%' || line[0] == ' ') continue;
    model.files += 1;
    if (line.size() >= 15) {
      total += value_of_bytes(line.data() + 14, std::min<std::size_t>(7, line.size() - 14));
    }
  }
  model.kbytes = floor_real((total + 500) / 1000);
  return model;
}

// Listings of lines of every kind the batches tell apart, mostly plain entries, so that each
// kind meets every place in a batch of 256 and its ends, with each way of cutting the lines.
TEST_F(ListingScan, BatchesCountAsLineByLine) {
  const std::string kinds[] = {
      "",                                          // empty
      "% heading",                                 // skipped
      " | continued 1234567 more",                 // skipped, with a size in its columns
      "%NAME.ZIP      1234567",                    // skipped, 21 bytes
      " NAME.ZIP      1234567",                    // skipped, 21 bytes
      "NAME.ZIP     ",                             // 13: no size
      "NAME.ZIP      ",                            // 14: no size
      "NAME.ZIP      9",                           // 15: a size cut short
      "NAME.ZIP       98765",                      // 20: a size cut short
      "NAME.ZIP       987654",                     // 21: a size in full
      "NAME.ZIP       9876543",                    // 22: a digit after the size
      "NAME.ZIP        12 34",                     // a blank after a digit
      "NAME.ZIP              x",                   // all blanks
      "NAME.ZIP        12A45",                     // a letter
      "NAME.ZIP      offline",                     // letters only
      "NAME.ZIP        -1200",                     // a sign
      "NAME.ZIP          5.5",                     // a point
      "NAME.ZIP     1  12345",                     // a digit in column 14, a blank after it
      "\tNAME.ZIP     1234567",                    // a tab first: counts
      "\x80NAME.ZIP     7654321",                  // a high byte first: counts
      std::string("\0NAME.ZIP      1234567", 22),  // a NUL first: dropped, the line counts
      std::string("\0", 1),                        // only a NUL: an empty line
      "NAME\nZIP      1234567",                    // a LF inside: read on its own
  };
  std::mt19937 random(2718);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> lines;
    const auto rarity = static_cast<unsigned>(2 + random() % 60);
    const std::size_t length = 200 + random() % 900;
    while (lines.size() < length) {
      if (random() % rarity == 0) {
        lines.push_back(kinds[random() % std::size(kinds)]);
      } else {
        // Every fourth listing of the largest sizes, whose digit sums come nearest to overflow.
        const std::string size = std::to_string(round % 4 == 0 ? 9'999'999 : random() % 10'000'000);
        lines.push_back(entry(std::string(7 - size.size(), ' ') + size) + " 01-02-94 A file");
      }
    }
    const ModelScan expected = model_scan(lines);
    // The batches take four fields to a register with the wide line cut, two with the others.
    const LineEndVariant chosen = selected_line_end_variant();
    for (const LineEndVariant v : {LineEndVariant::scalar, LineEndVariant::word,
                                   LineEndVariant::narrow, LineEndVariant::wide}) {
      if (!line_end_variant_available(v)) continue;
      select_line_end_variant(v);
      scan(lines);
      EXPECT_EQ(run.file_count, expected.files) << "round " << round << ", " << int(v);
      EXPECT_EQ(run.byte_total, expected.kbytes) << "round " << round << ", " << int(v);
    }
    select_line_end_variant(chosen);
  }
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
    const std::optional<FailureSignal> failure = raised_by([&] {
      scan({entry("    100"), c.line});
    });
    ASSERT_TRUE(failure) << "no failure for " << c.line;
    EXPECT_EQ(failure->number, c.failure) << c.line;
    EXPECT_EQ(run.file_count, 2) << "the scan stops at the line that fails";
    while (int channel = lowest_open_channel()) discard_channel(channel);
  }
  // Each size is a real, but their sum is not: the scan stops at the second.
  const std::optional<FailureSignal> sum = raised_by([&] {
    scan({entry("9.9D307"), entry("9.9D307"), entry("    100")});
  });
  ASSERT_TRUE(sum) << "no failure for the sum";
  EXPECT_EQ(sum->number, Failure::overflow);
  EXPECT_EQ(sum->site, SITE_SCAN_LISTING);
  EXPECT_EQ(run.file_count, 2);
}

TEST_F(ListingScan, MissingListing) {
  const std::optional<FailureSignal> missing_file = raised_by([] { scan_listing(1); });
  ASSERT_TRUE(missing_file);
  EXPECT_EQ(missing_file->number, Failure::file_not_found);
  run.listing_prefix = "NOWHERE\\";
  const std::optional<FailureSignal> missing_path = raised_by([] { scan_listing(1); });
  ASSERT_TRUE(missing_path);
  EXPECT_EQ(missing_path->number, Failure::path_not_found);
}

}  // namespace

namespace {

// The size columns of a long line, read by plain_value_of_seven with the byte before them: a
// value only where value_of_bytes gives the same whole number, and for every field of blanks
// then digits.
TEST(SizeColumns, SevenColumnsAgainstValueOfBytes) {
  std::mt19937 random(2053);
  const char alphabet[] = "      0123456789 0123456789\t.-+,%&E/:\x10\x80\xA0\xB0\xB9\xFF";
  for (int i = 0; i < 300000; ++i) {
    std::string field(7, ' ');
    if (i % 3 == 0) {
      // Blanks, then digits: always plain.
      const std::size_t blanks = random() % 8;
      for (std::size_t k = blanks; k < 7; ++k) field[k] = static_cast<char>('0' + random() % 10);
    } else {
      for (char& byte : field) byte = alphabet[random() % (sizeof alphabet - 1)];
    }
    const std::string line = std::string(1, alphabet[random() % (sizeof alphabet - 1)]) + field;
    std::uint32_t plain = 0;
    const bool whole = plain_value_of_seven(line.data(), &plain);
    if (i % 3 == 0) {
      ASSERT_TRUE(whole) << '"' << field << '"';
    }
    std::uint32_t expected = 0;
    ASSERT_EQ(whole, plain_value_of_bytes(field.data(), 7, &expected)) << '"' << field << '"';
    if (!whole) continue;
    ASSERT_EQ(plain, expected) << '"' << field << '"';
    ASSERT_EQ(static_cast<double>(plain), value_of_bytes(field.data(), 7)) << '"' << field << '"';
  }
}

}  // namespace
