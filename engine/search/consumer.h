// Consumers of matches, kept apart from matching: a matcher walks one
// segment's matches (matcher.h) or a compiler gives them as a set
// (match_set.h); a consumer takes them, segment by segment, and decides
// what to make of them: the page (collector.h), groups and facets
// (value_groups.h). One walk (Consume_Matches) drives every consumer: it
// chooses per segment between the walk and the set, leaves deleted
// documents out and counts the live matches, which is the total of every
// search.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/doc_set.h"
#include "engine/search/match_set.h"
#include "engine/search/matcher.h"

namespace engine {

class Compiler;
class Searcher;

// The matches of one segment that are not deleted, with the same calls and
// contract as Matcher (drive it by single steps or by batches, not both).
class LiveMatches {
 public:
  // `deleted` may be null (nothing deleted); both must outlive this object.
  LiveMatches(Matcher& matcher, const Deletions* deleted) : matcher_(matcher), deleted_(deleted) {}

  std::uint32_t Next() {
    std::uint32_t doc = matcher_.Next();
    if (deleted_)
      while (doc != kNoMoreDocs && deleted_->Get(doc)) doc = matcher_.Next();
    if (doc != kNoMoreDocs) ++count_;
    return doc;
  }
  // The score of the match Next returned last.
  float Score() { return matcher_.Score(); }
  // Up to `max` further live matches with their scores (none when `scores`
  // is null), ascending; 0 only at the end (a batch of deleted documents is
  // skipped, not answered with 0).
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) {
    for (;;) {
      const std::uint32_t n = matcher_.Next_Batch(docs, scores, max);
      std::uint32_t live = n;
      if (deleted_) {
        live = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
          if (deleted_->Get(docs[k])) continue;
          docs[live] = docs[k];
          if (scores) scores[live] = scores[k];
          ++live;
        }
      }
      count_ += live;
      if (live > 0 || n == 0) return live;
    }
  }
  // Live matches handed out so far.
  std::uint32_t Count() const { return count_; }

 private:
  Matcher& matcher_;
  const Deletions* deleted_;
  std::uint32_t count_ = 0;
};

// Matches taken from a matcher at a time by consumers that read batches.
inline constexpr std::uint32_t kMatchBatch = 256;

// A score as consumers count it: a non-finite one is 0.
inline float kept_score(float score) { return std::isfinite(score) ? score : 0.0f; }

// Which scores a consumer reads: what a set of matches is made with, and
// whether a walk need score every match.
enum class ScoreMode {
  kNone,  // no score: sets come bare (counts, facets, groups by date)
  kSome,  // the scores of the few matches kept: a set comes with a scorer
          // that walks the matcher, made only for them (a date-ordered page)
  kAll,   // every match's score: a set comes with a direct scorer
  kTop,   // the scores of the matches that may rank first: a set comes with
          // score bounds per block and a direct scorer (block-max pruning)
};

// Takes the live matches of one search, segment by segment. For each segment
// of the searcher, in order, Consume_Matches calls Begin_Segment, then, where
// the query may match there, either Collect (a walk) or Collect_Set (the
// matches as a set; only when Takes_Set answers true).
class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual ScoreMode Score_Mode() const = 0;
  // Segment `segment` (its place in the searcher's Segments()) comes next.
  virtual void Begin_Segment(std::size_t segment) = 0;
  // True when the consumer can take the current segment's matches as a set.
  virtual bool Takes_Set() const = 0;
  // Takes every live match of the current segment until `matches` answers
  // kNoMoreDocs (the walk counts them: the segment's number of hits).
  virtual void Collect(LiveMatches& matches) = 0;
  // Takes the current segment's live matches as a set (at least one), valid
  // during the call only: with bounds when the mode is kTop and any are
  // known, and a scorer unless the mode is kNone (`scorer_walks` as MatchSet
  // says); the consumer scores with it what it needs.
  virtual void Collect_Set(const MatchSet& set) = 0;
};

// Drives `consumer` over every live match of the query `compiler` was made
// for over `searcher`, and returns their number (the total of a search).
// A segment's matches come as a set where the searcher takes them so
// (Searcher::Uses_Match_Set) and the consumer takes sets; else by a walk.
// With `beside`, it sees every live match too: in one walk that `consumer`
// drives and `beside` is shown, or, where any segment's matches come as a
// set, in a walk of its own. Throws what matching throws.
std::uint32_t Consume_Matches(const Searcher& searcher, const Compiler& compiler, Consumer& consumer,
                              Consumer* beside = nullptr);

// The scores a search by `compiler` gives `docs`, live matches of its query
// (searcher-wide numbers, each once, in any order), in the order given: for
// the few matches a walk that read no scores keeps. Throws Error for a
// document the query does not match.
std::vector<float> Score_Matches(const Searcher& searcher, const Compiler& compiler,
                                 const std::vector<std::uint32_t>& docs);

}  // namespace engine
