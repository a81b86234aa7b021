// The code points of a UTF-8 text, for tests that check what glyphs a byte became.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The code points of a UTF-8 text; a malformed sequence gives 0xFFFFFFFF.
inline std::vector<unsigned> code_points(const std::string& utf8) {
  const std::vector<unsigned> malformed = {0xFFFFFFFF};
  std::vector<unsigned> points;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = 0;
    if (lead >= 0xF0) {
      extra = 3;
    } else if (lead >= 0xE0) {
      extra = 2;
    } else if (lead >= 0xC0) {
      extra = 1;
    } else if (lead >= 0x80) {
      return malformed;
    }
    if (i + extra >= utf8.size()) return malformed;
    unsigned point = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return malformed;
      point = point << 6 | (next & 0x3Fu);
    }
    points.push_back(point);
    i += extra + 1;
  }
  return points;
}
