// Channels against real files in a temporary directory: the line rules, the end mark, output
// buffering with truncation pending, the close rules and the failures of each operation.

#include "services/text_files.h"

#include <gtest/gtest.h>

#include "services/channel_test.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/host_files.h"
#include "services/failure.h"

namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

#define EXPECT_FAILURE(expected, statement)                                            \
  do {                                                                                 \
    try {                                                                              \
      statement;                                                                       \
      ADD_FAILURE() << "no failure from " #statement;                                  \
    } catch (const FailureSignal& failure) {                                           \
      EXPECT_EQ(static_cast<int>(failure.number), static_cast<int>(Failure::expected)) \
          << #statement;                                                               \
    }                                                                                  \
  } while (0)

class TextFiles : public ChannelTest {
 protected:
  std::vector<std::string> read_all_lines(const std::string& bytes) {
    write_bytes(at("IN"), bytes);
    open_file("I", 1, "in");
    std::vector<std::string> lines;
    while (!at_end(1)) lines.push_back(read_line(1));
    close_files({1});
    return lines;
  }
};

struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(TextFiles, LineRules) {
  const std::string long_line(600, 'x');
  const std::string across_block = std::string(511, 'a') + "\r\nb";
  const LineCase cases[] = {
      {"empty file", "", {}},
      {"last line without end", "A\r\nB", {"A", "B"}},
      {"end mark after a line",
       "A\r\n\x1A"
       "more\r\n",
       {"A"}},
      {"end mark inside a line",
       "A\x1A"
       "B\r\n",
       {"A"}},
      {"LF-only ends are one line", "A\nB\n", {"A\nB\n"}},
      {"LF CR is no line end", "A\n\rB\r\n", {"A\n\rB"}},
      {"CR CR LF", "A\r\r\n", {"A", ""}},
      {"lone CR puts back the next byte", "A\rB", {"A", "B"}},
      {"NUL dropped", std::string("A\0B\r\n", 5), {"AB"}},
      {"NUL after LF ends the LF run", std::string("A\n\0\rB", 5), {"A\n", "B"}},
      {"high and control bytes kept", "\x80\xFF\t\x01\r\n", {"\x80\xFF\t\x01"}},
      {"600-byte line", long_line + "\r\n", {long_line}},
      {"CR LF across the 512-byte block", across_block, {std::string(511, 'a'), "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"CR then end mark", "A\r\x1A", {"A"}},
  };
  for (const LineCase& c : cases) EXPECT_EQ(read_all_lines(c.bytes), c.lines) << c.what;
}

TEST_F(TextFiles, EndOfDataAndReadPastIt) {
  write_bytes(at("IN"), "");
  open_file("I", 1, "IN");
  EXPECT_EQ(at_end(1), -1);
  EXPECT_EQ(static_cast<Integer>(~at_end(1)), 0);
  EXPECT_FAILURE(input_past_end, read_line(1));
  close_files({1});

  write_bytes(at("IN"), "A\r\nB\r\n\x1A");
  open_file("I", 1, "IN");
  EXPECT_EQ(read_line(1), "A");
  EXPECT_EQ(at_end(1), 0);
  EXPECT_EQ(read_line(1), "B");
  EXPECT_EQ(at_end(1), -1);
  EXPECT_FAILURE(input_past_end, read_line(1));
}

TEST_F(TextFiles, LineLengthLimit) {
  EXPECT_EQ(read_all_lines(std::string(32766, 'x') + "\r\n")[0].size(), 32766u);
  EXPECT_FAILURE(illegal_function_call, read_all_lines(std::string(32767, 'x')));
  discard_channel(1);
  // A huge line fails as soon as it reaches the limit.
  EXPECT_FAILURE(illegal_function_call, read_all_lines(std::string(5'000'000, 'x') + "\r\n"));
}

TEST_F(TextFiles, PrintedBytesAndClosing) {
  open_file("O", 1, "OUT");
  print_line(1, "X");
  print_text(1, "Y");
  print_text(1, "");
  end_print();
  close_files({1});
  EXPECT_EQ(read_bytes(at("OUT")), "X\r\nY");

  // Opened for output and closed unwritten: emptied, also with content before.
  write_bytes(at("OUT"), "old content");
  open_file("o", 1, "out");
  close_files();
  EXPECT_EQ(read_bytes(at("OUT")), "");
}

TEST_F(TextFiles, TruncationWaitsForTheFirstWriteOut) {
  const std::string old(2000, 'o');
  write_bytes(at("OUT"), old);
  open_file("O", 2, "OUT");
  print_text(2, std::string(100, 'n'));
  EXPECT_EQ(read_bytes(at("OUT")), old) << "nothing reaches the disk before the buffer fills";
  print_text(2, std::string(412, 'n'));
  EXPECT_EQ(read_bytes(at("OUT")), old) << "a full buffer is written when the next byte comes";
  print_text(2, "m");
  EXPECT_EQ(read_bytes(at("OUT")), std::string(512, 'n'));
  end_print();
  close_files({2});
  EXPECT_EQ(read_bytes(at("OUT")), std::string(512, 'n') + "m");
}

TEST_F(TextFiles, CreatedFilesTakeTheCanonicalSpelling) {
  open_file("O", 1, "count");
  close_files({1});
  EXPECT_TRUE(std::filesystem::exists(at("COUNT")));
  EXPECT_FALSE(std::filesystem::exists(at("count")));
  write_bytes(at("bex.cfg"), "1\r\n");
  open_file("I", 1, "BEX.CFG");
  EXPECT_EQ(read_line(1), "1");
}

TEST_F(TextFiles, FailuresOfOpening) {
  EXPECT_FAILURE(bad_file_mode, open_file("", 1, "A"));
  EXPECT_FAILURE(bad_file_mode, open_file("X", 1, "A"));
  EXPECT_FAILURE(bad_file_mode, open_file("R", 1, "A"));
  EXPECT_FAILURE(bad_file_name_or_number, open_file("I", 1, ""));
  EXPECT_FAILURE(bad_file_name_or_number, open_file("O", 0, "A"));
  EXPECT_FAILURE(bad_file_name_or_number, open_file("O", 256, "A"));
  EXPECT_FAILURE(bad_file_name, open_file("O", 1, "A*"));
  EXPECT_FAILURE(file_not_found, open_file("I", 1, "MISSING"));
  EXPECT_FAILURE(path_not_found, open_file("I", 1, "NODIR\\FILE"));
  EXPECT_FAILURE(path_not_found, open_file("O", 1, "NODIR\\FILE"));
  std::filesystem::create_directory(at("SUB"));
  EXPECT_FAILURE(path_file_access_error, open_file("I", 1, "SUB"));
  EXPECT_FAILURE(path_file_access_error, open_file("O", 1, "SUB"));
  EXPECT_EQ(lowest_open_channel(), 0) << "a failed open leaves the channel free";

  write_bytes(at("RO"), "kept");
  std::filesystem::permissions(at("RO"), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
  EXPECT_FAILURE(path_file_access_error, open_file("O", 1, "RO"));
  EXPECT_EQ(read_bytes(at("RO")), "kept");
}

TEST_F(TextFiles, FileAlreadyOpen) {
  open_file("O", 1, "A");
  EXPECT_FAILURE(file_already_open, open_file("O", 1, "B"));
  EXPECT_FAILURE(file_already_open, open_file("O", 2, "a"));
  close_files();
  write_bytes(at("IN"), "x\r\n");
  open_file("I", 1, "IN");
  open_file("I", 2, "in");  // inputs are not compared with each other
  EXPECT_FAILURE(file_already_open, open_file("O", 3, "IN"));
}

TEST_F(TextFiles, ChannelsUsedAgainstTheirMode) {
  write_bytes(at("IN"), "x\r\n");
  open_file("I", 1, "IN");
  open_file("O", 2, "OUT");
  EXPECT_FAILURE(bad_file_mode, print_text(1, "x"));
  EXPECT_FAILURE(bad_file_mode, at_end(2));
  EXPECT_FAILURE(input_past_end, read_line(2));
  EXPECT_FAILURE(bad_file_name_or_number, read_line(3));
  EXPECT_FAILURE(bad_file_name_or_number, at_end(3));
  EXPECT_FAILURE(bad_file_name_or_number, print_line(3, "x"));
  EXPECT_FAILURE(bad_file_name_or_number, at_end(0));
  close_files({3, 2, 9});
  EXPECT_TRUE(channel_is_open(1));
  EXPECT_FALSE(channel_is_open(2));
  close_files();
  close_files();
  EXPECT_EQ(lowest_open_channel(), 0);
}

TEST_F(TextFiles, CharacterDevices) {
  open_file("I", 1, "C:\\DEV\\NULL");
  EXPECT_EQ(at_end(1), -1);
  close_files();
  // /dev/full takes nothing: the end of the statement writes the byte out and fails.
  open_file("O", 1, "C:\\dev\\full");
  EXPECT_FAILURE(device_io_error, print_line(1, "x"));
  EXPECT_FALSE(channel_is_open(1)) << "a short write gives the channel up";
  // The one byte of a device's buffer goes out when the statement ends.
  open_file("O", 2, "C:\\DEV\\FULL");
  print_text(2, "x");
  EXPECT_FAILURE(device_io_error, end_print());
  EXPECT_FALSE(channel_is_open(2));
}

}  // namespace
