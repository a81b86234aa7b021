// The line cut: piece by piece over bytes that come a span at a time, and many lines in one
// pass over bytes already in memory. The wider variants are held against a byte-by-byte
// reference by the unit tests.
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

// The line rules over bytes that come a span at a time (the run's reads that do not cut in
// memory, and --check's blocks): each call takes the next piece of a span and says what it is.
// The end mark (0x1A) ends the data of a file, a NUL is dropped, a CR ends the line unless it
// follows LFs directly, and a LF, like such a CR, stays in the line; the byte after a CR that
// ends a line goes with it when it is a LF. Every other byte stays in the line as it is.
//
// What an empty line shows: a line with bytes never begins with a CR or a NUL (at a line's start
// a CR ends it and a NUL is dropped), so the first byte of an empty line, where a reader looks at
// it, is the CR cut_lines leaves it pointing at or the NUL that ends a text. The scan's first-byte
// table relies on this.
enum class LinePiece : std::uint8_t {
  text,       // bytes that stay in the line: no LF among them
  line_feed,  // one LF, which stays in the line
  nuls,       // dropped
  line_end,   // the CR that ends the line
  end_feed,   // the LF after that CR, which goes with it
  end_alone,  // no LF after that CR: nothing is taken, the line is over all the same
  ends_data,  // the end mark, not taken: the data of the file ends before it
};
struct LineCut {
  bool after_line_feeds = false;  // a CR here stays in the line
  bool after_line_end = false;    // a CR ended a line: a LF here goes with it
};
// The next piece of [from, to), which holds a byte at least; *end is where it ends. end_mark
// false (a device) makes 0x1A a byte of the line like any other.
LinePiece cut_piece(LineCut& cut, const char* from, const char* to, bool end_mark,
                    const char** end);
// Whether the byte ends the data of a file: a reader that looks ahead stops before it.
constexpr bool ends_data(char byte) {
  return byte == 0x1A;
}
// Whether [from, to) holds no byte but end marks, CRs and LFs: no data lies after an end mark.
bool only_line_ends(const char* from, const char* to);

// The first byte in [from, to) that is NUL, LF, CR, or (when end_mark) 0x1A; to if none.
const char* find_special(const char* from, const char* to, bool end_mark);
// The first byte in [from, to) that is not NUL; to if none.
const char* skip_nuls(const char* from, const char* to);
