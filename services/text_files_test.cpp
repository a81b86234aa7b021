// Channels against real files in a temporary directory: the line rules, the end mark, output
// buffering with truncation pending, the close rules and the failures of each operation.

#include "services/text_files.h"

#include <gtest/gtest.h>

#include "tests/support/channel_test.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host_files.h"
#include "services/failure.h"
#include "services/line_ends.h"
#include "tests/support/failure_test_support.h"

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

#define EXPECT_FAILURE(expected, statement)                                             \
  do {                                                                                  \
    const std::optional<FailureSignal> failure = raised_by([&] { statement; });         \
    if (failure) {                                                                      \
      EXPECT_EQ(static_cast<int>(failure->number), static_cast<int>(Failure::expected)) \
          << #statement;                                                                \
    } else {                                                                            \
      ADD_FAILURE() << "no failure from " #statement;                                   \
    }                                                                                   \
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

TEST_F(TextFiles, AFileKeepsItsOldBytesUntilItsClose) {
  const std::string old(2000, 'o');
  write_bytes(at("OUT"), old);
  open_file("O", 2, "OUT");
  print_text(2, std::string(100, 'n'));
  EXPECT_EQ(read_bytes(at("OUT")), old) << "nothing reaches the file before the buffer fills";
  print_text(2, std::string(412, 'n'));
  print_text(2, "m");
  EXPECT_EQ(read_bytes(at("OUT")), old) << "nor after the first write-out and its cut";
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

// A device is refused at the open, for input and output alike: none gives a channel.
TEST_F(TextFiles, CharacterDevices) {
  EXPECT_FAILURE(path_file_access_error, open_file("I", 1, "C:\\DEV\\NULL"));
  EXPECT_FAILURE(path_file_access_error, open_file("I", 1, "C:\\DEV\\ZERO"));
  EXPECT_FALSE(channel_is_open(1));
  EXPECT_FAILURE(path_file_access_error, open_file("O", 1, "C:\\dev\\full"));
  EXPECT_FAILURE(path_file_access_error, open_file("O", 2, "C:\\DEV\\NULL"));
  EXPECT_EQ(lowest_open_channel(), 0);
}

// Both line operations against a byte-by-byte model of the line rules, across every block edge.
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

class ReadLine : public ChannelTest {
 protected:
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
  // The same through next_line; each view is copied before the next call.
  std::vector<std::string> views_of(const std::string& bytes) {
    std::ofstream(dir / "IN", std::ios::binary | std::ios::trunc) << bytes;
    open_file("I", 1, "IN");
    std::vector<std::string> lines;
    std::string_view line;
    while (next_line(1, &line)) lines.emplace_back(line);
    EXPECT_EQ(at_end(1), -1);
    EXPECT_FALSE(next_line(1, &line));
    close_files({1});
    return lines;
  }
  // The same in batches, as the listing scan takes them.
  std::vector<std::string> batches_of(const std::string& bytes) {
    std::ofstream(dir / "IN", std::ios::binary | std::ios::trunc) << bytes;
    open_file("I", 1, "IN");
    std::vector<std::string> lines;
    std::string_view batch[300];
    while (const std::size_t count = next_lines(1, batch, 300)) {
      lines.insert(lines.end(), batch, batch + count);
    }
    EXPECT_EQ(at_end(1), -1);
    close_files({1});
    return lines;
  }
  // Every reader against the model, the batches under every line-end variant.
  void expect_model_lines(const std::string& bytes, const std::string& what) {
    const std::vector<std::string> model = model_lines(bytes);
    ASSERT_EQ(lines_of(bytes), model) << "read_line, " << what;
    ASSERT_EQ(views_of(bytes), model) << "next_line, " << what;
    const LineEndVariant chosen = selected_line_end_variant();
    for (const LineEndVariant variant : {LineEndVariant::scalar, LineEndVariant::word,
                                         LineEndVariant::narrow, LineEndVariant::wide}) {
      if (!line_end_variant_available(variant)) continue;
      select_line_end_variant(variant);
      const std::vector<std::string> batches = batches_of(bytes);
      select_line_end_variant(chosen);
      ASSERT_EQ(batches, model) << "next_lines, variant " << static_cast<int>(variant) << ", "
                                << what;
    }
  }
};

// Each special byte at offsets 0 to 530, across the first block end, behind a filler line; a
// case per byte and third of the offsets, so that the cases run side by side.
struct SpecialAtOffsets {
  const char* name;
  std::string special;
  std::size_t first_offset;
  std::size_t last_offset;
};

std::vector<SpecialAtOffsets> specials_at_offsets() {
  const std::pair<const char*, std::string> specials[] = {{"CrLf", "\r\n"},
                                                          {"Cr", "\r"},
                                                          {"Nul", std::string(1, '\0')},
                                                          {"Lf", "\n"},
                                                          {"LfCr", "\n\r"},
                                                          {"CrCr", "\r\r"},
                                                          {"CtrlZ",
                                                           "\x1A"
                                                           "B"},
                                                          {"CrCtrlZ", "\r\x1A"},
                                                          {"CrLfCrLf", "\r\n\r\n"}};
  std::vector<SpecialAtOffsets> cases;
  for (const auto& [name, special] : specials) {
    for (std::size_t first = 0; first <= 530; first += 177) {
      cases.push_back({name, special, first, std::min<std::size_t>(first + 176, 530)});
    }
  }
  return cases;
}

void PrintTo(const SpecialAtOffsets& test, std::ostream* out) {
  *out << test.name << " at offsets " << test.first_offset << " to " << test.last_offset;
}

class SpecialByte : public ReadLine, public ::testing::WithParamInterface<SpecialAtOffsets> {};

TEST_P(SpecialByte, AtEveryOffsetOfABlock) {
  const SpecialAtOffsets& test = GetParam();
  for (std::size_t offset = test.first_offset; offset <= test.last_offset; ++offset) {
    std::string bytes = std::string(offset, 'a') + test.special + "tail\r\nlast";
    if (offset >= 3) bytes.replace(offset / 2, 2, "\r\n");  // and a line before it
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(bytes, "special " +
                                                          testing::PrintToString(test.special) +
                                                          " at offset " + std::to_string(offset)));
  }
}

INSTANTIATE_TEST_SUITE_P(EachOffsetOfABlock, SpecialByte,
                         ::testing::ValuesIn(specials_at_offsets()),
                         [](const ::testing::TestParamInfo<SpecialAtOffsets>& special_info) {
                           return std::string(special_info.param.name) + "_" +
                                  std::to_string(special_info.param.first_offset) + "To" +
                                  std::to_string(special_info.param.last_offset);
                         });

TEST_F(ReadLine, LinesOfEveryLengthAcrossBlocks) {
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string bytes;
    for (int i = 0; bytes.size() < 1600; ++i) {
      bytes += std::string(length, static_cast<char>('A' + i % 26)) + "\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(bytes, "lines of " + std::to_string(length)));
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
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(bytes, "file " + std::to_string(file)));
  }
}

// Listing-like files of several read-ahead blocks: lines cross 512-byte buffers, next_line's
// windows and the blocks the platform reads ahead, with now and then a special byte.
TEST_F(ReadLine, LargeFilesAcrossEveryKindOfBoundary) {
  std::mt19937 random(1994);
  const std::string rare[] = {"\n", std::string(1, '\0'), "\n\r", "\r", "\t", "\r\r\n", "\x1B"};
  for (int file = 0; file < 6; ++file) {
    std::string bytes;
    while (bytes.size() < 300'000) {
      const std::size_t length = random() % (file == 5 ? 3000 : 90);
      bytes += std::string(length, static_cast<char>('A' + random() % 26));
      if (random() % 40 == 0) bytes.insert(bytes.size() - length / 2, rare[random() % 7]);
      bytes += "\r\n";
    }
    if (file == 4)
      bytes +=
          "\x1A"
          "after the end mark\r\n";
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(bytes, "large file " + std::to_string(file)));
  }
}

// The block read ahead still holds the bytes of an earlier, longer file past the new end: a
// CR as the last byte must not take the LF that stood after it there.
TEST_F(ReadLine, ACarriageReturnLastInTheFileTakesNothingAfterIt) {
  for (const std::size_t end : {std::size_t{5}, std::size_t{600}, std::size_t{2100}}) {
    std::string longer(end + 300, 'q');
    longer.replace(end - 1, 2, "\r\n");  // the LF right after the new end
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(longer, "the longer file"));
    std::string shorter(end, 's');
    shorter.back() = '\r';
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(shorter, "a CR last, at " + std::to_string(end)));
  }
}

// Long runs of NUL bytes, which are dropped, across the blocks the platform reads ahead; a LF
// before a run still keeps a CR after it in the line only when no NUL stands between them.
TEST_F(ReadLine, RunsOfNulBytesAcrossBlocks) {
  const std::string nuls(200'000, '\0');
  const std::string cases[] = {
      nuls,
      "A\n" + nuls + "\rB\r\n",
      "A" + nuls + "B\r\n" + nuls.substr(0, 70'000) + "C",
      [] {
        std::string lines;
        while (lines.size() < 131'000) lines += std::string(30'000, 'x') + "\r\n";
        return lines + std::string(1'000, 'y');
      }() +
          nuls + "\r\ny",
      nuls + "\x1A" + "after the end mark\r\n",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(cases[i], "NUL case " + std::to_string(i)));
  }
}

int failure_of_next_line(int channel) {
  std::string_view line;
  const std::optional<FailureSignal> failure = raised_by([&] {
    while (next_line(channel, &line)) {
    }
  });
  return failure ? static_cast<int>(failure->number) : 0;
}

TEST_F(ReadLine, LinesUpToTheLengthLimit) {
  // 32,766 bytes are a line; 32,767 fail at once, whether the line ends or not.
  for (const std::size_t offset : {std::size_t{0}, std::size_t{7}, std::size_t{131'000}}) {
    std::string before;  // lines of up to 100 bytes, offset bytes in all
    while (before.size() < offset) {
      before += std::string(std::min<std::size_t>(98, offset - before.size() - 2), 'p') + "\r\n";
    }
    const std::string longest = std::string(32'766, 'x');
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(before + longest + "\r\nz", "longest line"));
    ASSERT_NO_FATAL_FAILURE(expect_model_lines(before + longest, "longest line, no end"));
    for (const char* rest : {"", "\r\n", "y\r\n"}) {
      std::ofstream(dir / "IN", std::ios::binary | std::ios::trunc)
          << before << longest << 'x' << rest;
      open_file("I", 1, "IN");
      EXPECT_EQ(failure_of_next_line(1), static_cast<int>(Failure::illegal_function_call))
          << "after " << offset << " bytes, then " << testing::PrintToString(std::string(rest));
      close_files({1});
    }
  }
}

TEST_F(ReadLine, NextLineFailsAsTheEndTestDoes) {
  std::ofstream(dir / "OUT", std::ios::binary) << "";
  open_file("O", 2, "OUT");
  EXPECT_EQ(failure_of_next_line(2), static_cast<int>(Failure::bad_file_mode));
  EXPECT_EQ(failure_of_next_line(3), static_cast<int>(Failure::bad_file_name_or_number));
  EXPECT_EQ(failure_of_next_line(0), static_cast<int>(Failure::bad_file_name_or_number));
  EXPECT_EQ(failure_of_next_line(256), static_cast<int>(Failure::bad_file_name_or_number));
  close_files({2});
}

// The end test, read_line and next_line take turns on one channel and still give the lines in
// order, each once.
TEST_F(ReadLine, NextLineAndReadLineShareTheChannel) {
  std::mt19937 random(7);
  std::string bytes;
  while (bytes.size() < 140'000) {
    bytes += std::string(random() % 700, 'a' + static_cast<char>(random() % 26));
    bytes += random() % 50 == 0 ? "\n\r" : "\r\n";
  }
  const std::vector<std::string> model = model_lines(bytes);
  std::ofstream(dir / "IN", std::ios::binary | std::ios::trunc) << bytes;
  open_file("I", 1, "IN");
  std::vector<std::string> lines;
  std::string_view view;
  Text line;
  for (;;) {
    const auto pick = random() % 3;
    if (pick == 0 && at_end(1) != 0) break;
    if (pick == 2) {
      if (!next_line(1, &view)) break;
      lines.emplace_back(view);
    } else {
      if (at_end(1) != 0) break;
      read_line(1, line);
      lines.push_back(line);
    }
  }
  close_files({1});
  EXPECT_EQ(lines, model);
}

// A pipe is read without read-ahead, 512 bytes at a time into the channel's own buffer.
TEST_F(ReadLine, NextLineFromAPipe) {
  std::mt19937 random(3);
  std::string bytes;
  while (bytes.size() < 20'000) {
    bytes += std::string(random() % 150, 'k');
    bytes += random() % 9 == 0 ? std::string(1, '\0') : "";
    bytes += "\r\n";
  }
  ASSERT_EQ(std::system(("mkfifo '" + at("PIPE") + "'").c_str()), 0);
  // The writer is there before the open, as a pipe without one is refused; the bytes it has
  // written already come first. Opened for reading and writing, the pipe's open cannot wait.
  std::fstream pipe(dir / "PIPE", std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(pipe.is_open());
  ASSERT_TRUE(pipe.write(bytes.data(), 100).flush());
  open_file("I", 1, "PIPE");
  std::thread writer([&] {
    pipe.write(bytes.data() + 100, static_cast<std::streamsize>(bytes.size() - 100));
    pipe.close();
  });
  std::vector<std::string> lines;
  std::string_view line;
  while (next_line(1, &line)) lines.emplace_back(line);
  close_files({1});
  writer.join();
  EXPECT_EQ(lines, model_lines(bytes));
}

TEST_F(ReadLine, LeavesTheEndMarkAndWhatFollowsUnread) {
  std::ofstream(dir / "IN", std::ios::binary) << "AB\r\n\x1A"
                                                 "CD\r\n";
  open_file("I", 1, "IN");
  Text line;
  read_line(1, line);
  EXPECT_EQ(line, "AB");
  EXPECT_EQ(at_end(1), -1);
  EXPECT_FAILURE(input_past_end, read_line(1, line));
  close_files({1});
}

}  // namespace
