// The order of a search's matches under a sort (Searcher::Hits): the
// key a collector keeps per match, and the comparison of two keys. Shared by
// the collectors and by grouping, which must rank a group's best message
// exactly as the search ranks it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/codec/sort_column.h"
#include "engine/index/segment_format.h"
#include "engine/search/sort_spec.h"

namespace engine {

// Field rules a sort may hold; keys live inline so that ranking a match
// allocates nothing.
inline constexpr std::size_t kMaxFieldRules = 4;

struct Candidate {
  std::uint32_t doc;  // searcher-wide number
  float score;
  std::uint32_t segment;                           // index into the searcher's segments
  std::array<std::uint32_t, kMaxFieldRules> ords;  // per FIELD rule; kNoOrd when absent
};

// Orders candidates: true when `a` ranks before `b`. Within one segment the
// field ordinals decide; across segments the values behind them.
class Ranking {
 public:
  Ranking(const std::vector<SortRule>& rules, const std::vector<std::vector<const seg::SortColumnReader*>>& columns)
      : rules_(&rules), columns_(&columns) {}

  bool operator()(const Candidate& a, const Candidate& b) const {
    std::size_t v = 0;
    for (const SortRule& rule : *rules_) {
      int c = 0;
      switch (rule.type) {
        case SortRule::SCORE:
          c = a.score > b.score ? -1 : a.score < b.score ? 1 : 0;
          break;
        case SortRule::FIELD:
          c = compare_field(a, b, v++);
          break;
        case SortRule::DOC_ID:
          c = a.doc < b.doc ? -1 : a.doc > b.doc ? 1 : 0;
          break;
      }
      if (rule.reverse) c = -c;
      if (c != 0) return c < 0;
    }
    return a.doc < b.doc;
  }

 private:
  int compare_field(const Candidate& a, const Candidate& b, std::size_t v) const {
    const std::uint32_t x = a.ords[v], y = b.ords[v];
    if (x == seg::kNoOrd || y == seg::kNoOrd) return x == y ? 0 : x == seg::kNoOrd ? -1 : 1;  // no value first
    if (a.segment == b.segment) return x < y ? -1 : x > y ? 1 : 0;
    const int cmp = (*columns_)[a.segment][v]->Value(x).compare((*columns_)[b.segment][v]->Value(y));
    return cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
  }
  const std::vector<SortRule>* rules_;
  const std::vector<std::vector<const seg::SortColumnReader*>>* columns_;
};

}  // namespace engine
