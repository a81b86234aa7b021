// The host's own words in --check's advice: the commands that mend a file or a folder, paths
// as the host writes them, and a path as one word of the host's shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class HostAdvice : std::uint8_t {
  make_readable,         // a file the run may not read
  make_writable,         // a file the run may not write
  make_folder_writable,  // a folder in which the run may not create a file
  make_searchable,       // a folder the run may not look into
  make_folder,           // a folder that is missing
  convert_line_ends,     // a file of LF line ends, to CR LF
  convert_from_utf16,    // UTF-16 text, to code page 437 (no path)
  convert_from_utf8,     // UTF-8 text, to code page 437
  map_drive,             // running --check with a drive letter (the word) mapped to a folder
  unknown_folder,        // a folder to show where none is known (no word)
  superuser,             // who may do anything: "root"
};

// The command or words of advice, with word (a path already quoted as one word of the host's
// shell, or a drive letter) in its place.
std::string host_advice(HostAdvice advice, const std::string& word);
// The separator of the host's paths.
char host_path_separator();
// A path as one word of the host's shell where that shell is no POSIX one; false where the
// POSIX rules of quoting hold.
bool host_shell_word(std::string_view path, std::string* word);
// The name of the manual, as the host's users look for it: "bex60(1)".
std::string host_manual_page(const char* program_name);
