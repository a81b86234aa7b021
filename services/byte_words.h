// Eight bytes to a word, the first byte lowest whatever the byte order, with exact tests of all
// eight at once; and the one place that decides which wide instructions the line cut and the
// listing scan may use.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// SSE2 where the compiler may use it, and AVX2 besides on x86-64 (taken only where the processor
// has it, at run time). Every other processor takes the word forms below, which a build with
// BEX_NO_WIDE_PATHS (CMake's BEX_WIDE_PATHS=OFF) takes here too, so that they are tested here.
#if defined(__SSE2__) && !defined(BEX_NO_WIDE_PATHS)
#define BEX_SSE2 1
#include <emmintrin.h>
#else
#define BEX_SSE2 0
#endif
#if defined(__x86_64__) && BEX_SSE2
#define BEX_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define BEX_AVX2 0
#endif

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a word's bytes are laid out in one of the two orders");

constexpr std::uint64_t EVERY_BYTE = 0x0101'0101'0101'0101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080'8080'8080'8080ULL;

// The eight bytes from p: byte k in bits 8k to 8k + 7.
inline std::uint64_t word_of_bytes(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
// The four bytes from p, likewise.
inline std::uint32_t word_of_four(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// The high bit of each byte that is at most top (below 0x80). Exact for every byte: below 0x80
// no sum carries into the next byte, and a byte from 0x80 on keeps its high bit through the or.
constexpr std::uint64_t bytes_at_most(std::uint64_t word, unsigned char top) {
  return ~(((word & ~HIGH_BITS) + EVERY_BYTE * (0x7Fu - top)) | word) & HIGH_BITS;
}
// The high bit of each byte equal to byte.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
  return bytes_at_most(word ^ (EVERY_BYTE * byte), 0);
}
// The high bits of the eight bytes gathered into the low eight bits, byte k's into bit k.
constexpr unsigned high_bits_gathered(std::uint64_t high) {
  return static_cast<unsigned>(((high >> 7) * 0x0102'0408'1020'4080ULL) >> 56);
}
