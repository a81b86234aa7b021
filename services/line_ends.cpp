// Line ends in bytes in memory: masks of the bytes at most 0x1A, 64 bytes to a word, found a
// block at a time by the widest variant the processor has, and lines cut along their set bits.

#include "services/line_ends.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;
constexpr char NUL = 0x00;
constexpr char END_MARK = 0x1A;
constexpr unsigned char LOW_TOP = 0x1A;  // every byte that needs a decision lies at or below it

// Words of masks found in one go: small, so a batch that fills up early wastes little.
constexpr std::size_t BLOCK_WORDS = 8;

#if defined(__x86_64__)
[[gnu::target("xsave")]] bool wide_registers_saved() {
  constexpr unsigned SSE_AND_AVX_STATE = 0x6;
  return (_xgetbv(0) & SSE_AND_AVX_STATE) == SSE_AND_AVX_STATE;
}
#endif

// Asked of the processor only when the first lines are cut, so a run that cuts none pays
// nothing for it.
bool wide_available() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || !wide_registers_saved()) {
    return false;
  }
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
#else
  return false;
#endif
}

LineEndVariant best_variant() {
  if (wide_available()) return LineEndVariant::wide;
#if defined(__SSE2__)
  return LineEndVariant::narrow;
#else
  return LineEndVariant::scalar;
#endif
}

LineEndVariant variant = LineEndVariant::scalar;
bool variant_chosen = false;

void choose_variant() {
  if (variant_chosen) return;
  variant = best_variant();
  variant_chosen = true;
}

// Bit i set when byte i of the count (at most 64) at p is at most 0x1A.
std::uint64_t scalar_mask(const char* p, std::size_t count) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bits |= std::uint64_t{static_cast<unsigned char>(p[i]) <= LOW_TOP} << i;
  }
  return bits;
}

#if defined(__SSE2__)
inline std::uint64_t narrow_mask(const char* p) {
  const __m128i top = _mm_set1_epi8(LOW_TOP);
  std::uint64_t bits = 0;
  for (std::ptrdiff_t k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto found = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, top), bytes)));
    bits |= std::uint64_t{found} << (16 * k);
  }
  return bits;
}
#endif

#if defined(__x86_64__)
[[gnu::target("avx2")]] void wide_masks(const char* p, std::size_t words, std::uint64_t* masks) {
  const __m256i top = _mm256_set1_epi8(LOW_TOP);
  for (std::size_t w = 0; w < words; ++w, p += 64) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(first, top), first)));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(second, top), second)));
    masks[w] = low | (std::uint64_t{high} << 32);
  }
  // The code after this runs on 128-bit registers; clean upper halves spare it the switch.
  _mm256_zeroupper();
}
#endif

// The masks of words * 64 bytes from p.
void low_byte_masks(const char* p, std::size_t words, std::uint64_t* masks) {
  switch (variant) {
#if defined(__x86_64__)
    case LineEndVariant::wide:
      wide_masks(p, words, masks);
      return;
#endif
#if defined(__SSE2__)
    case LineEndVariant::narrow:
      for (std::size_t w = 0; w < words; ++w) masks[w] = narrow_mask(p + 64 * w);
      return;
#endif
    default:
      for (std::size_t w = 0; w < words; ++w) masks[w] = scalar_mask(p + 64 * w, 64);
      return;
  }
}

}  // namespace

bool line_end_variant_available(LineEndVariant which) {
#if defined(__SSE2__)
  constexpr bool NARROW = true;
#else
  constexpr bool NARROW = false;
#endif
  if (which == LineEndVariant::wide) return wide_available();
  return which == LineEndVariant::scalar || NARROW;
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
  const char* start = from;  // of the line being cut
  std::size_t count = 0;
  std::uint64_t masks[BLOCK_WORDS];
  // The last byte is not marked: after a CR there, whether a LF follows is not known yet.
  const char* marked_end = from == to ? to : to - 1;
  for (const char* block = from; count < room && block < marked_end;) {
    const auto left = static_cast<std::size_t>(marked_end - block);
    std::size_t words = std::min(left / 64, BLOCK_WORDS);
    std::size_t size = 64 * words;
    if (words == 0) {
      masks[0] = scalar_mask(block, left);
      words = 1;
      size = left;
    } else {
      low_byte_masks(block, words, masks);
    }
    for (std::size_t w = 0; w < words; ++w) {
      const char* base = block + 64 * w;
      std::uint64_t bits = masks[w];
      // The word's first byte is a LF taken with a CR that ended the word before.
      if (start > base) bits &= bits - 1;
      for (; bits != 0; bits &= bits - 1) {
        const char* mark = base + std::countr_zero(bits);
        const char byte = *mark;
        if (byte == CR) {
          lines[count++] = std::string_view(start, static_cast<std::size_t>(mark - start));
          const bool line_feed = mark[1] == LF;
          start = mark + 1 + line_feed;
          // The LF's own mark goes with the CR's (in the next word, by the test above).
          bits &= ~(std::uint64_t{line_feed} << 1 << (mark - base));
          if (count == room) goto done;
        } else if (byte == LF || byte == NUL || byte == END_MARK) {
          goto done;
        }
        // Any other control byte is part of the line.
      }
    }
    block += size;
  }
done:
  *rest = start;
  return count;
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
#if defined(__SSE2__)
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
#endif
  for (; p < to; ++p) {
    const char byte = *p;
    if (byte == NUL || byte == LF || byte == CR || (end_mark && byte == END_MARK)) return p;
  }
  return to;
}

const char* skip_nuls(const char* from, const char* to) {
  const char* p = from;
#if defined(__SSE2__)
  for (; to - p >= 64; p += 64) {
    __m128i any = _mm_setzero_si128();
    for (std::ptrdiff_t k = 0; k < 4; ++k) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) break;
  }
#else
  for (; to - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word != 0) break;
  }
#endif
  while (p < to && *p == NUL) ++p;
  return p;
}
