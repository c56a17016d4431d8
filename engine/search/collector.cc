// The three collectors share a bounded heap of candidates ordered by the
// sort's keys (TopDocsCollector); they differ in how they read a segment's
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

// The heap and the sort keys every page collector ranks by.
class TopDocsCollector : public PageCollector {
 public:
  std::vector<ScoredDoc> Ranked() override {
    std::vector<ScoredDoc> out;
    for (const Candidate& c : top_.Ranked()) out.push_back({c.doc, c.score});
    return out;
  }
  void Begin_Segment(std::size_t segment) override { keys_.Begin(segment); }

 protected:
  TopDocsCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                   std::uint32_t wanted)
      : keys_(rules, segments), top_(keys_.Order(), wanted), wanted_(wanted) {}
  void offer(const Candidate& c) {
    if (top_.Admits(c)) top_.Insert(c);
  }
  SortKeys keys_;
  TopK top_;
  std::uint32_t wanted_;
};

// A score rule first: every match is scored anyway, so matches come in
// batches from the matcher's own loop.
class RelevanceCollector final : public TopDocsCollector {
 public:
  RelevanceCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                     std::uint32_t wanted)
      : TopDocsCollector(rules, segments, wanted), backwards_(later_blocks_first(rules)) {}

  ScoreMode Score_Mode() const override {
    return wanted_ == 0 ? ScoreMode::kNone : keys_.Score_First() ? ScoreMode::kTop : ScoreMode::kAll;
  }
  void Collect(LiveMatches& matches) override {
    std::uint32_t docs[kMatchBatch];
    float scores[kMatchBatch];
    for (std::uint32_t n; (n = matches.Next_Batch(docs, scores, kMatchBatch)) > 0;) {
      if (wanted_ == 0) continue;
      for (std::uint32_t i = 0; i < n; ++i) {
        // The kept set does not depend on the order matches are offered in.
        // Among equal scores a newest-first tie-break prefers later
        // documents (dates rise with them), so a batch read from its end
        // fills the heap with its best at once and offers the rest for
        // one comparison each: what makes many equal scores (a prefix
        // matching half the index) cheap.
        const std::uint32_t k = backwards_ ? n - 1 - i : i;
        const float score = kept_score(scores[k]);
        if (top_.Full() && keys_.Loses_On_Score(score, top_.Worst())) continue;
        offer(keys_.Make(docs[k], score));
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
  bool Takes_Set() const override { return keys_.Score_First() || wanted_ == 0; }
  void Collect_Set(const MatchSet& set) override {
    if (wanted_ == 0) return;
    const DocSet& live = set.docs;
    DocScorer& scorer = *set.scorer;
    const std::vector<float>& bounds = set.bounds;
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
    if (!set.scorer_walks) {
      keys_.Block_Ranks().Score_Best_Bound_First(
          std::move(candidates), bounds, live.Doc_Count(), keys_.Order(),
          [this]() { return top_.Full() ? &top_.Worst() : nullptr; },
          [&](std::uint32_t k) { score_block(live, k, scorer); });
      return;
    }
    // Best bound first; among equal bounds, first the end the later rules
    // prefer.
    const BlockOrder after{&bounds, later_blocks_first(keys_.Rules())};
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
        const float score = kept_score(scorer.Score(doc));
        if (top_.Full() && score < top_.Worst().score) continue;
        offer(keys_.Make(doc, score));
      }
    }
  }
  // False when no document of block `block` scoring at most `bound` can
  // enter the page (BlockRanks).
  bool may_enter(std::size_t block, float bound, std::uint32_t doc_count) const {
    if (!top_.Full()) return true;
    return keys_.Block_Ranks().May_Rank_Before(keys_.Order(), block, bound, doc_count, top_.Worst());
  }

  bool backwards_;
};

// A field or document-number rule first: single steps, and a match is scored
// only when some score could keep it.
class FieldSortCollector : public TopDocsCollector {
 public:
  FieldSortCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                     std::uint32_t wanted)
      : TopDocsCollector(rules, segments, wanted) {}

  ScoreMode Score_Mode() const override { return wanted_ == 0 ? ScoreMode::kNone : ScoreMode::kSome; }
  void Collect(LiveMatches& matches) override { step(matches); }
  // From a set only the count is taken.
  bool Takes_Set() const override { return wanted_ == 0; }
  void Collect_Set(const MatchSet&) override {}

 protected:
  void step(LiveMatches& matches) {
    for (std::uint32_t d = matches.Next(); d != kNoMoreDocs; d = matches.Next()) {
      if (wanted_ == 0) continue;
      Candidate c = keys_.Make(d, 0.0f);
      Candidate best = c, worst = c;
      best.score = std::numeric_limits<float>::max();
      worst.score = std::numeric_limits<float>::lowest();
      if (top_.Admits(best) || top_.Admits(worst)) {
        c.score = kept_score(matches.Score());
        offer(c);
      }
    }
  }
};

// A field rule first. Where the field's order is the document order
// (SortKeys::Dated), only the first (or, reversed, the last) `wanted`
// matches and those tied with the boundary one can be kept (DateCut): a
// walk takes all matches in batches, scores alongside, and ranks only that
// end; from a set the date walk meets them first, and only they are scored.
class DateOrderCollector final : public FieldSortCollector {
 public:
  DateOrderCollector(const std::vector<SortRule>& rules, const std::vector<SegmentView>& segments,
                     std::uint32_t wanted)
      : FieldSortCollector(rules, segments, wanted), newest_(rules.front().reverse) {}

  void Collect(LiveMatches& matches) override {
    if (wanted_ == 0 || !keys_.Dated()) return step(matches);
    const seg::SortColumnReader* col = keys_.Columns()[0];
    docs_.clear();
    scores_.clear();
    std::uint32_t docs[kMatchBatch];
    float scores[kMatchBatch];
    for (std::uint32_t n; (n = matches.Next_Batch(docs, scores, kMatchBatch)) > 0;) {
      docs_.insert(docs_.end(), docs, docs + n);
      scores_.insert(scores_.end(), scores, scores + n);
    }
    DateCut cut(wanted_);
    const std::size_t n = docs_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = newest_ ? n - 1 - i : i;
      if (!cut.Take(col->Ord(docs_[k]))) break;
      offer(keys_.Make(docs_[k], scores_[k]));
    }
  }
  bool Takes_Set() const override { return wanted_ == 0 || keys_.Dated(); }
  void Collect_Set(const MatchSet& set) override {
    if (wanted_ == 0) return;
    const seg::SortColumnReader* col = keys_.Columns()[0];
    DateCut cut(wanted_);
    docs_.clear();
    walk_by_date(set.docs, newest_, [&](std::uint32_t doc) {
      if (!cut.Take(col->Ord(doc))) return false;
      docs_.push_back(doc);
      return true;
    });
    // Scored in ascending order, which a scorer that walks its matcher
    // reads in one walk.
    if (newest_) std::reverse(docs_.begin(), docs_.end());
    for (std::uint32_t doc : docs_) offer(keys_.Make(doc, set.scorer->Score(doc)));
  }

 private:
  bool newest_;
  std::vector<std::uint32_t> docs_;  // a segment's live matches, reused from segment to segment
  std::vector<float> scores_;
};

}  // namespace

std::unique_ptr<PageCollector> Make_Collector(const std::vector<SortRule>& rules,
                                              const std::vector<SegmentView>& segments, std::uint32_t wanted) {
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
