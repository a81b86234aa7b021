// Tests of the Windows console layer under wine where standard input and output are files: the
// bytes reach them unchanged, also through the C run-time's streams, and nothing waits for a key.
#include "platform/host_console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(WindowsConsole, RedirectedOutputTakesTheBytesAsTheyAre) {
  const fs::path dir =
      fs::temp_directory_path() / ("bex-con-" + std::to_string(std::random_device()()));
  fs::create_directory(dir);
  const fs::path out = dir / "OUT";
  const fs::path in = dir / "IN";
  std::ofstream(in, std::ios::binary) << "typed";
  const HANDLE file =
      CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  const HANDLE input =
      CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE old_out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE old_in = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  SetStdHandle(STD_INPUT_HANDLE, input);

  ASSERT_TRUE(host_start_console());
  EXPECT_TRUE(host_stdout_redirected());
  EXPECT_TRUE(host_stdin_redirected());
  const std::string bytes("a\nb\r\n\x1b[2J\x1a\0\xC4", 11);
  host_console_write(bytes.data(), bytes.size());
  int rows = 0;
  int columns = 0;
  EXPECT_FALSE(host_terminal_size(&rows, &columns));
  EXPECT_FALSE(host_terminal_is_dumb()) << "TERM decides nothing on Windows";
  host_flush_type_ahead();
  EXPECT_EQ(host_read_key(), -1) << "no key is read from a file";
  host_finish_console();

  SetStdHandle(STD_OUTPUT_HANDLE, old_out);
  SetStdHandle(STD_INPUT_HANDLE, old_in);
  CloseHandle(file);
  CloseHandle(input);
  EXPECT_EQ(read_bytes(out), bytes);

  // --help, --check and --show print through the C run-time: no LF becomes CR LF there either.
  std::fflush(stdout);
  const int saved = _dup(1);
  const int stream = _wopen((dir / "STREAM").c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0600);
  ASSERT_GE(stream, 0);
  _dup2(stream, 1);
  std::printf("line\n");
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(stream);
  _close(saved);
  EXPECT_EQ(read_bytes(dir / "STREAM"), "line\n");
  fs::remove_all(dir);
}

}  // namespace
