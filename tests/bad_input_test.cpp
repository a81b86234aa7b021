// Whole runs of both programs over bad and unusual input: configuration bytes, names built
// from the listing prefix, size fields, very long listings. Every output byte is compared.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Each test writes a configuration and listings into a folder, runs a program there, and compares
// the exit code, the exact output and the files left behind. The expected output is the progress
// lines of the finished directories, followed by an error report if the run fails. The places
// below are part of that report, so they tell apart failures that share a message. The files left
// show how far a run got, since COUNT is written before a directory's header is opened.
const char* const NAME_PLACE = "0021:0007";    // a name that cannot be made canonical
const char* const OPEN_PLACE = "0021:0001";    // the host refused the open
const char* const LINE_PLACE = "0021:0003";    // reading a line
const char* const VALUE_PLACE = "0023:0001";   // the value of a text
const char* const DERIVE_PLACE = "0011:0002";  // the settings derived from line 1

// A listing line: a name padded to column 14, the size field from column 15, then more text.
std::string copies(const std::string& line, int count) {
  std::string out;
  out.reserve(line.size() * count);
  for (int i = 0; i < count; ++i) out += line;
  return out;
}

// Builds the success output, one line per header in directory order. Failing runs append a report
// to it, so the list must hold just the headers that were reached.
std::string progress(const std::vector<std::string>& header_names) {
  std::string out;
  for (const std::string& name : header_names) out += "Creating & Updating  " + name + "\r\n";
  return out;
}

// The parameter chooses the program, and x() passes the same choice to the expected texts, so one
// test body serves both programs.
class BadInput : public BothPrograms {
 protected:
  RunResult run(const RunOptions& options = {}) const {
    return run_program(program(), root, options);
  }
  std::string report(const std::string& message, const std::string& place) const {
    return exact_report(message, x(), place);
  }
  std::string header(const std::string& number, const std::string& title, const std::string& count,
                     const std::string& kbytes) const {
    // Count and K-bytes are passed as text, already padded, because their column widths and a
    // leading % are part of what is compared.
    HeaderFields fields;
    fields.dir_number = number;
    fields.dir_title = title;
    fields.count_text = count;
    fields.kbytes_text = kbytes;
    return expected_header_file(fields, x());
  }
};

// --- BEX.CFG ---

TEST_P(BadInput, UnusualConfigurationBytes) {
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> titles;  // directory d gets titles[d - 1]; their count is N
    std::string prefix;
  };
  // The number of titles is the expected number of directories, so 2.5 needs two and 3.5 needs
  // four. The first config has the s suffix because a plain literal would end at its first NUL,
  // and it is split after "\0" so that the following 1 is not taken into the octal escape. In the
  // Ctrl-Z case the second title and the prefix lie behind the end of the data, so both are
  // expected empty.
  const Case cases[] = {
      {"NULs dropped, high bytes kept",
       "\0"
       "1\0\r\nTi\0\x80\xFFtle\x01\r\n"s,
       {"Ti\x80\xFFtle\x01"},
       ""},
      {"Ctrl-Z ends the data", "2\r\nFirst\x1ASecond\r\nSUB\\\r\n", {"First", ""}, ""},
      {"one line without a line end", "1", {""}, ""},
      {"2.5 rounds to the even 2", "2.5\r\n", {"", ""}, ""},
      {"2.7 rounds to 3", "2.7\r\n", {"", "", ""}, ""},
      {"3.5 rounds to the even 4", "3.5\r\n", {"", "", "", ""}, ""},
      {"blanks inside the number", "1 5\r\n", std::vector<std::string>(15, ""), ""},
      {"blanks around a title kept", "1\r\n  Spaced  \r\n", {"  Spaced  "}, ""},
      {"a line of 32,766 bytes is read",
       "1\r\n" + std::string(32766, 'y') + "\r\n",
       {std::string(32766, 'y')},
       ""},
      {"prefix without separator", "1\r\nOnly\r\nSUB\r\n", {"Only"}, "SUB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The number of files is checked exactly below, so headers and listings of an earlier case
    // must not remain.
    fresh();
    write_file(at("BEX.CFG"), c.config);
    const int n = static_cast<int>(c.titles.size());
    std::vector<std::string> headers;
    for (int d = 1; d <= n; ++d) {
      // One entry of 1,500 bytes per directory gives a count of 1 and 1.5 K-bytes, shown as 2. The
      // prefix is put straight before DIR, so "SUB" without a separator names the file SUBDIR1.
      write_file(at(c.prefix + "DIR" + std::to_string(d)), crlf_lines({entry("   1500")}));
      headers.push_back(c.prefix + "DIR" + std::to_string(d) + ".HED");
    }
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, progress(headers));
    for (int d = 1; d <= n; ++d) {
      EXPECT_EQ(read_file(at(headers[d - 1])),
                header(std::to_string(d).substr(0, 2), c.titles[d - 1], "    1", "     2"))
          << "directory " << d;
    }
    // COUNT holds the figures of one directory, not a total: even the case with 15 directories
    // leaves a count of 1.
    EXPECT_EQ(read_file(at("COUNT")), "    1\r\n     2\r\n");
    // BEX.CFG and COUNT, plus a listing and a header for each directory: 15 directories leave 32
    // names.
    EXPECT_EQ(names().size(), 2u + 2u * n);
  }
}

TEST_P(BadInput, ConfigurationFailures) {
  struct Case {
    const char* what;
    std::string config;
    const char* message;
    const char* place;
  };
  // The 32,767-byte line is one byte longer than the longest line accepted in the test above. The
  // two radix cases differ by one bit: 33 bits overflow while the text is being valued, but 32
  // bits give -1, which passes that step and fails later as a number of directories.
  const Case cases[] = {
      {"a line of 32,767 bytes", "1\r\n" + std::string(32767, 'x') + "\r\nC:\\\r\n",
       "Illegal function call", LINE_PLACE},
      {"a last line of 40,000 bytes without line end", "1\r\nT\r\n" + std::string(40000, 'x'),
       "Illegal function call", LINE_PLACE},
      {"a radix number of 33 bits", "&H1FFFFFFFF\r\n", "Overflow", VALUE_PLACE},
      {"a radix number of 32 bits is -1", "&HFFFFFFFF\r\n", "Subscript out of range", DERIVE_PLACE},
      {"a number too large for a real", "1E999\r\n", "Overflow", VALUE_PLACE},
      {"a real with a type mark", "1.5%\r\n", "Type mismatch", VALUE_PLACE},
  };
  // Written once for all cases. No case gets as far as creating COUNT or a header, so nothing has
  // to be cleared between runs.
  write_file(at("DIR1"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(at("BEX.CFG"), c.config);
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, report(c.message, c.place));
    EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "DIR1"}));
  }
}

TEST_P(BadInput, HugeConfigurationLineKeepsMemoryFlat) {
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "a sanitized program cannot run in 32 MB of address space";
  // Were the line gathered whole, 40 MB would not fit into 32 MB of address space and the
  // report would read "Out of string space".
  {
    // The inner block closes the stream, so all 40 blocks of 1 MB are on disk before the program
    // starts.
    std::ofstream out(at("BEX.CFG"), std::ios::binary);
    out << "1\r\n";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 40; ++i) out << block;
    out << "\r\n";
  }
  RunOptions options;
  options.fixed_date = false;  // the date library would stay loaded in prlimit
  // The limit is 32 * 1,048,576 bytes and applies to the whole address space of the program, not
  // just to its heap.
  options.prefix = {"prlimit", "--as=33554432"};
  const RunResult result = run(options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, report("Illegal function call", LINE_PLACE));
  // No listing was written, so the report must come from the configuration line and not from a
  // missing DIR1.
  EXPECT_EQ(names(), std::vector<std::string>{"BEX.CFG"});
}

// --- names built from the listing prefix ---

TEST_P(BadInput, ListingNamesThatCannotBeOpened) {
  struct Case {
    const char* prefix;
    const char* message;
    const char* place;
  };
  // The place shows who refused the name: NAME_PLACE means it failed before any open, OPEN_PLACE
  // that the open itself failed. The two E: cases differ only in the backslash after the colon,
  // yet they give different messages at different places.
  const Case cases[] = {
      {"A+B\\", "Bad file name", NAME_PLACE},
      {"A.B.C\\", "Bad file name", NAME_PLACE},
      {"C:\\..\\", "Bad file name", NAME_PLACE},
      {"..\\..\\..\\..\\..\\..\\", "Bad file name", NAME_PLACE},
      {"*", "Bad file name", NAME_PLACE},
      {"SUB?\\", "Bad file name", NAME_PLACE},
      {"\xE9T\xC9\\", "Bad file name", NAME_PLACE},
      {"KYBD:", "Bad file name", NAME_PLACE},
      {"E:FILES\\", "Device unavailable", NAME_PLACE},
      {"E:\\FILES\\", "Path not found", OPEN_PLACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    write_file(at("BEX.CFG"), crlf_lines({"1", "Title", c.prefix}));
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, report(c.message, c.place));
    EXPECT_EQ(names(), std::vector<std::string>{"BEX.CFG"});
  }
}

TEST_P(BadInput, DirectoryWhereTheListingIsExpected) {
  write_file(at("BEX.CFG"), crlf_lines({"1", "Title"}));
  fs::create_directory(at("DIR1"));
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, report("Path/File access error", OPEN_PLACE));
  // The run must neither remove the folder nor create COUNT, and the next check shows that nothing
  // was put inside DIR1.
  EXPECT_EQ(names(), (std::vector<std::string>{"BEX.CFG", "DIR1"}));
  EXPECT_TRUE(names("DIR1").empty());
}

// A pipe that no program writes or reads, or a socket, where a file is expected: the run is
// refused at once, as for a file it may not read or write, and never waits.
TEST_P(BadInput, PipesAndSocketsThatNobodyOpensEndTheRunAtOnce) {
  struct Case {
    const char* name;
    bool socket;
    std::vector<std::string> names;  // the folder after the run
  };
  // The rows follow the order in which a run opens its files: configuration, listing, COUNT,
  // header. COUNT is in the folder for the DIR1.HED row because it was already written; in its own
  // rows it is the pipe or socket itself.
  const Case cases[] = {
      {"BEX.CFG", false, {"BEX.CFG", "DIR1"}},
      {"DIR1", false, {"BEX.CFG", "DIR1"}},
      {"COUNT", false, {"BEX.CFG", "COUNT", "DIR1"}},
      {"DIR1.HED", false, {"BEX.CFG", "COUNT", "DIR1", "DIR1.HED"}},
      {"DIR1", true, {"BEX.CFG", "DIR1"}},
      {"COUNT", true, {"BEX.CFG", "COUNT", "DIR1"}},
  };
  // A run that waits is stopped after ten seconds and fails the case.
  RunOptions options;
  options.fixed_date = false;
  // The command reads timeout 10 env, then the date settings, then the program. With env behind
  // timeout, the settings reach the program but not timeout itself.
  options.prefix = {"timeout", "10", "env"};
  const std::vector<std::string> date = fixed_date_env();
  options.prefix.insert(options.prefix.end(), date.begin(), date.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.socket ? ", a socket" : ", a pipe"));
    fresh();
    write_file(at("BEX.CFG"), crlf_lines({"1", "Title"}));
    write_file(at("DIR1"), listing_of(1));
    // mkfifo and bind both fail if the name exists. For COUNT and DIR1.HED there is nothing to
    // remove, which is not an error.
    fs::remove(at(c.name));
    int listener = -1;
    if (c.socket) {
      // The socket is bound but never listens. Binding creates the file, and closing the
      // descriptor later does not remove it, so it still appears in the names checked after the
      // run.
      listener = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // A socket path must fit the fixed array in sockaddr_un. The strict comparison leaves room
      // for a final zero byte, which the zeroed structure already holds.
      ASSERT_LT(at(c.name).size(), sizeof address.sun_path);
      std::copy_n(at(c.name).c_str(), at(c.name).size(), address.sun_path);
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
      // An ordinary open of a pipe for reading or writing waits for the other end, and here there
      // is none. That is the hang the time limit turns into a failed case.
      ASSERT_EQ(mkfifo(at(c.name).c_str(), 0644), 0);
    }
    const RunResult result = run(options);
    if (listener >= 0) close(listener);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, report("Path/File access error", OPEN_PLACE));
    EXPECT_EQ(names(), c.names);
    if (std::string(c.name) == "DIR1.HED") {
      // The listing was fully scanned before the header was refused, so COUNT must already hold
      // its figures.
      EXPECT_EQ(read_file(at("COUNT")), count_of(1));
    }
  }
}

TEST_P(BadInput, FullNamesOfUpTo128Characters) {
  // C:\ + twelve parts of nine + ABCDEFGH.XYZ\ + DIR1: the listing name has 128 characters,
  // so it opens, and its header name (132) is refused before the progress line.
  std::string host = root;
  std::string prefix = "C:\\";
  for (int i = 0; i < 12; ++i) {
    host += "/ABCDEFGH";
    prefix += "ABCDEFGH\\";
  }
  host += "/ABCDEFGH.XYZ";
  prefix += "ABCDEFGH.XYZ\\";
  // The prefix has 3 + 12 * 9 + 13 = 124 characters, and the four of DIR1 make 128.
  ASSERT_EQ(prefix.size() + 4, 128u);
  fs::create_directories(host);
  write_file(host + "/DIR1", crlf_lines({entry("   2500"), entry("    500")}));
  write_file(at("BEX.CFG"), crlf_lines({"1", "Deep", prefix}));
  RunOptions options;
  options.env = {"BEX_DRIVE_C=" + root};
  const RunResult result = run(options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, report("Bad file name", NAME_PLACE));
  // 2,500 and 500 bytes make 3 K-bytes. COUNT being there proves that the listing was opened and
  // scanned before the header name failed.
  EXPECT_EQ(read_file(at("COUNT")), "    2\r\n     3\r\n");
  EXPECT_FALSE(file_exists(host + "/DIR1.HED"));

  // One character more and the listing name itself is refused.
  fs::remove(at("COUNT"));
  prefix.insert(prefix.size() - 1, "W");
  fs::rename(host, host + "W");
  write_file(at("BEX.CFG"), crlf_lines({"1", "Deep", prefix}));
  const RunResult longer = run(options);
  EXPECT_EQ(longer.exit_code, 1);
  EXPECT_EQ(longer.out, report("Bad file name", NAME_PLACE));
  EXPECT_FALSE(file_exists(at("COUNT")));
}

TEST_P(BadInput, TenthAreaListingHasNoHeaderName) {
  // D:\AREADIR10 is opened as D:\AREADIR1.0 and scanned; D:\AREADIR10.HED gets two
  // extension dots and fails.
  fs::create_directories(at("D"));
  fs::create_directories(at("WORK"));
  std::vector<std::string> config = {"10"};
  for (int d = 1; d <= 10; ++d) config.push_back("Area " + std::to_string(d));
  config.push_back("D:\\AREA");
  write_file(at("WORK/BEX.CFG"), crlf_lines(config));
  std::vector<std::string> headers;
  for (int d = 1; d <= 9; ++d) {
    // Directory d gets d entries of 1,000 bytes, so its count and its K-bytes are both d and a
    // header written from another directory's figures would show.
    write_file(at("D/AREADIR" + std::to_string(d)), copies(crlf_lines({entry("   1000")}), d));
    headers.push_back("D:\\AREADIR" + std::to_string(d) + ".HED");
  }
  // AREADIR10 has nine characters, so the ninth moves into the extension. Three entries of 2,500
  // bytes are 7,500, which COUNT shows as 8.
  write_file(at("D/AREADIR1.0"), copies(crlf_lines({entry("   2500")}), 3));
  RunOptions options;
  options.env = {"BEX_DRIVE_D=" + at("D")};
  // The run starts in WORK, where BEX.CFG and COUNT belong, while listings and headers go to the
  // folder that stands for D:.
  const RunResult result = run_program(program(), at("WORK"), options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, progress(headers) + report("Bad file name", NAME_PLACE));
  for (int d = 1; d <= 9; ++d) {
    const std::string count = "    " + std::to_string(d);
    EXPECT_EQ(
        read_file(at("D/AREADIR" + std::to_string(d) + ".HED")),
        header(std::to_string(d), "Area " + std::to_string(d), count, "     " + std::to_string(d)))
        << "directory " << d;
  }
  EXPECT_EQ(read_file(at("WORK/COUNT")), "    3\r\n     8\r\n");
  EXPECT_FALSE(file_exists(at("D/AREADIR10.HED")));
  EXPECT_FALSE(file_exists(at("D/AREADIR1.0.HED")));
  // Nine listings, nine headers and AREADIR1.0 make 19, so no stray file was made for the tenth
  // directory.
  EXPECT_EQ(names("D").size(), 19u);
}

// --- size fields ---

TEST_P(BadInput, SizeFieldsAndTheKBytesRule) {
  // A thousand copies of a line make the K-bytes figure the field's value in bytes.
  struct Case {
    const char* what;
    std::string listing;
    const char* count_text;
    const char* kbytes_text;
  };
  // Three lines count: the tab, the high byte and "A%", where % is not the first character. Lines
  // starting with a blank or %, and the empty line, are skipped. The 9999999 entry stands behind
  // Ctrl-Z; if it were read, the count would be 4 and the K-bytes 10,000.
  const std::string odd_lines = crlf_lines({"\tTABBED", "\x80\xFF high bytes first", " skipped",
                                            "%skipped", "", "A%", "\x1A"}) +
                                entry("9999999");
  // Half a K-byte rounds upward: 500 bytes give 1, 2,500 give 3, and -500 give 0 while -501 give
  // -1. This differs from the number of directories, where 2.5 gives 2. A leading % marks a figure
  // too wide for its field, as in %1,234,567. In the short line the 12 ends before column 15, so
  // its size is 0. The high-byte literal is split because the hex escape would otherwise take in
  // the digits 345.
  const Case cases[] = {
      {"radix prefix", copies(crlf_lines({entry("   &H1F")}), 1000), "1,000", "    31"},
      {"blanks only", copies(crlf_lines({entry("       ")}), 1000), "1,000", "     0"},
      {"a comma ends the number", copies(crlf_lines({entry("1,234  ")}), 1000), "1,000", "     1"},
      {"eight digits: the first seven", copies(crlf_lines({entry("12345678")}), 1000), "1,000",
       "%1,234,567"},
      {"blanks inside", copies(crlf_lines({entry("  1 2 3")}), 1000), "1,000", "   123"},
      {"tabs inside", copies(crlf_lines({entry("\t1\t2\t3 ")}), 1000), "1,000", "   123"},
      {"a high byte ends the number",
       copies(crlf_lines({entry("12\x80"
                                "345")}),
              1000),
       "1,000", "    12"},
      {"an integer type mark", copies(crlf_lines({entry("    12%")}), 1000), "1,000", "    12"},
      {"negative sizes", copies(crlf_lines({entry("   -500")}), 1000), "1,000", "  -500"},
      {"a short line", copies(crlf_lines({"FILE.ZIP   12"}), 1000), "1,000", "     0"},
      {"tab and high byte start entries; Ctrl-Z ends the data", odd_lines, "    3", "     0"},
      {"499 bytes", crlf_lines({entry("    499")}), "    1", "     0"},
      {"500 bytes", crlf_lines({entry("    500")}), "    1", "     1"},
      {"1,499 bytes", crlf_lines({entry("   1499")}), "    1", "     1"},
      {"1,500 bytes", crlf_lines({entry("   1500")}), "    1", "     2"},
      {"1,024 bytes: a K-byte is 1,000", crlf_lines({entry("   1024")}), "    1", "     1"},
      {"999,499 bytes", crlf_lines({entry(" 999499")}), "    1", "   999"},
      {"999,500 bytes", crlf_lines({entry(" 999500")}), "    1", " 1,000"},
      {"-500 bytes", crlf_lines({entry("   -500")}), "    1", "     0"},
      {"-501 bytes", crlf_lines({entry("   -501")}), "    1", "    -1"},
      {"a radix prefix past 16 bits", crlf_lines({entry("&H1F400")}), "    1", "   128"},
      {"an exponent", crlf_lines({entry("1.5E3  ")}), "    1", "     2"},
      {"a size cut short by the line end", copies(crlf_lines({"FILE.ZIP      1234"}), 1000),
       "1,000", " 1,234"},
      {"2,500 bytes", crlf_lines({entry("   2000"), entry("    500")}), "    2", "     3"},
  };
  // The number of directories comes from the table, so a new row needs no other change unless it
  // goes last: the COUNT check at the end expects the figures of the last row.
  std::vector<std::string> config = {std::to_string(std::size(cases))};
  std::vector<std::string> headers;
  int d = 0;
  for (const Case& c : cases) {
    ++d;
    // The description doubles as the directory's title, so it also appears in the expected header.
    config.push_back(c.what);
    write_file(at("DIR" + std::to_string(d)), c.listing);
    headers.push_back("DIR" + std::to_string(d) + ".HED");
  }
  write_file(at("BEX.CFG"), crlf_lines(config));
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, progress(headers));
  d = 0;
  for (const Case& c : cases) {
    ++d;
    EXPECT_EQ(read_file(at(headers[d - 1])),
              header(std::to_string(d), c.what, c.count_text, c.kbytes_text))
        << c.what;
  }
  EXPECT_EQ(read_file(at("COUNT")), "    2\r\n     3\r\n");
}

TEST_P(BadInput, SizeFieldFailuresStopAtTheirDirectory) {
  struct Case {
    const char* field;
    const char* message;
  };
  // Both fields fail while being valued, but for different reasons: a fraction with an integer
  // type mark, and an exponent beyond the range of a double.
  const Case cases[] = {{"   1.5%", "Type mismatch"}, {"  1E999", "Overflow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    fresh();
    write_file(at("BEX.CFG"), crlf_lines({"3", "Good", "Bad", "Never"}));
    write_file(at("DIR1"), crlf_lines({entry("   1500"), entry("   1000")}));
    write_file(at("DIR2"), crlf_lines({entry("    100"), entry(c.field), entry("    100")}));
    write_file(at("DIR3"), "");
    // An old header for the failing directory shows whether the run touches it. It must survive,
    // because the size fails during the scan, before the header is opened.
    write_file(at("DIR2.HED"), "an old header");
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, progress({"DIR1.HED"}) + report(c.message, VALUE_PLACE));
    EXPECT_EQ(read_file(at("DIR1.HED")), header("1", "Good", "    2", "     3"));
    EXPECT_EQ(read_file(at("DIR2.HED")), "an old header");
    EXPECT_FALSE(file_exists(at("DIR3.HED")));
    // These are still the figures of DIR1, 2,500 bytes shown as 3; the partly scanned DIR2 must
    // not replace them.
    EXPECT_EQ(read_file(at("COUNT")), "    2\r\n     3\r\n");
  }
}

// --- very long listings ---

TEST_P(BadInput, CountsBeyondSixteenBits) {
  // The count and the sum go past 16 bits; the K-bytes figure too when every entry is 1,000.
  struct Case {
    int entries;
    std::string line;
    const char* count_text;
    const char* kbytes_text;
  };
  // The first two rows lie on either side of the largest signed 16-bit number. Both show a %
  // because 32,767 with its comma needs six characters and the count field has five. The K-bytes
  // field has six, so 40,000 fits there without a mark. The line "A" ends before the size column
  // and adds 0 bytes.
  const Case cases[] = {{32767, "A", "%32,767", "     0"},
                        {32768, "A", "%32,768", "     0"},
                        {40000, entry("   1000"), "%40,000", "40,000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    fresh();
    write_file(at("BEX.CFG"), crlf_lines({"1", "Many"}));
    write_file(at("DIR1"), copies(c.line + "\r\n", c.entries));
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, progress({"DIR1.HED"}));
    EXPECT_EQ(read_file(at("COUNT")), std::string(c.count_text) + "\r\n" + c.kbytes_text + "\r\n");
    // The block shows the first five characters: "%32,7", "%40,0".
    EXPECT_EQ(read_file(at("DIR1.HED")),
              header("1", "Many", std::string(c.count_text).substr(0, 5), c.kbytes_text));
  }
}

TEST_P(BadInput, TenMillionEntriesInExponentialForm) {
  // In the test's folder, so that its clean-up takes the 30 MB on every way out.
  const std::string listing = at("ten-million");
  {
    std::ofstream out(listing, std::ios::binary);
    const std::string block = copies("A\r\n", 100000);
    // 100 blocks of 100,000 lines with three bytes each give 10,000,000 entries and the 30,000,000
    // bytes checked below.
    for (int i = 0; i < 100; ++i) out << block;
  }
  ASSERT_EQ(fs::file_size(listing), 30000000u);
  // A link to an ordinary file is accepted as a listing; the next test uses a link to a device,
  // which is refused.
  fs::create_symlink(listing, at("DIR1"));
  write_file(at("BEX.CFG"), crlf_lines({"1", "Huge"}));
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, progress({"DIR1.HED"}));
  // 1000E+04 is 1,000 * 10,000, the ten million entries. The header keeps only the first five
  // characters, "% 100".
  EXPECT_EQ(read_file(at("COUNT")), "% 1000E+04\r\n     0\r\n");
  EXPECT_EQ(read_file(at("DIR1.HED")), header("1", "Huge", "% 100", "     0"));
}

// A device gives no listing: refused at its open, as a file that cannot be read.
TEST_P(BadInput, CharacterDeviceListingIsRefused) {
  write_file(at("BEX.CFG"), crlf_lines({"1", "Null"}));
  // Reading this device gives an end of file at once, which would look like an empty listing. The
  // missing COUNT shows that the run stopped at the open instead.
  fs::create_symlink("/dev/null", at("DIR1"));
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, exact_report("Path/File access error", x(), "0021:0001"));
  EXPECT_FALSE(file_exists(at("DIR1.HED")));
  EXPECT_FALSE(file_exists(at("COUNT")));
}

// Bool() runs every test of the suite twice, and the function names each run after the program it
// uses, so a failure shows which of the two differs.
INSTANTIATE_TEST_SUITE_P(BothPrograms, BadInput, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "bex60x" : "bex60";
});

}  // namespace
