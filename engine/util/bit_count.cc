/*
 * Sums the set bits of a word array. On x86 builds that do not assume POPCNT, a variant compiled
 * for that instruction is chosen at run time when the processor reports it. Otherwise the inline
 * bit-arithmetic count is summed word by word.
 */
#include "engine/util/bit_count.h"

namespace engine {
namespace {

std::uint64_t count_portably(const std::uint64_t* words, std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += count_bits(words[i]);
  return total;
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__) && defined(__GNUC__)
__attribute__((target("popcnt"))) std::uint64_t count_by_instruction(const std::uint64_t* words, std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += static_cast<std::uint64_t>(__builtin_popcountll(words[i]));
  return total;
}
#define ENGINE_POPCNT_AT_RUN_TIME 1
#endif

}  // namespace

std::uint64_t count_bits(const std::uint64_t* words, std::size_t n) {
#ifdef ENGINE_POPCNT_AT_RUN_TIME
  // The processor query runs once, when the static is first initialised.
  static const bool has_instruction = __builtin_cpu_supports("popcnt");
  if (has_instruction) return count_by_instruction(words, n);
#endif
  return count_portably(words, n);
}

}  // namespace engine
