// Collection, kept apart from matching: a matcher walks one segment's
// matches (matcher.h); a collector decides which of them make the page and
// in what order. Every collector reads matches through LiveMatches, the one
// place where deleted documents are left out and live matches are counted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/doc_set.h"
#include "engine/search/match_set.h"
#include "engine/search/matcher.h"
#include "engine/search/sort_spec.h"

namespace engine {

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
  // Up to `max` further live matches with their scores, ascending; 0 only at
  // the end (a batch of deleted documents is skipped, not answered with 0).
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) {
    for (;;) {
      const std::uint32_t n = matcher_.Next_Batch(docs, scores, max);
      std::uint32_t live = n;
      if (deleted_) {
        live = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
          if (deleted_->Get(docs[k])) continue;
          docs[live] = docs[k];
          scores[live] = scores[k];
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

struct ScoredDoc {
  std::uint32_t doc;  // searcher-wide number
  float score;        // finite: a non-finite score is kept as 0
};

// Keeps the best matches of a search by one sort order, segment by segment.
class Collector {
 public:
  virtual ~Collector() = default;
  // Takes every live match of segment `segment` (its place in the list the
  // collector was made for) until `matches` answers kNoMoreDocs, so that the
  // count of `matches` is the segment's number of hits.
  virtual void Collect(std::size_t segment, LiveMatches& matches) = 0;
  // True when the collector can take segment `segment`'s matches as a set
  // (Collect_Set), and whether it reads the set's score bounds.
  virtual bool Takes_Set(std::size_t segment) const = 0;
  virtual bool Wants_Bounds() const { return false; }
  // Takes the live matches `live` of segment `segment` (their count is the
  // segment's number of hits), with `bounds` per block (match_set.h; empty
  // when none are known) and `scorer`, which scores any of them
  // (`scorer_walks` as MatchSet says: documents asked in ascending order
  // cost least); the collector scores with it only those it may keep.
  virtual void Collect_Set(std::size_t segment, const DocSet& live, const std::vector<float>& bounds,
                           DocScorer& scorer, bool scorer_walks) = 0;
  // The kept matches, best first; called once, after the last segment.
  virtual std::vector<ScoredDoc> Ranked() = 0;
};

// The collector that keeps the best `wanted` matches of `segments` by
// `rules` (not empty; ties end in document order):
//  - a score rule first: relevance, every match scored in batches, and with
//    highest score first a match scoring below the worst kept is dropped
//    before anything else is looked at; from a set, with highest score
//    first, a block whose bound is below the worst kept is not scored;
//  - a field rule first: date order, for fields whose values rise with the
//    document number (messages added by date): in a segment where they do,
//    only the first (or, reversed, the last) `wanted` matches and those tied
//    with the boundary can be kept, so they are picked from the matches'
//    ends (from a set, only they are scored); elsewhere as a field sort;
//  - a document-number rule first: field sort, single steps, a match scored
//    only when some score could keep it.
// `rules` and `segments` must outlive the collector. Throws InvalidArgument
// for more field rules than a sort may hold (4).
std::unique_ptr<Collector> Make_Collector(const std::vector<SortRule>& rules,
                                          const std::vector<SegmentView>& segments, std::uint32_t wanted);

}  // namespace engine
