// Canonical file names against a model that works a component at a time: any bytes in, and
// the same full name or the same failure out; a full name is its own canonical name.
// Byte 0 picks a drive set-up, byte 1 the channel.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/failure.h"
#include "services/file_names.h"

namespace {

DriveTable drives_of(std::uint8_t choice) {
  DriveTable drives;
  drives.present['A' - 'A'] = true;
  drives.present['C' - 'A'] = true;
  drives.present['D' - 'A'] = true;
  switch (choice % 4) {
    case 0:
      drives.current_directory['C' - 'A'] = "WORK";
      break;
    case 1:
      break;
    case 2:
      drives.current_drive = 'D';
      drives.current_directory['C' - 'A'] = "WORK\\SUB";
      drives.current_directory['D' - 'A'] = "FILES\\LONGNAME.DIR";
      break;
    default:
      drives.current_drive = 'A';
      drives.current_directory['A' - 'A'] = "A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\M\\N\\O\\P";
      break;
  }
  return drives;
}

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// What the model gives: a full name, or the failure.
struct Outcome {
  bool failed = false;
  Failure number = Failure::bad_file_name;
  Text full;
};

enum class Kind { dot, dot_dot, name };

// One component as written (upper case, no separator): its kind and its text in the full
// name, or false for a bad one. Sets pattern for "*" and "?".
bool component(const Text& raw, Kind* kind, Text* text, bool* pattern) {
  if (raw == ".") {
    *kind = Kind::dot;
  } else if (raw == "..") {
    *kind = Kind::dot_dot;
  } else {
    *kind = Kind::name;
  }
  *text = raw;
  if (*kind != Kind::name) return true;
  if (raw.rfind("..", 0) == 0) return false;  // "..." and "..X"
  // ".X" is an empty base with an extension; otherwise the base ends at the first dot.
  const std::size_t dot = raw.find('.');
  if (dot != Text::npos && raw.find('.', dot + 1) != Text::npos) return false;
  for (char c : raw) {
    if (c == '.') continue;
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || std::strchr("\"+,:;<=>[]|", c) != nullptr) return false;
    if (c == '*' || c == '?') *pattern = true;
  }
  const std::size_t base = dot == Text::npos ? raw.size() : dot;
  if (base > 8) {
    if (dot != Text::npos) return false;  // the inserted dot and the written one
    text->insert(8, 1, '.');
  }
  return true;
}

Outcome model(const Text& name, int channel, const DriveTable& drives) {
  const Outcome bad{true, Failure::bad_file_name, {}};
  if (name.empty()) return {true, Failure::bad_file_name_or_number, {}};
  char drive = drives.current_drive;
  std::size_t at = 0;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upper(name[0]);
    at = 2;
  }
  // The full name is head + the ended components, each with the separator after it.
  Text head = Text(1, drive) + ":";
  std::vector<Text> ended;
  if (at == name.size() || !is_separator(name[at])) {
    const int index = drive - 'A';
    if (index < 0 || index >= 26 || !drives.present[static_cast<std::size_t>(index)]) {
      return {true, Failure::device_unavailable, {}};
    }
    head += '\\';
    const Text& directory = drives.current_directory[static_cast<std::size_t>(index)];
    Text prefix = head + directory;
    if (prefix.back() != '\\') prefix += '\\';
    if (prefix.size() > NAME_MAX_LENGTH) return bad;
    std::size_t from = 0;
    while (from < directory.size()) {
      std::size_t to = directory.find('\\', from);
      if (to == Text::npos) to = directory.size();
      ended.push_back(directory.substr(from, to - from) + "\\");
      from = to + 1;
    }
  } else {
    head += name[at++];
  }

  bool pattern = false;
  auto length_now = [&] {
    std::size_t length = head.size();
    for (const Text& part : ended) length += part.size();
    return length;
  };
  Text raw;
  for (std::size_t i = at;; ++i) {
    const bool last = i == name.size();
    if (!last && !is_separator(name[i])) {
      raw += upper(name[i]);
      continue;
    }
    Kind kind;
    Text text;
    if (!component(raw, &kind, &text, &pattern)) return bad;
    if (length_now() + text.size() + (last ? 0 : 1) > NAME_MAX_LENGTH) return bad;
    raw.clear();
    if (kind == Kind::dot_dot) {
      if (ended.empty()) return bad;
      ended.pop_back();
    }
    if (last) {
      // A last "." or ".." takes the separator before it along, but never the root's.
      if (kind == Kind::name) {
        ended.push_back(text);
      } else if (!ended.empty()) {
        ended.back().pop_back();
      }
      break;
    }
    if (kind == Kind::name) ended.push_back(text + name[i]);
  }
  if (pattern) return bad;
  if (channel < 1 || channel > 255) return {true, Failure::bad_file_name_or_number, {}};
  Outcome outcome;
  outcome.full = head;
  for (const Text& part : ended) outcome.full += part;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const DriveTable drives = drives_of(data[0]);
  // Mostly valid channels; 0 and 255 + 1 now and then.
  const int channel = data[1] == 0xFF ? 256 : data[1];
  const Text name(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome expected = model(name, channel, drives);
  try {
    const Text full = canonical_name(name, channel, drives);
    check(!expected.failed && full == expected.full);
    // A full name is its own canonical name.
    check(canonical_name(full, 1, drives) == full);
  } catch (const FailureSignal& failure) {
    check(expected.failed && !failure.startup && failure.site == SITE_FILE_NAME &&
          failure.number == expected.number);
  }
  return 0;
}
