// Line input over whole files against a byte-by-byte model of the line rules: every special
// byte at every offset of the 16-byte spans searched at once and of the 512-byte blocks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/text_files.h"

namespace {

// The lines a file gives, one byte at a time: the data ends at the first Ctrl-Z; CR ends a line
// and drops a LF right after it; LF stays, and so does a CR right after a run of LFs; NUL is
// dropped and ends such a run.
std::vector<std::string> model_lines(const std::string& bytes) {
  const std::string data = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool after_line_feed = false;
    while (i < data.size()) {
      const char byte = data[i++];
      if (byte == '\r' && !after_line_feed) {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (byte != '\0') line += byte;
      after_line_feed = byte == '\n';
    }
    lines.push_back(line);
  }
  return lines;
}

class ReadLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir = std::filesystem::temp_directory_path() / ("bex-lines-" + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    unsetenv("BEX_DRIVE_C");
    ASSERT_TRUE(host_start_files());
    start_text_files();
  }
  void TearDown() override {
    while (int channel = lowest_open_channel()) discard_channel(channel);
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(dir);
  }
  // Every line through one reused text, as the listing scan reads them.
  std::vector<std::string> lines_of(const std::string& bytes) {
    std::ofstream(dir / "IN", std::ios::binary | std::ios::trunc) << bytes;
    open_file("I", 1, "IN");
    std::vector<std::string> lines;
    Text line = "left over from before";
    while (!at_end(1)) {
      read_line(1, line);
      lines.push_back(line);
    }
    close_files({1});
    return lines;
  }
  std::filesystem::path dir;
  std::filesystem::path old_dir;
};

TEST_F(ReadLine, EachSpecialByteAtEveryOffsetOfABlock) {
  // A filler line puts the byte under test at offsets 0 to 530, across the first block end.
  const std::string specials[] = {"\r\n",
                                  "\r",
                                  std::string(1, '\0'),
                                  "\n",
                                  "\n\r",
                                  "\r\r",
                                  "\x1A"
                                  "B",
                                  "\r\x1A",
                                  "\r\n\r\n"};
  for (const std::string& special : specials) {
    for (std::size_t offset = 0; offset <= 530; ++offset) {
      std::string bytes = std::string(offset, 'a') + special + "tail\r\nlast";
      if (offset >= 3) bytes.replace(offset / 2, 2, "\r\n");  // and a line before it
      ASSERT_EQ(lines_of(bytes), model_lines(bytes))
          << "special " << testing::PrintToString(special) << " at offset " << offset;
    }
  }
}

TEST_F(ReadLine, LinesOfEveryLengthAcrossBlocks) {
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string bytes;
    for (int i = 0; bytes.size() < 1600; ++i) {
      bytes += std::string(length, static_cast<char>('A' + i % 26)) + "\r\n";
    }
    ASSERT_EQ(lines_of(bytes), model_lines(bytes)) << "lines of " << length;
  }
}

TEST_F(ReadLine, RandomFilesRichInSpecialBytes) {
  std::mt19937 random(60);
  const char alphabet[] = {'x', 'y', ' ', '\t', '\x80', '\xFF', '\r', '\n', '\0', '\x1A', '\x1B'};
  for (int file = 0; file < 400; ++file) {
    std::string bytes(random() % 1600, 'x');
    for (char& byte : bytes) {
      const unsigned pick = random() % 64;
      byte = pick < sizeof alphabet ? alphabet[pick] : static_cast<char>('a' + pick % 26);
    }
    // The end mark mostly late, so that most of the file is read.
    if (file % 2 == 0) std::erase(bytes, '\x1A');
    ASSERT_EQ(lines_of(bytes), model_lines(bytes)) << "file " << file;
  }
}

TEST_F(ReadLine, LeavesTheEndMarkAndWhatFollowsUnread) {
  std::ofstream(dir / "IN", std::ios::binary) << "AB\r\n\x1A"
                                                 "CD\r\n";
  open_file("I", 1, "IN");
  Text line;
  read_line(1, line);
  EXPECT_EQ(line, "AB");
  EXPECT_EQ(at_end(1), -1);
  try {
    read_line(1, line);
    ADD_FAILURE() << "no failure past the end mark";
  } catch (const FailureSignal& failure) {
    EXPECT_EQ(static_cast<int>(failure.number), static_cast<int>(Failure::input_past_end));
  }
  close_files({1});
}

}  // namespace
