// Bit counts agree with a count bit by bit, one word at a time and over
// arrays of every length around the loops' steps, whichever way the
// processor lets them be counted.
#include "engine/util/bit_count.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace engine {
namespace {

std::uint64_t bit_by_bit(std::uint64_t w) {
  std::uint64_t n = 0;
  for (int i = 0; i < 64; ++i) n += (w >> i) & 1;
  return n;
}

TEST(BitCount, CountsAsBitByBit) {
  std::vector<std::uint64_t> words = {0, ~0ull, 1, 1ull << 63, 0x5555555555555555ull, 0xaaaaaaaaaaaaaaaaull,
                                      0x8000000000000001ull, 0x00ff00ff00ff00ffull};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 1000; ++i) words.push_back(rng() & rng());  // sparse as well as dense
  std::uint64_t total = 0;
  for (std::size_t n = 0; n <= words.size(); ++n) {
    if (n > 0) {
      EXPECT_EQ(count_bits(words[n - 1]), bit_by_bit(words[n - 1])) << words[n - 1];
      total += bit_by_bit(words[n - 1]);
    }
    if (n < 40 || n == words.size()) {
      EXPECT_EQ(count_bits(words.data(), n), total) << n;
    }
  }
}

}  // namespace
}  // namespace engine
