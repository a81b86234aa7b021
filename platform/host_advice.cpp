// The advice of --check in Linux's own commands, chmod, mkdir and unix2dos, for a POSIX shell.

#include "platform/host_advice.h"

// The word goes into the command as it comes, so the caller must have quoted it for the shell. The
// cases for UTF-16, an unknown folder and the superuser leave it out.
std::string host_advice(HostAdvice advice, const std::string& word) {
  switch (advice) {
    case HostAdvice::make_readable:
      return "chmod a+r " + word;
    case HostAdvice::make_writable:
    case HostAdvice::make_folder_writable:
      return "chmod u+w " + word;
    case HostAdvice::make_searchable:
      return "chmod a+x " + word;
    case HostAdvice::make_folder:
      return "mkdir -p " + word;
    case HostAdvice::convert_line_ends:
      return "unix2dos " + word + " (Debian package dos2unix)";
    case HostAdvice::convert_from_utf16:
      return "iconv -f UTF-16 -t CP437//TRANSLIT";
    case HostAdvice::convert_from_utf8:
      return "convert the file with iconv -f UTF-8 -t CP437//TRANSLIT " + word +
             " >BEX.NEW, then rename BEX.NEW (without //TRANSLIT iconv stops at the first "
             "character CP437 lacks)";
    case HostAdvice::map_drive:
      // The assignment stands before the command, so it holds for that one run: the word C gives
      // "BEX_DRIVE_C=/srv/bbs bex60 --check".
      return "BEX_DRIVE_" + word + "=/srv/bbs bex60 --check";
    case HostAdvice::unknown_folder:
      return "/the/folder/of/the/file";
    case HostAdvice::superuser:
      return "root";
  }
  // Only a value outside the enumerators comes here; without a default label the compiler can warn
  // of an enumerator added but not handled.
  return word;
}

char host_path_separator() {
  return '/';
}

// The word is left unset, so a caller that gets false must quote the path itself.
bool host_shell_word(std::string_view, std::string*) {
  return false;
}

std::string host_manual_page(const char* program_name) {
  return std::string(program_name) + "(1)";
}
