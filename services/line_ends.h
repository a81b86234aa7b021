// Line ends found in bytes already in memory: one pass over a window of bytes cuts many lines
// at once. The wider variants are held against a byte-by-byte reference by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How the bytes that may end or change a line are looked for: a byte at a time, 8 at a time in
// a word (on any processor, whatever its byte order and word size), 16 at a time (SSE2) or 32 at
// a time (AVX2, with BMI). The widest the processor has is taken at start.
enum class LineEndVariant : std::uint8_t { scalar, word, narrow, wide };

bool line_end_variant_available(LineEndVariant which);
// For the tests: every later call uses which, if it is available.
void select_line_end_variant(LineEndVariant which);
LineEndVariant selected_line_end_variant();

// Cuts the lines that lie whole in [from, to), from from on: each ends with a CR whose next
// byte lies in the range too, and holds no LF, NUL or end mark (0x1A) before it; a LF right
// after the CR goes with it. The views (without the line end) go to lines, at most room of
// them; *rest is where the first line not cut begins. Returns how many were cut.
std::size_t cut_lines(const char* from, const char* to, std::string_view* lines, std::size_t room,
                      const char** rest);
// The same, a byte at a time: the reference the variants are held against.
std::size_t cut_lines_reference(const char* from, const char* to, std::string_view* lines,
                                std::size_t room, const char** rest);

// What the line rules make of a byte that find_special stops at: the end mark (0x1A) ends the
// data of a file, a NUL is dropped, a CR ends the line unless it follows LFs directly, and a LF,
// like such a CR, stays in the line. Every other byte stays in the line as it is.
enum class LineByte : std::uint8_t { ends_data, dropped, kept, ends_line };
constexpr LineByte line_byte(char byte, bool after_line_feeds) {
  if (byte == 0x1A) return LineByte::ends_data;
  if (byte == 0x00) return LineByte::dropped;
  if (byte == 0x0D && !after_line_feeds) return LineByte::ends_line;
  return LineByte::kept;
}
// Whether the byte after byte follows LFs directly.
constexpr bool follows_line_feeds(char byte) {
  return byte == 0x0A;
}
// The byte after a CR that ends a line goes with it when it is a LF; any other stays unread.
constexpr bool taken_with_line_end(char byte) {
  return byte == 0x0A;
}

// The first byte in [from, to) that is NUL, LF, CR, or (when end_mark) 0x1A; to if none.
const char* find_special(const char* from, const char* to, bool end_mark);
// The first byte in [from, to) that is not NUL; to if none.
const char* skip_nuls(const char* from, const char* to);
