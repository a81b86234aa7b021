// Echoed names: the escapes of each kind of byte, valid and broken UTF-8, and shell words that
// bash reads back as exactly the path they name.

#include "services/shown_text.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    // Format characters that reorder or hide what a terminal shows, and their neighbours that
    // stay: a right-to-left override, the isolates, a zero-width space, a byte-order mark, the
    // two separators, the marks and the word joiner; the zero-width joiner of scripts and emoji.
    {"a\xe2\x80\xae"
     "DEH.1RID",
     "a\\xe2\\x80\\xaeDEH.1RID", "$'a\\342\\200\\256DEH.1RID'"},
    {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
     "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9",
     "$'\\342\\201\\246\\342\\201\\247\\342\\201\\250\\342\\201\\251'"},
    {"a\xe2\x80\x8b"
     "b",
     "a\\xe2\\x80\\x8bb", "$'a\\342\\200\\213b'"},
    {"\xef\xbb\xbfx", "\\xef\\xbb\\xbfx", "$'\\357\\273\\277x'"},
    {"a\xe2\x80\xa8\xe2\x80\xa9", "a\\xe2\\x80\\xa8\\xe2\\x80\\xa9",
     "$'a\\342\\200\\250\\342\\200\\251'"},
    {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x81\xa0",
     "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c\\xe2\\x81\\xa0",
     "$'\\342\\200\\216\\342\\200\\217\\330\\234\\342\\201\\240'"},
    {"\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xd8\x9b", "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xd8\x9b",
     "\xe2\x80\x8d\xe2\x80\xa7\xe2\x80\xaf\xd8\x9b"},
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

std::string utf8_of(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Every character that reorders or hides text is escaped byte by byte, alone and between
// letters; the characters next to them in the code chart that draw something stay.
TEST(ShownText, FormatCharactersAreEscapedByteByByte) {
  const std::vector<char32_t> escaped = {
      0x061C, 0x180E, 0x200B, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D,
      0x202E, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0x2066, 0x2067, 0x2068, 0x2069, 0x206A,
      0x206B, 0x206C, 0x206D, 0x206E, 0x206F, 0xFEFF, 0xFFF9, 0xFFFA, 0xFFFB};
  for (const char32_t code : escaped) {
    const std::string bytes = utf8_of(code);
    std::string expected;
    for (const char byte : bytes) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
      expected += hex;
    }
    EXPECT_EQ(shown_text("a" + bytes + "b"), "a" + expected + "b")
        << "U+" << std::hex << static_cast<unsigned>(code);
    EXPECT_EQ(shell_quoted(bytes).substr(0, 3), "$'\\")
        << "U+" << std::hex << static_cast<unsigned>(code);
  }
  const std::vector<char32_t> kept = {0x061B, 0x061D, 0x200A, 0x200C, 0x200D, 0x2027, 0x202F,
                                      0x2065, 0x2070, 0xFEFE, 0xFF01, 0xFFFC, 0x1F600};
  for (const char32_t code : kept) {
    EXPECT_EQ(shown_text(utf8_of(code)), utf8_of(code))
        << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

// Into a buffer, for the failure path: the same bytes while they fit, and never half an escape
// or half a character where they do not.
TEST(ShownText, IntoABufferCutsOnlyBetweenWholePieces) {
  for (const Case& c : CASES) {
    const std::string whole = shown_text(c.bytes);
    char buffer[64];
    ASSERT_LT(whole.size(), sizeof buffer);
    EXPECT_EQ(std::string(buffer, shown_text_into(c.bytes, buffer, sizeof buffer)), whole);
  }
  char small[6];
  EXPECT_EQ(shown_text_into("ab\x1b[2J", small, sizeof small), 5u);
  EXPECT_STREQ(small, "ab\\e[");
  EXPECT_EQ(shown_text_into("ab\x01", small, sizeof small), 2u);  // its escape takes 4 bytes
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(shown_text_into("abcd\xc3\xa9", small, sizeof small), 4u);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(shown_text_into("x", small, 0), 0u);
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

namespace {

TEST(JsonString, EveryKindOfByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"FILES\\DIR1.HED", "\"FILES\\\\DIR1.HED\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1b\x1f\x7f", 5), "\"\\u0000\\u0001\\u001b\\u001f\\u007f\""},
      // C1 controls in UTF-8 are escaped; the characters beside them stay.
      {"\xc2\x9b"
       "2J\xc2\xa0",
       "\"\\u009b2J\xc2\xa0\""},
      // Code page 437 as UTF-8: box lines, a blank glyph, accents.
      {"\xe2\x95\x94\xe2\x95\x90 Caf\xc3\xa9 \xe2\x97\x99",
       "\"\xe2\x95\x94\xe2\x95\x90 Caf\xc3\xa9 \xe2\x97\x99\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Bytes of no UTF-8 character: each one the replacement character.
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},
      {"\xdb\xdb", "\"\\ufffd\\ufffd\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\x9b", "\"\\ufffd\""},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_string(text), json) << testing::PrintToString(text);
  }
}

// What python's json module reads from JSON strings, as UTF-8 bytes, one decoder for all.
std::vector<std::string> python_reads(const std::vector<std::string>& strings) {
  // Names of this run's own, as other builds' tests may run beside it.
  static const std::string name = "bex-json-" + std::to_string(std::random_device{}());
  const std::filesystem::path folder = testing::TempDir();
  const std::string in_file = (folder / (name + ".in")).string();
  const std::string out_file = (folder / (name + ".out")).string();
  std::string array = "[";
  for (const std::string& json : strings) array += (array.size() > 1 ? "," : "") + json;
  std::ofstream(in_file, std::ios::binary) << array << "]";
  // 0xFF, which no UTF-8 holds, after each.
  const std::string script =
      "import json,sys; out=open(sys.argv[2],'wb'); "
      "[out.write(s.encode('utf-8','surrogatepass')+bytes([255])) for s in "
      "json.load(open(sys.argv[1],'rb'))]";
  const int status = std::system(
      ("python3 -c \"" + script + "\" '" + in_file + "' '" + out_file + "' 2>/dev/null").c_str());
  std::ifstream in(out_file, std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(in_file);
  std::filesystem::remove(out_file);
  std::vector<std::string> texts;
  if (status != 0) return texts;
  for (std::size_t start = 0, end; (end = got.find('\xff', start)) != std::string::npos;
       start = end + 1) {
    texts.push_back(got.substr(start, end - start));
  }
  return texts;
}

TEST(JsonString, ADecoderReadsBackTheText) {
  if (python_reads({"\"x\""}).size() != 1) GTEST_SKIP() << "python3 is not installed";
  // Every ASCII byte, UTF-8 of every length, and bytes of no UTF-8 character.
  std::string every;
  for (int byte = 0; byte < 0x80; ++byte) every += static_cast<char>(byte);
  every += "\xc2\x85\xc2\xa0\xe2\x95\x94\xf0\x9f\x98\x80";
  std::vector<std::string> strings = {json_string(every), json_string("a\xff\xc0"
                                                                      "b")};
  for (const Case& c : CASES) strings.push_back(json_string(c.bytes));
  const std::vector<std::string> texts = python_reads(strings);
  ASSERT_EQ(texts.size(), strings.size());
  EXPECT_EQ(texts[0], every);
  EXPECT_EQ(texts[1],
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
  for (std::size_t i = 0; i < CASES.size(); ++i) {
    // Valid UTF-8 comes back as it was; each other byte as U+FFFD.
    if (shown_text(CASES[i].bytes).find("\\x") == std::string::npos &&
        CASES[i].bytes.find_first_of("\a\b\t\n\v\f\r\x1b") == std::string::npos) {
      EXPECT_EQ(texts[i + 2], CASES[i].bytes);
    }
    for (const char byte : strings[i + 2]) {
      EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F) << strings[i + 2];
    }
  }
}

}  // namespace
