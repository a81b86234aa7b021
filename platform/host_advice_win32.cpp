// The advice of --check in Windows' own commands, attrib, icacls, mkdir and unix2dos, for cmd.

#include "platform/host_advice.h"

#include <cstring>

std::string host_advice(HostAdvice advice, const std::string& word) {
  switch (advice) {
    case HostAdvice::make_readable:
      return "icacls " + word + " /grant %USERNAME%:R";
    case HostAdvice::make_writable:
      return "attrib -r " + word;
    case HostAdvice::make_folder_writable:
      return "icacls " + word + " /grant %USERNAME%:M";
    case HostAdvice::make_searchable:
      return "icacls " + word + " /grant %USERNAME%:RX";
    case HostAdvice::make_folder:
      return "mkdir " + word;
    case HostAdvice::convert_line_ends:
      return "unix2dos " + word + " (of the dos2unix tools for Windows)";
    // Windows has no converter of its own; an editor saves in code page 437 ("OEM 437").
    case HostAdvice::convert_from_utf16:
      return "an editor's Save As in the encoding OEM 437";
    case HostAdvice::convert_from_utf8:
      return "save " + word + " as CP437 text (an editor's Save As in the encoding OEM 437)";
    case HostAdvice::map_drive:
      return "set BEX_DRIVE_" + word + "=D:\\BBS, then bex60 --check";
    case HostAdvice::unknown_folder:
      return "C:\\the\\folder\\of\\the\\file";
    case HostAdvice::superuser:
      return "the Administrators";
  }
  return word;
}

char host_path_separator() {
  return '\\';
}

// A word for an interactive cmd line, as a program's argument parser reads it back. cmd
// takes a word in double quotes, which no Windows name holds, where a character would otherwise
// end it or stand for something; a backslash before a quote is doubled, as the parser halves
// it. Inside quotes cmd still puts a variable's value for %NAME%, and only a caret outside
// quotes, which cmd drops, keeps NAME from being one: so between two "%" the first character
// that is no blank stands outside the quotes after a caret ("100%"^O"S%\DIR1.HED"). (A batch
// file would write %% instead; these commands are to be typed or pasted.)
bool host_shell_word(std::string_view path, std::string* word) {
  if (path.empty()) {
    *word = "\"\"";
    return true;
  }
  bool quoted = false;
  for (const char c : path) {
    if (std::strchr(" \t&|()<>^,;=!'`", c) != nullptr) quoted = true;
  }
  // The characters that break a %NAME% that cmd would replace.
  std::string escaped(path.size(), '\0');
  for (std::size_t i = path.find('%'); i != std::string_view::npos;) {
    const std::size_t next = path.find('%', i + 1);
    if (next == std::string_view::npos) break;
    const std::size_t first = path.find_first_not_of(" \t", i + 1);
    if (first < next) escaped[first] = '^';
    i = next;
  }
  std::string out;
  bool open = false;
  std::size_t backslashes = 0;
  const auto quote = [&] {
    out.append(backslashes, '\\');
    out += '"';
    open = !open;
    backslashes = 0;
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (escaped[i] == '^') {
      if (open) quote();
      out += '^';
    } else if (quoted && !open) {
      quote();
    }
    out += c;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  if (open) quote();
  *word = out;
  return true;
}

// One page, beside the programs in the zip, covers both.
std::string host_manual_page(const char*) {
  return "bex60.html";
}
