#include "services/byte_words.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// The bytes 1 to 8, or 9 to 12: the first byte lowest whatever the processor's byte order.
TEST(ByteWords, TheFirstByteIsTheLowest) {
  const char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(word_of_bytes(bytes), 0x0807'0605'0403'0201ULL);
  EXPECT_EQ(word_of_bytes(bytes + 4), 0x0C0B'0A09'0807'0605ULL);
  EXPECT_EQ(word_of_four(bytes), 0x0403'0201U);
  EXPECT_EQ(word_of_four(bytes + 8), 0x0C0B'0A09U);
}

// Every byte value at every place among neighbours of every kind: no test leaks into the next
// byte, and the gathered bits stand in the bytes' order.
TEST(ByteWords, EveryByteTestedOnItsOwn) {
  const unsigned char neighbours[] = {0x00, 0x1A, 0x1B, 0x7F, 0x80, 0xFF, 0x0D, 0x30};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 8; ++at) {
      for (const unsigned char other : neighbours) {
        char bytes[8];
        for (char& b : bytes) b = static_cast<char>(other);
        bytes[at] = static_cast<char>(byte);
        const std::uint64_t word = word_of_bytes(bytes);
        unsigned at_most = 0;
        unsigned equal = 0;
        for (std::size_t k = 0; k < 8; ++k) {
          const auto b = static_cast<unsigned char>(bytes[k]);
          at_most |= unsigned{b <= 0x1A} << k;
          equal |= unsigned{b == 0x0D} << k;
        }
        ASSERT_EQ(high_bits_gathered(bytes_at_most(word, 0x1A)), at_most)
            << "byte " << byte << " at " << at << " among " << unsigned{other};
        ASSERT_EQ(high_bits_gathered(bytes_equal(word, 0x0D)), equal)
            << "byte " << byte << " at " << at << " among " << unsigned{other};
      }
    }
  }
}

}  // namespace
