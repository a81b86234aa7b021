// --check's words on Windows: a path as one word of an interactive cmd line, which cmd leaves
// without a variable's value and a program's argument parser reads back as the path.

#include "platform/host_advice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// What cmd does with a typed line, as far as a word needs: %NAME% of a variable that is set
// becomes its value (an unset one stays, and the scan goes on after its first "%"); then a
// caret outside double quotes is dropped and keeps the character after it.
std::string cmd_line(const std::string& line, const std::map<std::string, std::string>& set) {
  std::string expanded;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t end = line[i] == '%' ? line.find('%', i + 1) : std::string::npos;
    const auto value =
        end == std::string::npos ? set.end() : set.find(line.substr(i + 1, end - i - 1));
    if (value != set.end()) {
      expanded += value->second;
      i = end;
    } else {
      expanded += line[i];
    }
  }
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    if (expanded[i] == '"') quoted = !quoted;
    if (expanded[i] == '^' && !quoted && i + 1 < expanded.size()) ++i;
    out += expanded[i];
  }
  return out;
}

// A program's parser of its command line: the arguments, split at blanks outside quotes; 2n
// backslashes before a quote are n and the quote opens or closes, 2n+1 are n and a quote.
std::vector<std::string> arguments(const std::string& line) {
  std::vector<std::string> out;
  std::string argument;
  bool quoted = false;
  bool started = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::size_t backslashes = 0;
    while (i < line.size() && line[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i < line.size() && line[i] == '"') {
      argument.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        argument += '"';
      } else {
        quoted = !quoted;
      }
      started = true;
      continue;
    }
    argument.append(backslashes, '\\');
    if (i == line.size()) break;
    if ((line[i] == ' ' || line[i] == '\t') && !quoted) {
      if (started || !argument.empty()) out.push_back(argument);
      argument.clear();
      started = false;
      continue;
    }
    argument += line[i];
    started = true;
  }
  if (started || !argument.empty()) out.push_back(argument);
  return out;
}

TEST(HostShellWord, CmdPutsNoVariableInAndTheProgramReadsThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"DIR1.HED", "DIR1.HED"},
      {"C:\\BBS\\FILES\\DIR1", "C:\\BBS\\FILES\\DIR1"},
      {"MY FILES\\DIR1", "\"MY FILES\\DIR1\""},
      {"A&B\\DIR1", "\"A&B\\DIR1\""},
      {"C:\\MY DIR\\", "\"C:\\MY DIR\\\\\""},
      {"", "\"\""},
      {"100%OS%\\DIR1.HED", "100%^OS%\\DIR1.HED"},
      {"MY 100%OS%\\X", "\"MY 100%\"^O\"S%\\X\""},
      {"50% OFF", "\"50% OFF\""},
      {"%%", "%%"},
      {"a% b%c", "\"a% \"^b\"%c\""},
      {"MY %\\%", "\"MY %\"^\\\\\"%\""},
      {"%PATH%%OS%", "%^PATH%%^OS%"},
  };
  const std::map<std::string, std::string> set = {
      {"OS", "Windows_NT"}, {"PATH", "C:\\W"}, {" b", "!"}, {"\\", "!"}, {"PATH%", "!"}};
  for (const auto& [path, word] : cases) {
    std::string got;
    ASSERT_TRUE(host_shell_word(path, &got));
    EXPECT_EQ(got, word) << path;
    EXPECT_EQ(arguments("x " + cmd_line(got, set) + " y"),
              (std::vector<std::string>{"x", path, "y"}))
        << path << " as " << got;
  }
}

}  // namespace
