// Code page 437: the glyph of each of the 256 bytes, and bytes of it as UTF-8, for the console,
// --check and --show.
#pragma once

#include <string>
#include <string_view>

// Unicode code points of the 256 glyphs; 0x00 shows as a blank.
extern const char16_t GLYPH_TABLE[256];

// Appends the UTF-8 form of a byte's glyph. Inline: the console draws every cell through it.
inline void append_glyph(std::string& out, unsigned char byte) {
  const unsigned code = GLYPH_TABLE[byte];
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Bytes of code page 437 as UTF-8, a glyph for each.
std::string cp437_as_utf8(std::string_view bytes);
