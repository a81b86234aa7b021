// For the fuzz targets that read through channels: a drive of their own, and the line rules as
// a plain model.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host_files.h"
#include "services/text_files.h"

// Drive D: in a folder of its own, with the channels started, once a process, so that the
// working directory stays where libFuzzer left it; the folder is removed at the end.
inline const std::string& fuzz_drive_folder() {
  static struct Folder {
    std::string path;
    ~Folder() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
  } folder;
  if (folder.path.empty()) {
    char pattern[] = "/tmp/bex-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder.path = pattern;
    unsetenv("BEX_DRIVE_C");
    setenv("BEX_DRIVE_D", pattern, 1);
    if (!host_start_files()) std::abort();
    start_text_files();
  }
  return folder.path;
}

// The data ends at the first Ctrl-Z; CR ends a line and takes a LF right after it; LF stays,
// and so does a CR right after a run of LFs; NUL is dropped and ends such a run.
struct LineModel {
  std::string_view data;
  std::size_t at = 0;

  // The next line into line; false at the end of the data.
  bool next(std::string& line) {
    if (at == data.size()) return false;
    line.clear();
    bool after_line_feed = false;
    while (at < data.size()) {
      std::size_t special = at;
      while (special < data.size() && data[special] != '\r' && data[special] != '\n' &&
             data[special] != '\0') {
        ++special;
      }
      if (special > at) after_line_feed = false;
      line.append(data.substr(at, special - at));
      at = special;
      if (at == data.size()) break;
      const char byte = data[at++];
      if (byte == '\r' && !after_line_feed) {
        if (at < data.size() && data[at] == '\n') ++at;
        break;
      }
      if (byte != '\0') line += byte;
      after_line_feed = byte == '\n';
    }
    return true;
  }
};
