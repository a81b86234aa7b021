// Echoed names: the escapes of each kind of byte, valid and broken UTF-8, and shell words that
// bash reads back as exactly the path they name.

#include "services/shown_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string bytes;
  std::string shown;   // shown_text
  std::string quoted;  // shell_quoted
};

const std::vector<Case> CASES = {
    {"DIR1.HED", "DIR1.HED", "DIR1.HED"},
    {"files/DIR1", "files/DIR1", "files/DIR1"},
    {"", "", "''"},
    {"MY DIR/DIR1", "MY DIR/DIR1", "'MY DIR/DIR1'"},
    {"it's", "it's", "'it'\\''s'"},
    {"x;touch $HOME/L", "x;touch $HOME/L", "'x;touch $HOME/L'"},
    {"$(reboot)", "$(reboot)", "'$(reboot)'"},
    {"`id`\"*?[a]{b,c}!&|<>=^", "`id`\"*?[a]{b,c}!&|<>=^", "'`id`\"*?[a]{b,c}!&|<>=^'"},
    {"~user", "~user", "'~user'"},
    {"a~b#c", "a~b#c", "a~b#c"},
    {"#x", "#x", "'#x'"},
    {"a\\b", "a\\b", "'a\\b'"},
    {"FILES\\DIR1.HED", "FILES\\DIR1.HED", "'FILES\\DIR1.HED'"},
    // Controls: the terminal's title sequence, bell, line feed, and every named escape.
    {"x\x1b]0;PWNED\a.HED", "x\\e]0;PWNED\\a.HED", "$'x\\e]0;PWNED\\a.HED'"},
    {"a\nb", "a\\nb", "$'a\\nb'"},
    {"\a\b\t\n\v\f\r\x1b", "\\a\\b\\t\\n\\v\\f\\r\\e", "$'\\a\\b\\t\\n\\v\\f\\r\\e'"},
    {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "$'\\001\\037\\177'"},
    {std::string("a\0b", 3), "a\\x00b", "$'a\\000b'"},
    // An escape's digits never join a digit after it.
    {"\0017", "\\x017", "$'\\0017'"},
    // Quotes and backslashes inside $'...'.
    {"it's\x1b\\", "it's\\e\\", "$'it\\'s\\e\\\\'"},
    // C1: raw, in UTF-8, and the UTF-8 characters next to it that stay.
    {"\23331m", "\\x9b31m", "$'\\23331m'"},
    {"\xc2\23331m", "\\xc2\\x9b31m", "$'\\302\\23331m'"},
    {"\xc2\x85", "\\xc2\\x85", "$'\\302\\205'"},
    {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'"},
    {"\xd1\x80\xc5\x82", "\xd1\x80\xc5\x82", "\xd1\x80\xc5\x82"},
    // Broken UTF-8: a lone continuation, a cut sequence, overlong, surrogate, past U+10FFFF.
    {"\x80", "\\x80", "$'\\200'"},
    {"\xe2\x82", "\\xe2\\x82", "$'\\342\\202'"},
    {"\xc0\xaf", "\\xc0\\xaf", "$'\\300\\257'"},
    {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", "$'\\340\\200\\257'"},
    {"\xed\xa0\x80", "\\xed\\xa0\\x80", "$'\\355\\240\\200'"},
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "$'\\364\\220\\200\\200'"},
    {"\xff", "\\xff", "$'\\377'"},
    // A CP437 name as its raw bytes: two full blocks are no UTF-8.
    {"\xdb\xdb", "\\xdb\\xdb", "$'\\333\\333'"},
};

TEST(ShownText, EveryKindOfByte) {
  for (const Case& c : CASES) {
    EXPECT_EQ(shown_text(c.bytes), c.shown) << testing::PrintToString(c.bytes);
  }
}

TEST(ShownText, NoControlByteIsEverLeftRaw) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  for (int byte = 0x80; byte < 0xA0; ++byte) all += std::string("\xc2") + static_cast<char>(byte);
  for (const std::string& out : {shown_text(all), shell_quoted(all)}) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto byte = static_cast<unsigned char>(out[i]);
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << i << " of " << out;
    }
  }
}

TEST(ShellQuoted, EveryKindOfPath) {
  for (const Case& c : CASES) {
    EXPECT_EQ(shell_quoted(c.bytes), c.quoted) << testing::PrintToString(c.bytes);
  }
}

// What bash makes of one word: the bytes of printf %s WORD, the script and its output in files
// so that the word reaches bash exactly as written; their names are this run's own, as other
// builds' tests may run beside it.
std::string bash_reads(const std::string& word) {
  static const std::string name = "bex-shown-text-" + std::to_string(std::random_device{}());
  const std::filesystem::path folder = testing::TempDir();
  const std::string script = (folder / (name + ".sh")).string();
  const std::string out = (folder / (name + ".out")).string();
  std::ofstream(script, std::ios::binary) << "printf %s " << word;
  const int status = std::system(("bash --norc '" + script + "' >'" + out + "'").c_str());
  std::ifstream in(out, std::ios::binary);
  std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(script);
  std::filesystem::remove(out);
  return status == 0 ? got : "(no bash)";
}

TEST(ShellQuoted, BashReadsBackExactlyThePath) {
  if (bash_reads("x") == "(no bash)") GTEST_SKIP() << "bash is not installed";
  for (const Case& c : CASES) {
    // A NUL cannot be in a path, nor in a shell word.
    if (c.bytes.find('\0') != std::string::npos) continue;
    EXPECT_EQ(bash_reads(shell_quoted(c.bytes)), c.bytes) << testing::PrintToString(c.bytes);
  }
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  EXPECT_EQ(bash_reads(shell_quoted(every)), every);
}

}  // namespace
