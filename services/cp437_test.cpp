// The code page 437 table: one glyph for every byte, none of them a terminal control, and text
// turned into UTF-8 a glyph for each byte.

#include "services/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string glyph_of(int byte) {
  const char c = static_cast<char>(byte);
  return cp437_as_utf8(std::string_view(&c, 1));
}

// The code points of a UTF-8 text; a malformed sequence gives 0xFFFFFFFF.
std::vector<unsigned> code_points(const std::string& utf8) {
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

TEST(Cp437, GlyphTableCoversEveryByteWithoutTerminalControls) {
  std::string low;
  for (int byte = 0x01; byte <= 0x1F; ++byte) low += glyph_of(byte);
  EXPECT_EQ(low, "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(glyph_of(0x00), " ");
  EXPECT_EQ(glyph_of(0x7F), "⌂");

  std::vector<unsigned> seen;
  for (int byte = 0; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::vector<unsigned> points = code_points(glyph_of(byte));
    ASSERT_EQ(points.size(), 1u);
    const unsigned point = points[0];
    EXPECT_EQ(point, GLYPH_TABLE[byte]);
    EXPECT_GE(point, 0x20u);
    EXPECT_FALSE(point >= 0x7F && point <= 0x9F);
    if (byte >= 0x21 && byte <= 0x7E) {
      EXPECT_EQ(point, static_cast<unsigned>(byte));
    }
    if (byte != 0x00) {
      for (unsigned earlier : seen) EXPECT_NE(earlier, point);
      seen.push_back(point);
    }
  }
}

TEST(Cp437, TextIsTheGlyphOfEachByteInOrder) {
  std::string high;
  for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
  const struct Case {
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"", ""},
      {"DIR1.HED", "DIR1.HED"},
      // A NUL is a blank, ESC and the other controls their glyphs, never a sequence.
      {"A\0\x1b]0;\x07"s, "A ←]0;•"},
      {"\xC9\xCD\xBB\r\n", "╔═╗♪◙"},
      {high,
       "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
       "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.utf8);
    EXPECT_EQ(cp437_as_utf8(test.bytes), test.utf8);
  }
}

}  // namespace
