// The three collectors share a bounded heap of candidates ordered by the
// sort's rules (TopDocsCollector); they differ in how they read a segment's
// matches and which of them they bother to rank.
#include "engine/search/collector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/search/match_set.h"
#include "engine/search/ranking.h"
#include "engine/util/bit_count.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// Matches taken from a matcher at a time by the batch-reading collectors.
constexpr std::uint32_t kBatch = 256;

// The best `limit` candidates in a binary heap whose top is the worst kept.
class TopK {
 public:
  TopK(const Ranking& ranks_before, std::size_t limit) : before_(ranks_before), limit_(limit) {
    heap_.reserve(limit);
  }
  bool Full() const { return heap_.size() >= limit_; }
  // True when `c` would be kept.
  bool Admits(const Candidate& c) const {
    return limit_ > 0 && (!Full() || before_(c, heap_.front()));
  }
  // The worst kept candidate (the heap must be full).
  const Candidate& Worst() const { return heap_.front(); }
  void Insert(const Candidate& c) {
    if (!Full()) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), before_);
      return;
    }
    // Replace the worst (the top) and sift the newcomer down.
    const std::size_t n = heap_.size();
    std::size_t i = 0;
    for (;;) {
      const std::size_t l = 2 * i + 1;
      if (l >= n) break;
      std::size_t worse = l;
      if (l + 1 < n && before_(heap_[l], heap_[l + 1])) worse = l + 1;
      if (!before_(c, heap_[worse])) break;
      heap_[i] = heap_[worse];
      i = worse;
    }
    heap_[i] = c;
  }
  // Best first.
  std::vector<Candidate> Ranked() {
    std::sort_heap(heap_.begin(), heap_.end(), before_);
    return std::move(heap_);
  }

 private:
  Ranking before_;
  std::size_t limit_;
  std::vector<Candidate> heap_;
};

// The heap, the sort columns of every segment and the candidate of a match.
class TopDocsCollector : public Collector {
 public:
  std::vector<ScoredDoc> Ranked() override {
    std::vector<ScoredDoc> out;
    for (const Candidate& c : top_.Ranked()) out.push_back({c.doc, c.score});
    return out;
  }

 protected:
  TopDocsCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                   std::uint32_t wanted)
      : segments_(segments), rules_(&rules), columns_(segments.size()), ranking_(rules, columns_),
        top_(ranking_, wanted), wanted_(wanted) {
    for (std::size_t i = 0; i < segments.size(); ++i)
      for (const SortRule& rule : rules)
        if (rule.type == SortRule::FIELD)
          columns_[i].push_back(segments[i].reader->Sort(segments[i].reader->Field_Num(rule.field)));
  }
  // Moves to segment `segment`; candidates are made for it from now on.
  void begin(std::size_t segment) {
    segment_ = segment;
    base_ = segments_[segment].base;
    cols_ = &columns_[segment];
  }
  // `d` is the segment's own number.
  Candidate candidate(std::uint32_t d, float score) const {
    Candidate c{base_ + d, std::isfinite(score) ? score : 0.0f, static_cast<std::uint32_t>(segment_), {}};
    for (std::size_t i = 0; i < cols_->size(); ++i) c.ords[i] = (*cols_)[i] ? (*cols_)[i]->Ord(d) : seg::kNoOrd;
    return c;
  }
  void offer(const Candidate& c) {
    if (top_.Admits(c)) top_.Insert(c);
  }
  const std::vector<SegmentView>& segments_;
  const std::vector<SortRule>* rules_;
  std::vector<std::vector<const seg::SortColumnReader*>> columns_;  // per segment, per FIELD rule; null when absent
  Ranking ranking_;
  TopK top_;
  std::uint32_t wanted_;
  std::size_t segment_ = 0;
  std::uint32_t base_ = 0;
  const std::vector<const seg::SortColumnReader*>* cols_ = nullptr;
};

// A score rule first: every match is scored anyway, so matches come in
// batches from the matcher's own loop.
class RelevanceCollector final : public TopDocsCollector {
 public:
  RelevanceCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                     std::uint32_t wanted)
      : TopDocsCollector(rules, segments, wanted), highest_first_(!rules.front().reverse),
        backwards_(later_blocks_first(rules)) {}

  void Collect(std::size_t segment, LiveMatches& matches) override {
    begin(segment);
    std::uint32_t docs[kBatch];
    float scores[kBatch];
    for (std::uint32_t n; (n = matches.Next_Batch(docs, scores, kBatch)) > 0;) {
      if (wanted_ == 0) continue;
      for (std::uint32_t i = 0; i < n; ++i) {
        // The kept set does not depend on the order matches are offered in.
        // Among equal scores a newest-first tie-break prefers later
        // documents (dates rise with them), so a batch read from its end
        // fills the heap with its best at once and offers the rest for
        // one comparison each: what makes many equal scores (a prefix
        // matching half the index) cheap.
        const std::uint32_t k = backwards_ ? n - 1 - i : i;
        const float score = std::isfinite(scores[k]) ? scores[k] : 0.0f;
        // Highest score first: a lower score than the worst kept one can
        // never enter, whatever the later rules say.
        if (highest_first_ && top_.Full() && score < top_.Worst().score) continue;
        offer(candidate(docs[k], score));
      }
    }
  }
  // Sets with highest score first. A block whose bound is below the worst
  // score kept holds nothing that could enter; one whose bound equals it
  // may, through the later rules, unless the best its documents could be
  // under those rules does not rank before the worst either. With a scorer
  // that reads any document directly, the blocks are scored best bound
  // first (among equal bounds, first the end the later rules prefer), until
  // the bounds fall below the worst kept. Else the blocks that may hold the
  // best matches are scored first, so that the worst kept is high from the
  // start, and then the others in document order.
  bool Takes_Set(std::size_t) const override { return highest_first_ || wanted_ == 0; }
  bool Wants_Bounds() const override { return highest_first_ && wanted_ > 0; }
  void Collect_Set(std::size_t segment, const DocSet& live, const std::vector<float>& bounds, DocScorer& scorer,
                   bool scorer_walks) override {
    begin(segment);
    if (wanted_ == 0) return;
    const std::size_t blocks = bound_blocks(live.Doc_Count());
    std::vector<std::uint32_t> candidates;  // blocks with live matches
    std::vector<std::uint32_t> live_in(blocks, 0);
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::size_t w0 = k * kBlockWords, w1 = std::min(w0 + kBlockWords, live.Word_Count());
      std::uint32_t n = 0;
      for (std::size_t w = w0; w < w1; ++w) n += count_bits(live.Words()[w]);
      live_in[k] = n;
      if (n > 0) candidates.push_back(static_cast<std::uint32_t>(k));
    }
    if (bounds.empty()) {
      for (std::uint32_t k : candidates) score_block(live, k, scorer);
      return;
    }
    if (!scorer_walks) {
      block_ranks().Score_Best_Bound_First(
          std::move(candidates), bounds, live.Doc_Count(), ranking_,
          [this]() { return top_.Full() ? &top_.Worst() : nullptr; },
          [&](std::uint32_t k) { score_block(live, k, scorer); });
      return;
    }
    // Best bound first; among equal bounds, first the end the later rules
    // prefer.
    const BlockOrder after{&bounds, later_blocks_first(*rules_)};
    std::sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) { return after(b, a); });
    std::vector<std::uint32_t> first;
    std::uint64_t held = 0;
    for (std::uint32_t k : candidates) {
      if (held >= wanted_) break;
      first.push_back(k);
      held += live_in[k];
    }
    std::sort(first.begin(), first.end());
    std::vector<bool> done(blocks, false);
    for (std::uint32_t k : first) {
      score_block(live, k, scorer);
      done[k] = true;
    }
    for (std::size_t k = 0; k < blocks; ++k) {
      if (done[k] || live_in[k] == 0 || !may_enter(k, bounds[k], live.Doc_Count())) continue;
      score_block(live, k, scorer);
    }
  }

 private:
  static constexpr std::size_t kBlockWords = kBoundBlockDocs / 64;

  void score_block(const DocSet& live, std::size_t block, DocScorer& scorer) {
    const std::size_t w0 = block * kBlockWords, w1 = std::min(w0 + kBlockWords, live.Word_Count());
    for (std::size_t w = w0; w < w1; ++w) {
      for (std::uint64_t bits = live.Words()[w]; bits != 0; bits &= bits - 1) {
        const auto doc = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        const float raw = scorer.Score(doc);
        const float score = std::isfinite(raw) ? raw : 0.0f;
        if (top_.Full() && score < top_.Worst().score) continue;
        offer(candidate(doc, score));
      }
    }
  }
  // False when no document of block `block` scoring at most `bound` can
  // enter the page (BlockRanks).
  bool may_enter(std::size_t block, float bound, std::uint32_t doc_count) const {
    if (!top_.Full()) return true;
    return block_ranks().May_Rank_Before(ranking_, block, bound, doc_count, top_.Worst());
  }
  BlockRanks block_ranks() const {
    return BlockRanks{rules_, cols_, static_cast<std::uint32_t>(segment_), base_};
  }

  bool highest_first_;
  bool backwards_;
};

// A field or document-number rule first: single steps, and a match is scored
// only when some score could keep it.
class FieldSortCollector : public TopDocsCollector {
 public:
  FieldSortCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                     std::uint32_t wanted)
      : TopDocsCollector(rules, segments, wanted) {}

  void Collect(std::size_t segment, LiveMatches& matches) override {
    begin(segment);
    step(matches);
  }
  // From a set only the count is taken.
  bool Takes_Set(std::size_t) const override { return wanted_ == 0; }
  void Collect_Set(std::size_t, const DocSet&, const std::vector<float>&, DocScorer&, bool) override {}

 protected:
  void step(LiveMatches& matches) {
    for (std::uint32_t d = matches.Next(); d != kNoMoreDocs; d = matches.Next()) {
      if (wanted_ == 0) continue;
      Candidate c = candidate(d, 0.0f);
      Candidate best = c, worst = c;
      best.score = std::numeric_limits<float>::max();
      worst.score = std::numeric_limits<float>::lowest();
      if (top_.Admits(best) || top_.Admits(worst)) {
        const float score = matches.Score();
        c.score = std::isfinite(score) ? score : 0.0f;
        offer(c);
      }
    }
  }
};

// A field rule first. Where the field's order is the document order (an
// ascending column), only the first (or, reversed, the last) `wanted`
// matches and those tied with the boundary one can be kept: all matches are
// taken in batches, scores alongside, and only that end is ranked.
class DateOrderCollector final : public FieldSortCollector {
 public:
  DateOrderCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                     std::uint32_t wanted)
      : FieldSortCollector(rules, segments, wanted), reverse_(rules.front().reverse) {}

  void Collect(std::size_t segment, LiveMatches& matches) override {
    begin(segment);
    const seg::SortColumnReader* col = (*cols_)[0];
    if (wanted_ == 0 || !col || !col->Ascending()) return step(matches);
    docs_.clear();
    scores_.clear();
    std::uint32_t docs[kBatch];
    float scores[kBatch];
    for (std::uint32_t n; (n = matches.Next_Batch(docs, scores, kBatch)) > 0;) {
      docs_.insert(docs_.end(), docs, docs + n);
      scores_.insert(scores_.end(), scores, scores + n);
    }
    if (docs_.empty()) return;
    std::size_t from = 0, to = docs_.size();
    if (docs_.size() > wanted_) {
      if (reverse_) {
        from = docs_.size() - wanted_;
        const std::uint32_t edge = col->Ord(docs_[from]);
        while (from > 0 && col->Ord(docs_[from - 1]) == edge) --from;
      } else {
        to = wanted_;
        const std::uint32_t edge = col->Ord(docs_[to - 1]);
        while (to < docs_.size() && col->Ord(docs_[to]) == edge) ++to;
      }
    }
    for (std::size_t i = from; i < to; ++i) offer(candidate(docs_[i], scores_[i]));
  }
  bool Takes_Set(std::size_t segment) const override {
    const seg::SortColumnReader* col = columns_[segment][0];
    return wanted_ == 0 || (col && col->Ascending());
  }
  // The same documents as above, found from the set's end, and only they
  // are scored.
  void Collect_Set(std::size_t segment, const DocSet& live, const std::vector<float>&, DocScorer& scorer,
                   bool) override {
    begin(segment);
    if (wanted_ == 0) return;
    const seg::SortColumnReader* col = (*cols_)[0];
    docs_.clear();
    if (reverse_) {
      std::uint32_t doc = live.Last_Until(kNoMoreDocs);
      std::uint32_t edge = seg::kNoOrd;
      for (; doc != kNoMoreDocs; doc = doc == 0 ? kNoMoreDocs : live.Last_Until(doc - 1)) {
        if (docs_.size() >= wanted_ && col->Ord(doc) != edge) break;
        if (docs_.size() + 1 == wanted_) edge = col->Ord(doc);
        docs_.push_back(doc);
      }
      std::reverse(docs_.begin(), docs_.end());
    } else {
      std::uint32_t edge = seg::kNoOrd;
      for (std::uint32_t doc = live.First_From(0); doc != kNoMoreDocs; doc = live.First_From(doc + 1)) {
        if (docs_.size() >= wanted_ && col->Ord(doc) != edge) break;
        if (docs_.size() + 1 == wanted_) edge = col->Ord(doc);
        docs_.push_back(doc);
      }
    }
    for (std::uint32_t doc : docs_) offer(candidate(doc, scorer.Score(doc)));
  }

 private:
  bool reverse_;
  std::vector<std::uint32_t> docs_;  // a segment's live matches, reused from segment to segment
  std::vector<float> scores_;
};

}  // namespace

std::unique_ptr<Collector> Make_Collector(const std::vector<SortRule>& rules,
                                          const std::vector<SegmentView>& segments, std::uint32_t wanted) {
  if (std::count_if(rules.begin(), rules.end(), [](const SortRule& r) { return r.type == SortRule::FIELD; }) >
      static_cast<std::ptrdiff_t>(kMaxFieldRules))
    throw InvalidArgument("too many field rules in one sort");
  switch (rules.front().type) {
    case SortRule::SCORE:
      return std::make_unique<RelevanceCollector>(rules, segments, wanted);
    case SortRule::FIELD:
      return std::make_unique<DateOrderCollector>(rules, segments, wanted);
    case SortRule::DOC_ID:
      break;
  }
  return std::make_unique<FieldSortCollector>(rules, segments, wanted);
}

}  // namespace engine
