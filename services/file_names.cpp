// The canonical full name of a file: drive and current directory put in front, letters
// upper-cased, "." and ".." resolved, and every component held to the 8-character base.

#include "services/file_names.h"

#include <array>
#include <cstring>

#include "services/failure.h"

namespace {

enum class PartKind { empty, dot, dot_dot, name };

// The component being taken in: what it is so far and how much of its base is used.
struct Part {
  PartKind kind = PartKind::empty;
  int base_length = 0;
  bool has_extension = false;
  bool dot_put_in = false;  // the extension began at a dot inserted after 8 base characters
};

// The full name as it grows; starts holds the index where each ended or current component
// begins, so a ".." can cut back to the one before it. Empty until the root separator of
// an absolute name has been taken.
// Every start follows a separator of the full name, which holds at most NAME_MAX_LENGTH bytes,
// so the table is fixed and taking a name needs no memory beyond the name itself.
struct ComponentStarts {
  std::array<std::size_t, NAME_MAX_LENGTH + 1> at{};
  std::size_t count = 0;
  bool empty() const { return count == 0; }
  std::size_t size() const { return count; }
  std::size_t back() const { return at[count - 1]; }
  std::size_t operator[](std::size_t i) const { return at[i]; }
  void push_back(std::size_t start) { at[count++] = start; }
  void pop_back() { --count; }
};

struct NameBuild {
  Text full;
  ComponentStarts starts;
  Part part;
  bool pattern = false;
  std::size_t first_pattern = 0;
  std::size_t limit = NAME_MAX_LENGTH;
  std::size_t at = 0;  // the index in the name of the character being taken
  NameRefusal* refusal = nullptr;
};

constexpr std::size_t ROOT_END = 3;  // just after "X:\"

[[noreturn]] void bad_name(const NameBuild& build, NameRule rule) {
  if (build.refusal != nullptr) *build.refusal = NameRefusal{rule, build.at};
  raise_failure(Failure::bad_file_name, SITE_FILE_NAME);
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_name_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7E) return false;
  return std::strchr("\"+,:;<=>[]|", c) == nullptr;
}

void append(NameBuild& build, char c) {
  build.full.push_back(c);
  if (build.full.size() > build.limit) bad_name(build, NameRule::too_long);
}

void end_component(NameBuild& build) {
  // Only the root separator of an absolute name comes before any component; it opens the first.
  const bool after_root = !build.starts.empty();
  if (after_root && build.part.kind == PartKind::dot) {
    build.full.resize(build.starts.back());
  } else if (after_root && build.part.kind == PartKind::dot_dot) {
    if (build.starts.size() < 2) bad_name(build, NameRule::above_root);
    build.starts.pop_back();
    build.full.resize(build.starts.back());
  } else {
    build.starts.push_back(build.full.size());
  }
  build.part = Part{};
}

void take_dot(NameBuild& build) {
  Part& part = build.part;
  switch (part.kind) {
    case PartKind::empty:
      part.kind = PartKind::dot;
      break;
    case PartKind::dot:
      part.kind = PartKind::dot_dot;
      break;
    case PartKind::dot_dot:
      bad_name(build, NameRule::leading_dots);
    case PartKind::name:
      if (part.has_extension) {
        bad_name(build, part.dot_put_in ? NameRule::long_base : NameRule::second_dot);
      }
      part.has_extension = true;
      break;
  }
  append(build, '.');
}

void take_character(NameBuild& build, char c) {
  if (!is_name_character(c)) bad_name(build, NameRule::character);
  Part& part = build.part;
  if (part.kind == PartKind::dot_dot) bad_name(build, NameRule::leading_dots);
  if ((c == '*' || c == '?') && !build.pattern) {
    build.pattern = true;
    build.first_pattern = build.at;
  }
  if (part.kind == PartKind::dot) {
    // ".X": an empty base with the extension X.
    part.kind = PartKind::name;
    part.has_extension = true;
  } else if (part.kind == PartKind::empty) {
    part.kind = PartKind::name;
  }
  if (!part.has_extension) {
    if (part.base_length == 8) {
      append(build, '.');
      part.has_extension = true;
      part.dot_put_in = true;
    } else {
      ++part.base_length;
    }
  }
  append(build, c);
}

// A name ending in "." or ".." names a directory: it loses the separator in front as well,
// except the root's.
void end_name(NameBuild& build) {
  std::size_t cut = 0;
  if (build.part.kind == PartKind::dot) {
    cut = build.starts.back() - 1;
  } else if (build.part.kind == PartKind::dot_dot) {
    if (build.starts.size() < 2) bad_name(build, NameRule::above_root);
    cut = build.starts[build.starts.size() - 2] - 1;
  } else {
    return;
  }
  build.full.resize(cut < ROOT_END ? ROOT_END : cut);
}

}  // namespace

Text canonical_name(const Text& name, int channel, const DriveTable& drives,
                    std::size_t length_limit, NameRefusal* refusal) {
  if (name.empty()) raise_failure(Failure::bad_file_name_or_number, SITE_FILE_NAME);

  NameBuild build;
  build.limit = length_limit;
  build.refusal = refusal;
  std::size_t next = 0;
  char drive = drives.current_drive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upper_ascii(name[0]);
    next = 2;
  }
  build.full.push_back(drive);
  build.full.push_back(':');

  if (next == name.size() || !is_separator(name[next])) {
    const bool known = drive >= 'A' && drive <= 'Z' && drives.present[drive - 'A'];
    if (!known) raise_failure(Failure::device_unavailable, SITE_FILE_NAME);
    build.full.push_back('\\');
    build.full += drives.current_directory[drive - 'A'];
    if (build.full.back() != '\\') build.full.push_back('\\');
    if (build.full.size() > build.limit) bad_name(build, NameRule::too_long);
    for (std::size_t i = ROOT_END - 1; i < build.full.size(); ++i) {
      if (is_separator(build.full[i])) build.starts.push_back(i + 1);
    }
  }

  for (; next < name.size(); ++next) {
    build.at = next;
    const char c = upper_ascii(name[next]);
    if (is_separator(c)) {
      append(build, c);
      end_component(build);
    } else if (c == '.') {
      take_dot(build);
    } else {
      take_character(build, c);
    }
  }
  build.at = name.size();
  end_name(build);

  if (build.pattern) {
    build.at = build.first_pattern;
    bad_name(build, NameRule::pattern);
  }
  if (channel < 1 || channel > 255) raise_failure(Failure::bad_file_name_or_number, SITE_FILE_NAME);
  return build.full;
}
