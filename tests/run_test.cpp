// Whole runs of both programs over small collections: header files, COUNT, standard output
// and exit code compared byte for byte.

#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The worked listing: a heading, an empty line, three files, a continuation and a short entry.
const std::string WORKED_LISTING = crlf_lines({
    "% New uploads",
    "",
    "FOO.ZIP         12345 03-01-94 A file of the month",
    " continued description",
    "BAR.ZIP           500 02-11-94 More text",
    "ONE.TXT             1",
    "TENCHARSXX",
});

// Adds nothing to BothPrograms; a suite name of its own lets the INSTANTIATE line at the end of
// the file parameterise just these cases.
class Run : public BothPrograms {};

// Directory 7 counts 4 files: FOO.ZIP, BAR.ZIP, ONE.TXT and TENCHARSXX, which has no size. The
// heading, the empty line and the continuation do not count. The sizes add up to 12345 + 500 + 1 =
// 12846 bytes, shown as 13 K-Bytes.
TEST_P(Run, GoldenBlockOfDirectorySeven) {
  write_file(at("BEX.CFG"),
             crlf_lines({"7", "One", "Two", "Three", "Four", "Five", "Six", "Uploads"}));
  // Empty listings, not absent ones: a missing DIR1 would stop the run before it got to directory
  // 7.
  for (int d = 1; d <= 6; ++d) write_file(at("DIR" + std::to_string(d)), "");
  write_file(at("DIR7"), WORKED_LISTING);

  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 0);
  std::string progress;
  for (int d = 1; d <= 7; ++d)
    progress += "Creating & Updating  DIR" + std::to_string(d) + ".HED\r\n";
  EXPECT_EQ(result.out, progress);

  const std::string header = read_file(at("DIR7.HED"));
  ASSERT_EQ(header.size(), x() ? 704u : 702u);
  const std::string line4 = cp437(
      "│     ▄▀▄▀▄▀▄▀▄     │     Directory 7       Uploads                                  │     "
      "▄▀▄▀▄▀▄▀▄     │");
  const std::string line6 = cp437(
      "│     ▄▀▄▀▄▀▄▀▄     │     Files         4     │     K-Bytes          13     │     Updated   "
      "  03-05-1994     │     ▄▀▄▀▄▀▄▀▄     │");
  const std::vector<std::string> lines = expected_header_lines({});
  EXPECT_EQ(header.substr(82 + 2 + 102 + 2 + 94 + 2, 106), line4);
  EXPECT_EQ(header.substr(82 + 2 + 102 + 2 + 94 + 2 + 106 + 2 + 94 + 2, 130), line6);

  HeaderFields fields;
  fields.dir_number = "7";
  fields.dir_title = "Uploads";
  fields.count_text = "    4";
  fields.kbytes_text = "    13";
  EXPECT_EQ(header, expected_header_file(fields, x()));
  EXPECT_EQ(read_file(at("COUNT")), "    4\r\n    13\r\n");

  // The same fields serve for directory 1, where an empty listing still gets a full header with
  // zero figures.
  fields.dir_number = "1";
  fields.dir_title = "One";
  fields.count_text = "    0";
  fields.kbytes_text = "     0";
  EXPECT_EQ(read_file(at("DIR1.HED")), expected_header_file(fields, x()));
}

// The configuration goes by position: N, then N titles, the path prefix, the heading, its note and
// five colour codes in the order frame, emblem, heading, value, label. The words after @X1F must
// not reach the header, and the line after the last code has no effect.
TEST_P(Run, WorkedConfigurationWithDrivesAndCodes) {
  std::filesystem::create_directories(at("FILES"));
  std::filesystem::create_directories(at("WORK"));
  write_file(at("WORK/BEX.CFG"), crlf_lines({"3", "Uploads", "Games", "Utilities", "C:\\FILES\\",
                                             "Files of the month", "Node 2", "@X1F frame colour",
                                             "@X4E", "@X0B", "@X0E", "@X07", "old notes"}));
  write_file(at("FILES/DIR1"), WORKED_LISTING);
  write_file(at("FILES/DIR2"), "");
  // Names are padded to 14 columns so that the size stands in columns 15 to 21. The 1234 files of
  // 1000 bytes make 1,234,000 bytes and must show as 1,234 K-Bytes; a divisor of 1024 would give
  // 1,205.
  std::string big;
  for (int i = 0; i < 1234; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".ZIP";
    big += name + std::string(14 - name.size(), ' ') + "   1000 01-01-94 Entry\r\n";
  }
  write_file(at("FILES/DIR3"), big);
  // Far longer than a header, so that a tail left by overwriting in place would break the
  // comparison below.
  write_file(at("FILES/DIR2.HED"), std::string(5000, 'z'));  // replaced whole

  RunOptions options;
  // Maps drive C: to the test folder, so C:\FILES\DIR1 is read from FILES/DIR1 there, while the
  // progress lines keep the DOS path.
  options.env = {"BEX_DRIVE_C=" + root};
  const RunResult result = run_program(program(), at("WORK"), options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "Creating & Updating  C:\\FILES\\DIR1.HED\r\n"
            "Creating & Updating  C:\\FILES\\DIR2.HED\r\n"
            "Creating & Updating  C:\\FILES\\DIR3.HED\r\n");

  HeaderFields fields;
  fields.code_frame = "@X1F";
  fields.code_emblem = "@X4E";
  fields.code_heading = "@X0B";
  fields.code_value = "@X0E";
  fields.code_label = "@X07";
  fields.heading_text = "Files of the month";
  fields.heading_note = "Node 2";
  // Counts are right-aligned in 5 columns and K-Bytes in 6, the thousands comma included: 1,234
  // fills the first and leaves one space in the second.
  const struct {
    const char* number;
    const char* title;
    const char* count;
    const char* kbytes;
  } expected[] = {
      {"1", "Uploads", "    4", "    13"},
      {"2", "Games", "    0", "     0"},
      {"3", "Utilities", "1,234", " 1,234"},
  };
  for (const auto& e : expected) {
    fields.dir_number = e.number;
    fields.dir_title = e.title;
    fields.count_text = e.count;
    fields.kbytes_text = e.kbytes;
    EXPECT_EQ(read_file(at(std::string("FILES/DIR") + e.number + ".HED")),
              expected_header_file(fields, x()))
        << "directory " << e.number;
  }
  // COUNT holds the figures of the last directory, not a total: the three directories together
  // have 1,238 files. It goes to the working directory, not beside the listings.
  EXPECT_EQ(read_file(at("WORK/COUNT")), "1,234\r\n 1,234\r\n");
  EXPECT_FALSE(file_exists(at("FILES/COUNT")));
}

// The date of the real clock in the zone of TZ, taken once for the run: every header of a run
// shows the same day, and two zones 26 hours apart never show the same one.
TEST_P(Run, EveryHeaderShowsTodayInTheZoneOfTZ) {
  // Shifts the moment by the zone's offset and reads it as UTC, which gives the local date without
  // changing TZ in the test process itself.
  const auto day_in = [](time_t moment, long offset_seconds) {
    const time_t shifted = moment + offset_seconds;
    struct tm parts {};
    gmtime_r(&shifted, &parts);
    char text[16];
    return std::string(text, strftime(text, sizeof text, "%m-%d-%Y", &parts));
  };
  struct Zone {
    const char* tz;
    long offset_seconds;
  };
  // The sign in a POSIX TZ string is the reverse of the usual one: <+14>-14 is 14 hours ahead of
  // UTC. At noon UTC on the 5th the first zone has 02:00 on the 6th and the second 00:00 on the
  // 5th.
  const Zone zones[] = {{"<+14>-14", 14 * 3600L}, {"<-12>+12", -12 * 3600L}};
  std::vector<std::string> shown;
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    fresh();
    write_file(at("BEX.CFG"), crlf_lines({"3", "Title 1", "Title 2", "Title 3", "", "Collection"}));
    for (int d = 1; d <= 3; ++d) write_file(at("DIR" + std::to_string(d)), listing_of(d));
    RunOptions options = with_args({}, {std::string("TZ=") + zone.tz});
    options.fixed_date = false;
    // The two readings bracket the run, so the date it took is that of one or the other.
    const time_t before = time(nullptr);
    const RunResult result = run_program(program(), root, options);
    const time_t after = time(nullptr);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "Creating & Updating  DIR1.HED\r\nCreating & Updating  DIR2.HED\r\n"
              "Creating & Updating  DIR3.HED\r\n");
    EXPECT_EQ(read_file(at("COUNT")), count_of(3));
    // A run across midnight of the zone shows the later day.
    const std::string late = day_in(after, zone.offset_seconds);
    // DIR1.HED settles which day the run took, and all three headers are then held to it. A run
    // that read the clock anew for each header could mix two days and fail here.
    const std::string date = read_file(at("DIR1.HED")) == header_of(1, x(), late)
                                 ? late
                                 : day_in(before, zone.offset_seconds);
    for (int d = 1; d <= 3; ++d) {
      EXPECT_EQ(read_file(at("DIR" + std::to_string(d) + ".HED")), header_of(d, x(), date))
          << "DIR" << d << ".HED, " << date;
    }
    shown.push_back(date);
  }
  EXPECT_NE(shown[0], shown[1]);
}

// A zero, an empty file and a first line without a number all mean no directories: a successful
// run that prints nothing and does not even create COUNT.
TEST_P(Run, NothingToDo) {
  for (const char* config : {"0\r\n", "", "none\r\nA\r\n"}) {
    write_file(at("BEX.CFG"), config);
    const RunResult result = run_program(program(), root);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names(), std::vector<std::string>{"BEX.CFG"});
  }
}

TEST_P(Run, MissingConfiguration) {
  // One letter off the real name, so the search that accepts bex.cfg in lower case must still not
  // take it.
  write_file(at("bex.cfx"), "1\r\n");
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(is_report(result.out, "File not found", x())) << result.out;
  EXPECT_EQ(names(), std::vector<std::string>{"bex.cfx"});
}

TEST_P(Run, LowerCaseConfigurationName) {
  write_file(at("bex.cfg"), crlf_lines({"1", "Only"}));
  write_file(at("DIR1"), WORKED_LISTING);
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Creating & Updating  DIR1.HED\r\n");
  // Sorted by byte value, so the lower-case name comes last. The list also shows that no second
  // BEX.CFG was made.
  EXPECT_EQ(names(), (std::vector<std::string>{"COUNT", "DIR1", "DIR1.HED", "bex.cfg"}));
}

// Directory 1 stays complete, with its header and COUNT, and directory 3 is not reached although
// its listing exists. No progress line appears for directory 2, since its listing fails first.
TEST_P(Run, MissingListingStopsTheRun) {
  write_file(at("BEX.CFG"), crlf_lines({"3", "A", "B", "C"}));
  write_file(at("DIR1"), WORKED_LISTING);
  write_file(at("DIR3"), WORKED_LISTING);
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 1);
  const std::string progress = "Creating & Updating  DIR1.HED\r\n";
  // An ASSERT, because substr below throws when the output is shorter than the progress line.
  ASSERT_EQ(result.out.substr(0, progress.size()), progress);
  EXPECT_TRUE(is_report(result.out.substr(progress.size()), "File not found", x())) << result.out;
  HeaderFields fields;
  fields.dir_number = "1";
  fields.dir_title = "A";
  fields.count_text = "    4";
  fields.kbytes_text = "    13";
  EXPECT_EQ(read_file(at("DIR1.HED")), expected_header_file(fields, x()));
  EXPECT_FALSE(file_exists(at("DIR2.HED")));
  EXPECT_FALSE(file_exists(at("DIR3.HED")));
  EXPECT_EQ(read_file(at("COUNT")), "    4\r\n    13\r\n");

  // DIR1 exists in the working directory, but the prefix names a folder that does not, which is
  // reported differently from a missing file.
  write_file(at("BEX.CFG"), crlf_lines({"1", "A", "NOWHERE\\"}));
  const RunResult missing_path = run_program(program(), root);
  EXPECT_EQ(missing_path.exit_code, 1);
  EXPECT_TRUE(is_report(missing_path.out, "Path not found", x())) << missing_path.out;
}

TEST_P(Run, ByteTotalPastTheLargestRealStopsTheScan) {
  write_file(at("BEX.CFG"), crlf_lines({"2", "A", "B", ""}));
  write_file(at("DIR1"), WORKED_LISTING);
  // D marks the exponent of a BASIC double. Each size fits by itself, but their sum, 1.98E308, is
  // past the largest double, about 1.80E308.
  write_file(at("DIR2"), crlf_lines({"FILE1.ZIP     9.9D307", "FILE2.ZIP     9.9D307"}));
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "Creating & Updating  DIR1.HED\r\n" + exact_report("Overflow", x(), "0012:0001"));
  EXPECT_EQ(read_file(at("COUNT")), "    4\r\n    13\r\n") << "COUNT keeps directory 1";
  EXPECT_FALSE(file_exists(at("DIR2.HED")));
}

TEST_P(Run, LineFeedOnlyConfigurationIsOneLine) {
  // N comes from the first number; titles, prefix, headings and codes are all empty.
  write_file(at("BEX.CFG"), "2\nFirst\nSecond\nSUB\\\n");
  write_file(at("DIR1"), WORKED_LISTING);
  write_file(at("DIR2"), "");
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Creating & Updating  DIR1.HED\r\nCreating & Updating  DIR2.HED\r\n");
  HeaderFields fields;
  fields.dir_number = "1";
  fields.count_text = "    4";
  fields.kbytes_text = "    13";
  EXPECT_EQ(read_file(at("DIR1.HED")), expected_header_file(fields, x()));
}

// The table holds 160 lines: N, 151 titles, the prefix, the heading, the note and five codes, so
// 151 is the largest N that fits.
TEST_P(Run, DirectoryCountAtTheEndsOfTheTable) {
  std::vector<std::string> config = {"151"};
  for (int i = 1; i <= 151; ++i) config.push_back("T" + std::to_string(i));
  config.insert(config.end(), {"", "Head", "Note", "@X1F", "@X2E", "@X3B", "@X4E", "@X5L"});
  ASSERT_EQ(config.size(), 160u);
  write_file(at("BEX.CFG"), crlf_lines(config));
  for (int d = 1; d <= 151; ++d) write_file(at("DIR" + std::to_string(d)), "");
  const RunResult full = run_program(program(), root);
  EXPECT_EQ(full.exit_code, 0);
  // The header has room for two characters of the number, so 151 shows as 15; the file name
  // DIR151.HED and the title keep all of it.
  HeaderFields fields{"@X1F", "@X2E", "@X3B", "@X4E",  "@X5L",  "Head",
                      "Note", "15",   "T151", "    0", "     0"};
  EXPECT_EQ(read_file(at("DIR151.HED")), expected_header_file(fields, x()));

  // 152 is one past the table. 32767 is the largest 16-bit integer, so it passes as a number and
  // fails only as a subscript, unlike the 40000 of the next test, which overflows.
  for (const char* n : {"152", "-3", "-1", "32767"}) {
    config[0] = n;
    fresh();
    write_file(at("BEX.CFG"), crlf_lines(config));
    const RunResult result = run_program(program(), root);
    EXPECT_EQ(result.exit_code, 1) << n;
    EXPECT_TRUE(is_report(result.out, "Subscript out of range", x())) << n << result.out;
    EXPECT_EQ(names(), std::vector<std::string>{"BEX.CFG"}) << n;
  }
}

TEST_P(Run, FirstLineOutOfRange) {
  write_file(at("BEX.CFG"), crlf_lines({"40000"}));
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(is_report(result.out, "Overflow", x())) << result.out;
}

TEST_P(Run, LinesAfterTheTableAreNotRead) {
  std::vector<std::string> config = {"1", "Only", ""};
  config.resize(160, "filler");
  config.push_back(std::string(40000, 'x'));  // line 161 would fail if it were read
  write_file(at("BEX.CFG"), crlf_lines(config));
  write_file(at("DIR1"), "");
  const RunResult result = run_program(program(), root);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  EXPECT_EQ(result.out, "Creating & Updating  DIR1.HED\r\n");
}

// The folder is ready for a real run, so an option that failed to stop the program would leave
// DIR1.HED and COUNT behind.
TEST_P(Run, HelpAndVersionTouchNothing) {
  write_file(at("BEX.CFG"), crlf_lines({"1", "Only"}));
  write_file(at("DIR1"), WORKED_LISTING);
  const std::string name = x() ? "bex60x" : "bex60";
  for (const char* option : {"--help", "--version"}) {
    RunOptions options;
    options.args = {option};
    const RunResult result = run_program(program(), root, options);
    EXPECT_EQ(result.exit_code, 0) << option;
    const std::string start = std::string(option) == "--help" ? "Usage: " + name : name + " ";
    EXPECT_EQ(result.out.substr(0, start.size()), start) << option;
    EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "DIR1"})) << option;
  }
  // An unknown option is refused; an argument that is no option is ignored and the run goes ahead.
  RunOptions unknown;
  unknown.args = {"--quiet"};
  EXPECT_EQ(run_program(program(), root, unknown).exit_code, 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "DIR1"}));
  RunOptions other;
  other.args = {"/Q"};
  EXPECT_EQ(run_program(program(), root, other).exit_code, 0);
  EXPECT_TRUE(file_exists(at("DIR1.HED")));
}

// Runs each case twice, with false for bex60 and true for bex60x. The generator puts the program's
// name into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(BothPrograms, Run, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
});

}  // namespace
