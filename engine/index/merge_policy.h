// The merge policy: which segments of an index a commit merges into one.
// Tiered: segments whose live document counts round to the same power of
// kTierFactor form a tier, and a tier that reaches kTierFactor segments is
// merged, which keeps the segment count logarithmic in the index size. An
// optimisation merges every segment into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

inline constexpr std::uint32_t kTierFactor = 8;

// What the policy weighs of a segment.
struct MergeCandidate {
  std::uint32_t doc_count = 0;
  std::uint32_t deleted = 0;
};

// The positions (ascending) of the segments to merge into one next, or none.
// With `optimize` every segment, unless there is none or a single one with
// nothing deleted; otherwise the lowest tier holding kTierFactor segments or
// more. A commit merges what this picks and asks again until it picks none.
std::vector<std::size_t> pick_merge(const std::vector<MergeCandidate>& segments, bool optimize);

}  // namespace engine
