// The canonical full name of a file: drive, current directory, upper case, dots, the 8-character
// base rule. Bytes in, bytes or a failure out; no I/O, so tests and fuzzers call it directly.
#pragma once

#include <array>
#include <cstdint>

#include "services/value_conversions.h"

// What the operating system reports of its drives: which exist, which is current, and each
// one's current directory ("\"-separated, without its leading "\"; empty at the root).
struct DriveTable {
  char current_drive = 'C';
  std::array<bool, 26> present{};
  std::array<Text, 26> current_directory{};
};

constexpr std::size_t NAME_MAX_LENGTH = 128;

// Which rule of the name a "Bad file name" broke, and the index in the name where it was met.
enum class NameRule : std::uint8_t {
  none,
  character,     // a byte outside 0x20 to 0x7E, a double quote or one of +,:;<=>[]|
  pattern,       // "*" or "?"
  leading_dots,  // a third dot, or a character after "..", at the start of a part
  second_dot,    // a second extension dot in a part
  long_base,     // a dot after a base of more than 8 characters, which had one put in
  above_root,    // ".." at the root
  too_long,      // the full name passed its length limit
};
struct NameRefusal {
  NameRule rule = NameRule::none;
  std::size_t at = 0;
};

// The full name under which a file is opened on channel, or a raised failure:
// "Bad file name or number", "Bad file name" or "Device unavailable". A limit other than 128
// tells a name that is only too long from one that breaks the other rules; refusal, when
// given, is told which rule a "Bad file name" broke.
Text canonical_name(const Text& name, int channel, const DriveTable& drives,
                    std::size_t length_limit = NAME_MAX_LENGTH, NameRefusal* refusal = nullptr);
