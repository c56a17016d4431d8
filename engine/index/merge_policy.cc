// The merge policy (contracts in merge_policy.h).
#include "engine/index/merge_policy.h"

#include <algorithm>
#include <map>

namespace engine {
namespace {

// Counts how many times the count can be divided by kTierFactor while it is still at least
// kTierFactor. Zero counts as 1, so it lands in tier 0. With 8: 7 docs → 0, 8 → 1, 500 → 62 → 7,
// tier 2.
int tier_of(std::uint32_t docs) {
  int tier = 0;
  for (std::uint32_t n = std::max<std::uint32_t>(docs, 1); n >= kTierFactor; n /= kTierFactor) ++tier;
  return tier;
}

}  // namespace

std::vector<std::size_t> pick_merge(const std::vector<MergeCandidate>& segments, bool optimize) {
  if (optimize) {
    // Merging a single segment with nothing deleted would only rewrite it unchanged.
    const bool single_clean = segments.size() == 1 && segments[0].deleted == 0;
    if (segments.empty() || single_clean) return {};
    std::vector<std::size_t> all(segments.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  // std::map visits tiers in ascending order, so the lowest full tier wins. Members are pushed in
  // ascending position.
  std::map<int, std::vector<std::size_t>> tiers;
  for (std::size_t i = 0; i < segments.size(); ++i)
    tiers[tier_of(segments[i].doc_count - segments[i].deleted)].push_back(i);
  for (auto& [tier, members] : tiers)
    if (members.size() >= kTierFactor) return std::move(members);
  return {};
}

}  // namespace engine
