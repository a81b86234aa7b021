// Fuzz target for canonical file names: any bytes in, and either a well-formed full name out
// or one of the three name failures. Byte 0 picks a drive set-up, byte 1 the channel.
//
// Not part of the normal build. With clang:
//   CXX=clang++ cmake -S . -B build-fuzz -DBUILD_TESTING=OFF -DBEX_BENCH=OFF \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//   cmake --build build-fuzz --target bex_core
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/file_names_fuzz.cpp \
//     build-fuzz/libbex_core.a -o file_names_fuzz
//   ./file_names_fuzz -max_len=200 corpus/

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

bool is_result_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte > 0x7E || (c >= 'a' && c <= 'z')) return false;
  return std::strchr("\"+,:;<=>[]|*?", c) == nullptr;
}

// A component of a result: never "." or "..", at most one dot, at most 8 before it.
void check_component(const Text& full, std::size_t begin, std::size_t end) {
  const Text part = full.substr(begin, end - begin);
  check(part != "." && part != "..");
  const std::size_t dot = part.find('.');
  check(dot == Text::npos || part.find('.', dot + 1) == Text::npos);
  check((dot == Text::npos ? part.size() : dot) <= 8);
}

void check_result(const Text& name, int channel, const DriveTable& drives, const Text& full) {
  check(channel >= 1 && channel <= 255);
  check(full.size() >= 3 && full.size() <= NAME_MAX_LENGTH);
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  char drive = has_drive ? name[0] : drives.current_drive;
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  check(full[0] == drive && full[1] == ':' && is_separator(full[2]));
  std::size_t begin = 3;
  for (std::size_t i = 3; i < full.size(); ++i) {
    if (is_separator(full[i])) {
      check_component(full, begin, i);
      begin = i + 1;
    } else {
      check(is_result_character(full[i]));
    }
  }
  check_component(full, begin, full.size());
  // A full name is its own canonical name.
  try {
    check(canonical_name(full, 1, drives) == full);
  } catch (const FailureSignal&) {
    check(false);
  }
}

void check_failure(const Text& name, int channel, const DriveTable& drives,
                   const FailureSignal& failure) {
  check(!failure.startup && failure.site == SITE_FILE_NAME);
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const std::size_t rest = has_drive ? 2 : 0;
  const bool relative = name.size() == rest || !is_separator(name[rest]);
  const char drive = has_drive ? name[0] : drives.current_drive;
  const int index = (drive >= 'a' && drive <= 'z') ? drive - 'a' : drive - 'A';
  const bool missing = index < 0 || index >= 26 || !drives.present[index];
  switch (failure.number) {
    case Failure::bad_file_name_or_number:
      check(name.empty() || channel < 1 || channel > 255);
      break;
    case Failure::device_unavailable:
      check(!name.empty() && relative && missing);
      break;
    case Failure::bad_file_name:
      check(!name.empty());
      break;
    default:
      check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const DriveTable drives = drives_of(data[0]);
  // Mostly valid channels; 0 and 255 + 1 now and then.
  const int channel = data[1] == 0xFF ? 256 : data[1];
  const Text name(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    const Text full = canonical_name(name, channel, drives);
    check_result(name, channel, drives, full);
  } catch (const FailureSignal& failure) {
    check_failure(name, channel, drives, failure);
  }
  return 0;
}
