// Line ends in bytes in memory: masks of the bytes at most 0x1A and of the CRs, 64 bytes to a
// word, found by the widest variant the processor has, and lines cut along their set bits.

#include "services/line_ends.h"

#include <bit>

#include "services/byte_words.h"

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char NUL = 0x00;
constexpr char END_MARK = 0x1A;
constexpr unsigned char LOW_TOP = 0x1A;  // every byte that needs a decision lies at or below it

#if BEX_AVX2
[[gnu::target("xsave")]] bool wide_registers_saved() {
  constexpr unsigned SSE_AND_AVX_STATE = 0x6;
  return (_xgetbv(0) & SSE_AND_AVX_STATE) == SSE_AND_AVX_STATE;
}
#endif

// Asked of the processor only when the first lines are cut, so a run that cuts none pays
// nothing for it.
bool wide_available() {
#if BEX_AVX2
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || !wide_registers_saved()) {
    return false;
  }
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0 && (b & bit_BMI) != 0;
#else
  return false;
#endif
}

LineEndVariant best_variant() {
  if (wide_available()) return LineEndVariant::wide;
#if BEX_SSE2
  return LineEndVariant::narrow;
#else
  return LineEndVariant::word;
#endif
}

LineEndVariant variant = LineEndVariant::scalar;
bool variant_chosen = false;

void choose_variant() {
  if (variant_chosen) return;
  variant = best_variant();
  variant_chosen = true;
}

// Of a word of 64 bytes: a bit for each byte at most 0x1A, and one for each CR.
struct WordMarks {
  std::uint64_t low = 0;
  std::uint64_t returns = 0;
};

// Bit i set when byte i of the count (at most 64) at p is at most 0x1A.
std::uint64_t scalar_mask(const char* p, std::size_t count) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bits |= std::uint64_t{static_cast<unsigned char>(p[i]) <= LOW_TOP} << i;
  }
  return bits;
}

WordMarks scalar_marks(const char* p) {
  WordMarks marks;
  marks.low = scalar_mask(p, 64);
  for (std::size_t i = 0; i < 64; ++i) marks.returns |= std::uint64_t{p[i] == CR} << i;
  return marks;
}

// Eight bytes to a word, on any processor.
inline WordMarks word_marks(const char* p) {
  WordMarks marks;
  for (std::size_t k = 0; k < 8; ++k) {
    const std::uint64_t word = word_of_bytes(p + 8 * k);
    marks.low |= std::uint64_t{high_bits_gathered(bytes_at_most(word, LOW_TOP))} << (8 * k);
    marks.returns |= std::uint64_t{high_bits_gathered(bytes_equal(word, CR))} << (8 * k);
  }
  return marks;
}

#if BEX_SSE2
inline WordMarks narrow_marks(const char* p) {
  const __m128i top = _mm_set1_epi8(LOW_TOP);
  const __m128i cr = _mm_set1_epi8(CR);
  WordMarks marks;
  for (std::ptrdiff_t k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto low = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, top), bytes)));
    const auto returns = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
    marks.low |= std::uint64_t{low} << (16 * k);
    marks.returns |= std::uint64_t{returns} << (16 * k);
  }
  return marks;
}
#endif

#if BEX_AVX2
[[gnu::target("avx2,bmi")]] inline std::uint64_t wide_bits(__m256i first, __m256i second) {
  const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(first));
  const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(second));
  return low | (std::uint64_t{high} << 32);
}

// Its bytes at most 0x1A, exactly.
[[gnu::target("avx2,bmi")]] inline std::uint64_t wide_low(const char* p) {
  const __m256i top = _mm256_set1_epi8(LOW_TOP);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return wide_bits(_mm256_cmpeq_epi8(_mm256_min_epu8(first, top), first),
                   _mm256_cmpeq_epi8(_mm256_min_epu8(second, top), second));
}

// With low taken roughly, by one signed comparison: the bytes at most 0x1A and those from 0x80
// on. A word with marks beside its CRs is marked again exactly.
[[gnu::target("avx2,bmi")]] inline WordMarks wide_marks(const char* p) {
  __m256i above_top = _mm256_set1_epi8(LOW_TOP + 1);
  // Kept from the compiler, which would make the comparison a minimum and an equality.
  asm("" : "+x"(above_top));
  const __m256i cr = _mm256_set1_epi8(CR);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  WordMarks marks;
  marks.low = wide_bits(_mm256_cmpgt_epi8(above_top, first), _mm256_cmpgt_epi8(above_top, second));
  marks.returns = wide_bits(_mm256_cmpeq_epi8(first, cr), _mm256_cmpeq_epi8(second, cr));
  return marks;
}
#endif

// The position of the lowest set bit, as a full-width index.
[[gnu::always_inline]] inline std::size_t lowest_bit(std::uint64_t bits) {
  return static_cast<std::size_t>(static_cast<unsigned>(std::countr_zero(bits)));
}

// The lines that end in a word whose bytes at most 0x1A are all CRs or bytes right after one:
// along its CRs alone. False where the cut ends there, at a NUL or an end mark right after a CR
// or with room full; room is looked at per line only where a word could fill it.
template <bool ROOM_TESTED>
[[gnu::always_inline]] inline bool cut_plain_word(const char* base, std::uint64_t returns,
                                                  std::string_view** line, std::string_view* full,
                                                  const char** start) {
  std::string_view* out = *line;
  const char* from = *start;
  bool going = true;
  for (; returns != 0; returns &= returns - 1) {
    const char* mark = base + lowest_bit(returns);
    *out++ = std::string_view(from, static_cast<std::size_t>(mark - from));
    const char next = mark[1];
    from = mark + 2;
    if (next != LF) {
      from = mark + 1;
      if (next == NUL || next == END_MARK) {
        going = false;
        break;
      }
    }
    if (ROOM_TESTED && out == full) {
      going = false;
      break;
    }
  }
  *line = out;
  *start = from;
  return going;
}

// The lines that end in the 64 bytes (or fewer) from base, whose bytes at most 0x1A are the
// set bits; false where the cut ends there, at a byte that ends the data or with room full.
[[gnu::always_inline]] inline bool cut_word(const char* base, std::uint64_t bits,
                                            std::string_view** line, std::string_view* full,
                                            const char** start) {
  // The word's first byte is a LF taken with a CR that ended the word before.
  if (*start > base) bits &= bits - 1;
  while (bits != 0) {
    const char* mark = base + static_cast<std::size_t>(std::countr_zero(bits));
    bits &= bits - 1;
    const char byte = *mark;
    if (byte == CR) {
      *(*line)++ = std::string_view(*start, static_cast<std::size_t>(mark - *start));
      const char next = mark[1];
      const bool line_feed = next == LF;
      *start = mark + 1 + line_feed;
      // A LF's mark is the next one, where it lies in this word (in the next, by the test above).
      bits &= bits - line_feed;
      // A NUL or an end mark right after the CR ends the cut here: where it is the next word's
      // first byte, that word takes it for the byte after a CR and would let it through.
      if (*line == full || next == NUL || next == END_MARK) return false;
    } else if (byte == LF || byte == NUL || byte == END_MARK) {
      return false;
    }
    // Any other control byte is part of the line.
  }
  return true;
}

// The cut for one variant, its mask found word by word in the same loop.
template <LineEndVariant V>
[[gnu::always_inline]] inline std::size_t cut_in_words(const char* from, const char* to,
                                                       std::string_view* lines, std::size_t room,
                                                       const char** rest) {
  const char* start = from;  // of the line being cut
  std::string_view* line = lines;
  std::string_view* const full = lines + room;
  // Below it the room left holds a line for every byte of a word, and one more.
  std::string_view* const roomy_end = lines + (room > 64 ? room - 64 : 0);
  // The last byte is not marked: after a CR there, whether a LF follows is not known yet.
  const char* marked_end = from == to ? to : to - 1;
  const char* base = from;
  bool going = room != 0;
  if (going && marked_end - base >= 64) {
    const char* const last = marked_end - 64;  // the last word lies whole before marked_end
    std::uint64_t carried = 0;                 // a CR last in the word before, as bit 0
    for (;;) {
      WordMarks marks;
#if BEX_AVX2
      if constexpr (V == LineEndVariant::wide) marks = wide_marks(base);
#endif
#if BEX_SSE2
      if constexpr (V == LineEndVariant::narrow) marks = narrow_marks(base);
#endif
      if constexpr (V == LineEndVariant::word) marks = word_marks(base);
      if constexpr (V == LineEndVariant::scalar) marks = scalar_marks(base);
      // Most words hold no control byte but CRs and the bytes right after them: their lines
      // are cut along the CRs alone, the byte after each CR deciding the line's end.
      const std::uint64_t after_returns = (marks.returns << 1) | carried;
      carried = marks.returns >> 63;
      std::uint64_t others = marks.low & ~marks.returns & ~after_returns;
#if BEX_AVX2
      if constexpr (V == LineEndVariant::wide) {
        if (others != 0) {
          marks.low = wide_low(base);
          others = marks.low & ~marks.returns & ~after_returns;
        }
      }
#endif
      if (others != 0) {
        going = cut_word(base, marks.low, &line, full, &start);
      } else if (line < roomy_end) {
        going = cut_plain_word<false>(base, marks.returns, &line, full, &start);
      } else {
        going = cut_plain_word<true>(base, marks.returns, &line, full, &start);
      }
      if (!going) break;
      base += 64;
      if (base > last) break;
    }
  }
  if (going && base < marked_end) {
    // The bytes left, fewer than a word: marked from the word that ends where they end, where
    // the range holds one.
    const auto left = static_cast<std::size_t>(marked_end - base);
    std::uint64_t low = 0;
    if (base - from >= 64) {
      WordMarks marks;
#if BEX_AVX2
      if constexpr (V == LineEndVariant::wide) marks.low = wide_low(marked_end - 64);
#endif
#if BEX_SSE2
      if constexpr (V == LineEndVariant::narrow) marks = narrow_marks(marked_end - 64);
#endif
      if constexpr (V == LineEndVariant::word) marks = word_marks(marked_end - 64);
      if constexpr (V == LineEndVariant::scalar) marks = scalar_marks(marked_end - 64);
      low = marks.low >> (64 - left);
    } else {
      low = scalar_mask(base, left);
    }
    cut_word(base, low, &line, full, &start);
  }
  *rest = start;
  return static_cast<std::size_t>(line - lines);
}

#if BEX_AVX2
[[gnu::target("avx2,bmi")]] std::size_t cut_wide(const char* from, const char* to,
                                                 std::string_view* lines, std::size_t room,
                                                 const char** rest) {
  return cut_in_words<LineEndVariant::wide>(from, to, lines, room, rest);
}
#endif

}  // namespace

bool line_end_variant_available(LineEndVariant which) {
  if (which == LineEndVariant::wide) return wide_available();
  return which != LineEndVariant::narrow || BEX_SSE2;
}

void select_line_end_variant(LineEndVariant which) {
  if (!line_end_variant_available(which)) return;
  variant = which;
  variant_chosen = true;
}

LineEndVariant selected_line_end_variant() {
  choose_variant();
  return variant;
}

std::size_t cut_lines(const char* from, const char* to, std::string_view* lines, std::size_t room,
                      const char** rest) {
  choose_variant();
  switch (variant) {
#if BEX_AVX2
    case LineEndVariant::wide:
      return cut_wide(from, to, lines, room, rest);
#endif
#if BEX_SSE2
    case LineEndVariant::narrow:
      return cut_in_words<LineEndVariant::narrow>(from, to, lines, room, rest);
#endif
    case LineEndVariant::scalar:
      return cut_in_words<LineEndVariant::scalar>(from, to, lines, room, rest);
    default:
      return cut_in_words<LineEndVariant::word>(from, to, lines, room, rest);
  }
}

std::size_t cut_lines_reference(const char* from, const char* to, std::string_view* lines,
                                std::size_t room, const char** rest) {
  std::size_t count = 0;
  const char* start = from;
  for (const char* p = from; p < to && count < room; ++p) {
    const char byte = *p;
    if (byte == LF || byte == NUL || byte == END_MARK) break;
    if (byte != CR) continue;
    if (p + 1 == to) break;
    lines[count++] = std::string_view(start, static_cast<std::size_t>(p - start));
    if (p[1] == LF) ++p;
    start = p + 1;
  }
  *rest = start;
  return count;
}

const char* find_special(const char* from, const char* to, bool end_mark) {
  const char* p = from;
#if BEX_SSE2
  const __m128i fourth = _mm_set1_epi8(end_mark ? END_MARK : CR);
  for (; to - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(LF))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(CR)), _mm_cmpeq_epi8(bytes, fourth)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
      return p + std::countr_zero(mask);
    }
  }
#else
  const unsigned char fourth = end_mark ? END_MARK : CR;
  for (; to - p >= 8; p += 8) {
    const std::uint64_t word = word_of_bytes(p);
    const std::uint64_t hits = bytes_equal(word, NUL) | bytes_equal(word, LF) |
                               bytes_equal(word, CR) | bytes_equal(word, fourth);
    if (hits != 0) return p + std::countr_zero(hits) / 8;
  }
#endif
  for (; p < to; ++p) {
    const char byte = *p;
    if (byte == NUL || byte == LF || byte == CR || (end_mark && byte == END_MARK)) return p;
  }
  return to;
}

const char* skip_nuls(const char* from, const char* to) {
  const char* p = from;
#if BEX_SSE2
  for (; to - p >= 64; p += 64) {
    __m128i any = _mm_setzero_si128();
    for (std::ptrdiff_t k = 0; k < 4; ++k) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) break;
  }
#else
  for (; to - p >= 8; p += 8) {
    if (word_of_bytes(p) != 0) break;
  }
#endif
  while (p < to && *p == NUL) ++p;
  return p;
}

LinePiece cut_piece(LineCut& cut, const char* from, const char* to, bool end_mark,
                    const char** end) {
  if (cut.after_line_end) {
    cut.after_line_end = false;
    const bool taken = *from == LF;
    *end = from + (taken ? 1 : 0);
    return taken ? LinePiece::end_feed : LinePiece::end_alone;
  }
  const char* special = find_special(from, to, end_mark);
  if (special != from) {
    cut.after_line_feeds = false;
    *end = special;
    return LinePiece::text;
  }
  const char byte = *from;
  const bool after_line_feeds = cut.after_line_feeds;
  cut.after_line_feeds = byte == LF;
  *end = from + 1;
  switch (byte) {
    case END_MARK:
      *end = from;
      return LinePiece::ends_data;
    case NUL:
      // A run of them goes in one step: a file of nothing else is read at full speed.
      *end = skip_nuls(from + 1, to);
      return LinePiece::nuls;
    case LF:
      return LinePiece::line_feed;
    default:
      if (after_line_feeds) return LinePiece::text;  // a CR right after LFs stays in the line
      cut.after_line_end = true;
      return LinePiece::line_end;
  }
}

bool only_line_ends(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p) {
    if (*p != END_MARK && *p != CR && *p != LF) return false;
  }
  return true;
}
