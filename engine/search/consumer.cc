/*
 * Drives consumers over the live matches of a search, segment by segment, summing each segment's
 * live hits into the total. Per segment, consume hands over a match set when the consumer takes
 * sets and the searcher chooses one; otherwise it hands over the matcher's walk through
 * LiveMatches. With a second consumer and no segment using a set, one walk serves both:
 * KeptMatches records what the first consumer reads and replays it to the second after each
 * segment. Score_Matches scores given documents in ascending order, one scorer per segment.
 */
#include "engine/search/consumer.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/search/compiler.h"
#include "engine/search/searcher.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// What a set is made with for a consumer reading `mode`.
MatchSetNeeds set_needs(ScoreMode mode) {
  // The first field is true only for kTop, the second for kAll and kTop; kSome gets its walking
  // scorer below.
  return MatchSetNeeds{mode == ScoreMode::kTop, mode == ScoreMode::kAll || mode == ScoreMode::kTop};
}

std::uint32_t consume(const Searcher& searcher, const Compiler& compiler, Consumer& consumer) {
  const std::vector<SegmentView>& segments = searcher.Segments();
  std::uint32_t total = 0;
  for (std::size_t si = 0; si < segments.size(); ++si) {
    const SegmentView& segment = segments[si];
    consumer.Begin_Segment(si);
    if (consumer.Takes_Set() && searcher.Uses_Match_Set(compiler, segment)) {
      const ScoreMode mode = consumer.Score_Mode();
      MatchSet set = Searcher::Live_Match_Set(compiler, segment, set_needs(mode));
      // A segment without a matcher adds nothing, not even to the total.
      if (!set.has_matcher) continue;
      const std::uint32_t hits = set.docs.Count();
      total += hits;
      // Collect_Set promises at least one match, so an empty set is never handed over.
      if (hits == 0) continue;
      // A set made without its own scorer (always so for kSome) gets one that walks the matcher,
      // scoring only the documents asked for.
      if (mode != ScoreMode::kNone && !set.scorer) {
        set.scorer = std::make_unique<MatcherScorer>(matcher_source(compiler, segment));
        set.scorer_walks = true;
      }
      consumer.Collect_Set(set);
      continue;
    }
    std::unique_ptr<Matcher> matcher = compiler.Make_Matcher(segment);
    if (!matcher) continue;
    LiveMatches live(*matcher, segment.deletions.get());
    consumer.Collect(live);
    // Read after Collect, which drives the walk to kNoMoreDocs, so this is the segment's full live
    // count.
    total += live.Count();
  }
  return total;
}

// The live matches one consumer reads from a matcher, kept on their way for
// another: as a set when that one reads no score, else with their scores,
// whichever way the first drives the matcher (batches, or single steps
// scored only when kept).
class KeptMatches final : public Matcher {
 public:
  KeptMatches(Matcher& inner, const Deletions* deleted, bool scores, std::uint32_t doc_count)
      : inner_(inner), deleted_(deleted), scores_(scores), set_(doc_count) {}

  std::uint32_t Next() override { return keep(inner_.Next()); }
  std::uint32_t Advance(std::uint32_t target) override { return keep(inner_.Advance(target)); }
  float Score() override { return inner_.Score(); }
  // All n inner documents go back unfiltered; the LiveMatches around this object drops deleted
  // ones for the first consumer, and only live ones are kept here for the second.
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    const std::uint32_t n = inner_.Next_Batch(docs, scores, max);
    for (std::uint32_t k = 0; k < n; ++k) {
      if (deleted_ && deleted_->Get(docs[k])) continue;
      if (!scores_) {
        set_.docs.Set(docs[k]);
        continue;
      }
      docs_.push_back(docs[k]);
      // When the first consumer reads no scores, the second sees 0 for each kept match.
      scores_kept_.push_back(scores ? kept_score(scores[k]) : 0.0f);
    }
    return n;
  }
  bool Matches_All() const override { return inner_.Matches_All(); }

  // Hands what was kept to `to` (the current segment's matches).
  void Hand_On(Consumer& to) {
    if (!scores_) {
      if (set_.docs.Count() > 0) to.Collect_Set(set_);
      return;
    }
    Replay replay(docs_, scores_kept_);
    LiveMatches live(replay, nullptr);
    to.Collect(live);
  }

 private:
  // The kept matches again, as a matcher.
  class Replay final : public Matcher {
   public:
    Replay(const std::vector<std::uint32_t>& docs, const std::vector<float>& scores) : docs_(docs), scores_(scores) {}
    // at_ counts documents handed out, so Score reads the one just returned.
    std::uint32_t Next() override { return at_ < docs_.size() ? docs_[at_++] : kNoMoreDocs; }
    float Score() override { return scores_[at_ - 1]; }
    std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
      const std::size_t n = std::min<std::size_t>(max, docs_.size() - at_);
      std::copy_n(docs_.begin() + static_cast<std::ptrdiff_t>(at_), n, docs);
      if (scores) std::copy_n(scores_.begin() + static_cast<std::ptrdiff_t>(at_), n, scores);
      at_ += n;
      return static_cast<std::uint32_t>(n);
    }

   private:
    const std::vector<std::uint32_t>& docs_;
    const std::vector<float>& scores_;
    std::size_t at_ = 0;
  };

  // A score is read from the inner matcher only for a kept live document, right after stepping,
  // while it still stands on doc.
  std::uint32_t keep(std::uint32_t doc) {
    if (doc != kNoMoreDocs && !(deleted_ && deleted_->Get(doc))) {
      if (!scores_) {
        set_.docs.Set(doc);
      } else {
        docs_.push_back(doc);
        scores_kept_.push_back(kept_score(inner_.Score()));
      }
    }
    return doc;
  }
  Matcher& inner_;
  const Deletions* deleted_;
  bool scores_;
  MatchSet set_;
  std::vector<std::uint32_t> docs_;
  std::vector<float> scores_kept_;
};

}  // namespace

std::uint32_t Consume_Matches(const Searcher& searcher, const Compiler& compiler, Consumer& consumer,
                              Consumer* beside) {
  // Without a second consumer there is nothing to share.
  if (beside == nullptr) return consume(searcher, compiler, consumer);
  const std::vector<SegmentView>& segments = searcher.Segments();
  // A set is never walked whole by a consumer that takes it as a set: then
  // each takes the matches its own way.
  for (const SegmentView& segment : segments) {
    if (!searcher.Uses_Match_Set(compiler, segment)) continue;
    // If any segment uses a set, the two cannot share one walk there, so each runs its own full
    // consume and the first one's total is returned.
    const std::uint32_t total = consume(searcher, compiler, consumer);
    consume(searcher, compiler, *beside);
    return total;
  }
  const bool scores = beside->Score_Mode() != ScoreMode::kNone;
  std::uint32_t total = 0;
  for (std::size_t si = 0; si < segments.size(); ++si) {
    const SegmentView& segment = segments[si];
    consumer.Begin_Segment(si);
    beside->Begin_Segment(si);
    std::unique_ptr<Matcher> matcher = compiler.Make_Matcher(segment);
    // Both consumers have already been told of the segment even when it has no matcher.
    if (!matcher) continue;
    KeptMatches kept(*matcher, segment.deletions.get(), scores, segment.reader->Doc_Count());
    LiveMatches live(kept, segment.deletions.get());
    consumer.Collect(live);
    total += live.Count();
    // The first consumer has driven the walk to its end, so every live match of the segment has
    // been kept.
    kept.Hand_On(*beside);
  }
  return total;
}

std::vector<float> Score_Matches(const Searcher& searcher, const Compiler& compiler,
                                 const std::vector<std::uint32_t>& docs) {
  std::vector<float> out(docs.size(), 0.0f);
  if (docs.empty()) return out;
  std::vector<std::size_t> order(docs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted by document so segments are visited in order and each scorer is asked
  // ascending documents: docs {40, 5, 12} are scored as 5, 12, 40 and written back in place.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return docs[a] < docs[b]; });
  const std::vector<SegmentView>& segments = searcher.Segments();
  std::size_t si = 0;
  std::optional<MatcherScorer> scorer;
  for (std::size_t i : order) {
    const std::uint32_t doc = docs[i];
    bool moved = false;
    // Moves to the last segment whose base is at or below doc.
    while (si + 1 < segments.size() && segments[si + 1].base <= doc) {
      ++si;
      moved = true;
    }
    // A matcher covers one segment, so each segment gets a fresh scorer; doc - base is the
    // segment's own number.
    if (moved || !scorer) scorer.emplace(matcher_source(compiler, segments[si]));
    out[i] = kept_score(scorer->Score(doc - segments[si].base));
  }
  return out;
}

}  // namespace engine
