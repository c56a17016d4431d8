// Matcher: the last of the three stages of search (see compiler.h). A matcher
// meets one segment and walks the documents there that match its query, in
// ascending order, scoring each. It knows nothing of deletions or ranking:
// deleted documents are matched like any other and are left out by the
// consumers (consumer.h), which also decide what is kept.
#pragma once

#include <cstdint>
#include <limits>

namespace engine {

// The answer of every move once a matcher has no further match.
inline constexpr std::uint32_t kNoMoreDocs = std::numeric_limits<std::uint32_t>::max();

// The contract every matcher keeps:
//  - Document numbers are the segment's own (0 to its document count - 1),
//    never searcher-wide ones.
//  - A new matcher stands before its first match. Each move returns a match
//    strictly above the one it stood on, so matches come in ascending order,
//    each once. Once a move has returned kNoMoreDocs the matcher is done;
//    callers make no further move.
//  - A matcher is driven in one of two ways for its whole life: by single
//    steps (Next, Advance, Score) or by batches (Next_Batch), never both.
//    Composite matchers batch from their children's batches and keep no
//    single-step position while doing so.
//  - Score() may be read only while the matcher stands on a match: after Next
//    or Advance returned a document other than kNoMoreDocs and before the
//    next move, any number of times. Reading it is the costly part, so
//    callers read it only for matches they may keep. A score may be
//    non-finite for extreme weights; collectors count such a score as 0.
//  - A matcher is used by one thread at a time, like every engine object.
class Matcher {
 public:
  virtual ~Matcher() = default;
  // Moves to the next match and returns it, or kNoMoreDocs.
  virtual std::uint32_t Next() = 0;
  // Moves to the first match at or above `target` that lies beyond the
  // current one (a target at or below the current match acts as Next), and
  // returns it, or kNoMoreDocs. Skipped documents are never scored.
  virtual std::uint32_t Advance(std::uint32_t target) {
    std::uint32_t doc;
    do doc = Next();
    while (doc < target);
    return doc;
  }
  // The score of the current match (see above for when it may be read).
  virtual float Score() = 0;
  // Moves through up to `max` (at least 1) further matches, writing each
  // document to `docs` and its score to `scores` in ascending order; returns
  // how many, and 0 only when no match is left. `scores` is null when no
  // score is read (a consumer whose ScoreMode is kNone): then nothing is
  // scored. Matchers with a tight loop of their own override it; the default
  // walks Next() and Score(). Score() is not to be read after a batch.
  virtual std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) {
    std::uint32_t n = 0;
    for (; n < max; ++n) {
      const std::uint32_t doc = Next();
      if (doc == kNoMoreDocs) break;
      docs[n] = doc;
      if (scores) scores[n] = Score();
    }
    return n;
  }
  // True when the matcher walks every document of the segment (deleted ones
  // included) and every score is 0, so that a conjunction can leave it out.
  virtual bool Matches_All() const { return false; }
};

}  // namespace engine
