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

// cmd takes a word in double quotes, which no Windows name holds, where a character would
// otherwise end it or stand for something.
bool host_shell_word(std::string_view path, std::string* word) {
  bool plain = !path.empty();
  for (const char c : path) {
    if (std::strchr(" \t&|()<>^,;=%!'`", c) != nullptr) plain = false;
  }
  *word = plain ? std::string(path) : "\"" + std::string(path) + "\"";
  return true;
}

// One page, beside the programs in the zip, covers both.
std::string host_manual_page(const char*) {
  return "bex60.html";
}
