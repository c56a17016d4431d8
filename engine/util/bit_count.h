// Population counts of 64-bit words and of whole bitsets.
//
// Built for the x86-64 baseline, which predates the POPCNT instruction, a
// compiler turns std::popcount into a library call that counts through a
// table; counting a segment's bitset (a search's exact total, a clause's
// estimate) then costs as much as the rest of the search. So one word is
// counted here by bit arithmetic, inline, where the instruction is not
// assumed, and whole arrays by the instruction when the processor has it
// (checked once), else by the same arithmetic.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace engine {

inline unsigned count_bits(std::uint64_t w) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  w = w - ((w >> 1) & 0x5555555555555555ull);
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<unsigned>((w * 0x0101010101010101ull) >> 56);
#else
  return static_cast<unsigned>(std::popcount(w));
#endif
}

// The set bits of `words[0, n)`.
std::uint64_t count_bits(const std::uint64_t* words, std::size_t n);

}  // namespace engine
