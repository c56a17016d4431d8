// Shared by the lexicon and word-list layouts: blocks of front-coded
// entries whose fixed32 offsets follow them. Internal to codec/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/index/codec/fixed_width.h"
#include "engine/util/coding.h"

namespace engine::seg::front_coding {

// What lexicons and word lists share: blocks of front-coded entries whose
// offsets follow them as fixed32 values.

// Starts a block at the end of `out`: its offset joins `offsets`.
inline void add_block_offset(std::string& offsets, std::size_t at) {
  const auto offset = static_cast<std::uint32_t>(at);
  for (int i = 0; i < 4; ++i) offsets.push_back(static_cast<char>(offset >> (8 * i)));
}

// Writes `word` as the length it shares with `previous` and the rest, then
// makes it the previous word.
inline void put_front_coded(ByteWriter& out, std::string& previous, std::string_view word) {
  std::size_t shared = 0;
  const std::size_t limit = std::min(previous.size(), word.size());
  while (shared < limit && previous[shared] == word[shared]) ++shared;
  out.put_varint(shared);
  out.put_bytes(word.substr(shared));
  // Only the differing tail is copied: most terms share a long prefix.
  previous.resize(shared);
  previous.append(word.data() + shared, word.size() - shared);
}

inline std::size_t fixed32_at(std::string_view region, std::uint32_t index) {
  return read_fixed32(region.data() + 4 * std::size_t{index});
}

// The last of `blocks` (at least one) for which `at_or_before(block)` holds,
// or block 0: a binary search over the blocks' first entries.
template <typename Pred>
inline std::uint32_t last_block_where(std::uint32_t blocks, Pred at_or_before) {
  std::uint32_t lo = 0, hi = blocks;
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (at_or_before(mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}

}  // namespace engine::seg::front_coding
