// The order of a search's matches under a sort (Searcher::Hits): the
// key a collector keeps per match, and the comparison of two keys. Shared by
// the collectors and by grouping, which must rank a group's best message
// exactly as the search ranks it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/codec/sort_column.h"
#include "engine/index/index_reader.h"
#include "engine/index/segment_format.h"
#include "engine/search/doc_set.h"
#include "engine/search/match_set.h"
#include "engine/search/matcher.h"
#include "engine/search/sort_spec.h"
#include "engine/util/error.h"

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

// The sort keys of one search: the columns of every segment's field rules,
// the candidate of a match and the order of candidates, for the page
// collectors and grouping alike. Refers to `rules` and `segments`, which
// must outlive it; neither copied nor moved (the order refers to it).
class SortKeys {
 public:
  // Throws InvalidArgument for more field rules than a sort may hold.
  SortKeys(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments);
  SortKeys(const SortKeys&) = delete;
  SortKeys& operator=(const SortKeys&) = delete;

  const std::vector<SortRule>& Rules() const { return *rules_; }
  const Ranking& Order() const { return ranking_; }
  // True when the first rule is the score, highest first.
  bool Score_First() const { return score_first_; }
  // Moves to segment `segment`; candidates are made for it from now on.
  void Begin(std::size_t segment) {
    segment_ = static_cast<std::uint32_t>(segment);
    base_ = (*segments_)[segment].base;
    cols_ = &columns_[segment];
  }
  // The current segment's columns, per field rule (null when absent), or
  // those of segment `segment`.
  const std::vector<const seg::SortColumnReader*>& Columns() const { return *cols_; }
  const std::vector<const seg::SortColumnReader*>& Columns(std::size_t segment) const { return columns_[segment]; }
  // The current segment's first searcher-wide number.
  std::uint32_t Base() const { return base_; }
  // The candidate of the current segment's document `d` (its own number)
  // scoring `score` (kept as a collector counts it: non-finite as 0).
  Candidate Make(std::uint32_t d, float score) const {
    Candidate c{base_ + d, std::isfinite(score) ? score : 0.0f, segment_, {}};
    for (std::size_t i = 0; i < cols_->size(); ++i) c.ords[i] = (*cols_)[i] ? (*cols_)[i]->Ord(d) : seg::kNoOrd;
    return c;
  }
  // True when a match scoring `score` cannot rank before `c`, whatever the
  // later rules say: with highest score first, a lower score.
  bool Loses_On_Score(float score, const Candidate& c) const { return score_first_ && score < c.score; }
  // True when the date order of the first rule is the document order in the
  // current segment: it is a field rule whose column rises with the
  // document number (messages added by date).
  bool Dated() const {
    return rules_->front().type == SortRule::FIELD && (*cols_)[0] != nullptr && (*cols_)[0]->Ascending();
  }
  // For a set: the bounds of what the current segment's blocks could rank.
  struct BlockRanks Block_Ranks() const;

 private:
  const std::vector<SortRule>* rules_;
  const std::vector<SegmentView>* segments_;
  std::vector<std::vector<const seg::SortColumnReader*>> columns_;  // per segment, per FIELD rule; null when absent
  Ranking ranking_;
  bool score_first_;
  std::uint32_t segment_ = 0, base_ = 0;
  const std::vector<const seg::SortColumnReader*>* cols_ = nullptr;
};

// The date walk: where the first rule's date rises with the document number
// (SortKeys::Dated), the matches that can rank first are met first from one
// end of the segment (its last documents when the newest come first).
// Walks `live` from that end, handing each document to `take` until it
// answers false.
template <typename Take>
void walk_by_date(const DocSet& live, bool newest, Take take) {
  if (live.Doc_Count() == 0) return;
  if (newest) {
    for (std::uint32_t d = live.Last_Until(live.Doc_Count() - 1); d != kNoMoreDocs;
         d = d == 0 ? kNoMoreDocs : live.Last_Until(d - 1))
      if (!take(d)) return;
    return;
  }
  for (std::uint32_t d = live.First_From(0); d != kNoMoreDocs; d = live.First_From(d + 1))
    if (!take(d)) return;
}

// The page's end of a date walk: the first `wanted` matches met and those
// tied with the last of them on the date (ordinal `ord` per match), which
// alone can be kept.
class DateCut {
 public:
  explicit DateCut(std::uint32_t wanted) : wanted_(wanted) {}
  // True when the match met next, dated `ord`, may be kept; once false, so
  // is every match after it.
  bool Take(std::uint32_t ord) {
    if (taken_ >= wanted_ && ord != edge_) return false;
    if (++taken_ == wanted_) edge_ = ord;
    return true;
  }

 private:
  std::uint32_t wanted_;
  std::uint64_t taken_ = 0;
  std::uint32_t edge_ = seg::kNoOrd;
};

// The best a document of a block of one segment's match set could rank,
// given an upper bound of the block's scores, under a sort whose first rule
// is the score, highest first: what lets block-max pruning (the relevance
// collector, grouping) skip a block without changing any answer, ties
// included.
struct BlockRanks {
  const std::vector<SortRule>* rules;
  const std::vector<const seg::SortColumnReader*>* cols;  // the segment's, per FIELD rule; null when absent
  std::uint32_t segment;  // index into the searcher's segments
  std::uint32_t base;     // the segment's first searcher-wide number

  // True when every rule after the first is a field rule whose column rises
  // with the document number in this segment: then the later rules bound a
  // block's documents by its first and last.
  bool Ties_Bounded() const {
    for (std::size_t i = 1; i < rules->size(); ++i)
      if ((*rules)[i].type != SortRule::FIELD) return false;
    for (const seg::SortColumnReader* col : *cols)
      if (col && !col->Ascending()) return false;
    return true;
  }
  // False when no document of block `block` scoring at most `bound` ranks
  // before `worst`. At a tie of scores the later rules decide: the best a
  // document of the block could be is the block's first or last value for
  // each, and its first document number for the final tie-break.
  bool May_Rank_Before(const Ranking& ranking, std::size_t block, float bound, std::uint32_t doc_count,
                       const Candidate& worst) const {
    if (bound < worst.score) return false;
    if (bound > worst.score || !Ties_Bounded()) return true;
    const auto first = static_cast<std::uint32_t>(block << kBoundBlockShift);
    const std::uint32_t last = std::min<std::uint32_t>(first + kBoundBlockDocs, doc_count) - 1;
    Candidate best{base + first, bound, segment, {}};
    std::size_t v = 0;
    for (const SortRule& rule : *rules) {
      if (rule.type != SortRule::FIELD) continue;
      const seg::SortColumnReader* col = (*cols)[v];
      best.ords[v++] = col ? col->Ord(rule.reverse ? last : first) : seg::kNoOrd;
    }
    return ranking(best, worst);
  }
  // At a tie of `bound` with `worst`, which block `block` could not break:
  // true when no block that follows it in the tie order (toward the start
  // when `later_first`, else toward the end) can break it either. So with at
  // most one field rule after the score: those blocks' values are no better,
  // and their document numbers, when nearer the start, are taken as the best
  // possible.
  bool Tie_Settled(const Ranking& ranking, std::size_t block, float bound, std::uint32_t doc_count, bool later_first,
                   const Candidate& worst) const {
    if (rules->size() > 2 || !Ties_Bounded()) return false;
    const auto first = static_cast<std::uint32_t>(block << kBoundBlockShift);
    const std::uint32_t last = std::min<std::uint32_t>(first + kBoundBlockDocs, doc_count) - 1;
    Candidate best{later_first ? 0u : base + first, bound, segment, {}};
    if (rules->size() == 2) {
      const seg::SortColumnReader* col = (*cols)[0];
      best.ords[0] = col ? col->Ord((*rules)[1].reverse ? last : first) : seg::kNoOrd;
    }
    return !ranking(best, worst);
  }
  // Scores the blocks `blocks` (of a set with `doc_count` documents and
  // `bounds` per block) best bound first, among equal bounds first the end
  // the later rules prefer (BlockOrder), until no block left can hold a
  // document ranking before the worst kept: `worst()` gives it, or null
  // while there is room; `score(block)` scores a block's documents. A block
  // whose bound is below the worst ends the walk, as does a tie that no
  // block after it can break (Tie_Settled).
  template <typename Worst, typename Score>
  void Score_Best_Bound_First(std::vector<std::uint32_t> blocks, const std::vector<float>& bounds,
                              std::uint32_t doc_count, const Ranking& ranking, Worst worst, Score score) const;
};

// True when, among equal bounds, later blocks come first: the rule after the
// score is a field read in reverse (newest first), so later documents win
// its ties.
inline bool later_blocks_first(const std::vector<SortRule>& rules) {
  return rules.size() > 1 && rules[1].type == SortRule::FIELD && rules[1].reverse;
}

// Orders blocks for a max-heap: true when block `a` comes after block `b`
// (a lower bound, or at equal bounds farther from the end preferred).
struct BlockOrder {
  const std::vector<float>* bounds;
  bool later_first;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    if ((*bounds)[a] != (*bounds)[b]) return (*bounds)[a] < (*bounds)[b];
    return later_first ? a < b : a > b;
  }
};

template <typename Worst, typename Score>
void BlockRanks::Score_Best_Bound_First(std::vector<std::uint32_t> blocks, const std::vector<float>& bounds,
                                        std::uint32_t doc_count, const Ranking& ranking, Worst worst,
                                        Score score) const {
  const bool later_first = later_blocks_first(*rules);
  const BlockOrder after{&bounds, later_first};
  // A heap: only the blocks scored (and one more) are ever ordered.
  std::make_heap(blocks.begin(), blocks.end(), after);
  while (!blocks.empty()) {
    std::pop_heap(blocks.begin(), blocks.end(), after);
    const std::uint32_t k = blocks.back();
    blocks.pop_back();
    const Candidate* w = worst();
    if (w != nullptr && !May_Rank_Before(ranking, k, bounds[k], doc_count, *w)) {
      // Below the worst score, so is every block after it; at a tie, every
      // block after it when even its best under the later rules (the final
      // document number rule aside, where a block nearer the start could
      // win) does not rank before the worst.
      if (bounds[k] < w->score || Tie_Settled(ranking, k, bounds[k], doc_count, later_first, *w)) break;
      continue;
    }
    score(k);
  }
}

inline SortKeys::SortKeys(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments)
    : rules_(&rules), segments_(&segments), columns_(segments.size()), ranking_(rules, columns_),
      score_first_(rules.front().type == SortRule::SCORE && !rules.front().reverse) {
  if (std::count_if(rules.begin(), rules.end(), [](const SortRule& r) { return r.type == SortRule::FIELD; }) >
      static_cast<std::ptrdiff_t>(kMaxFieldRules))
    throw InvalidArgument("too many field rules in one sort");
  for (std::size_t i = 0; i < segments.size(); ++i)
    for (const SortRule& rule : rules)
      if (rule.type == SortRule::FIELD)
        columns_[i].push_back(segments[i].reader->Sort(segments[i].reader->Field_Num(rule.field)));
}

inline BlockRanks SortKeys::Block_Ranks() const { return BlockRanks{rules_, cols_, segment_, base_}; }

}  // namespace engine
