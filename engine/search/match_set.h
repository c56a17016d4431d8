// Match sets: a query's matches in one segment as a DocSet, with an upper
// bound of their scores per block of documents. A searcher takes them for
// the searches that match many documents (searcher.h): the exact total is a
// population count, a date-ordered page is read from the set's end and only
// its documents are scored, and a relevance page scores only the blocks
// whose bound can still reach it (block-max pruning). The matcher of the same
// query scores what is kept, so every score is the one a full walk gives.
//
// Bounds are conservative: never below the float score the matcher computes
// for any document of the block, so a block is skipped only when none of its
// documents could enter the page. They are kept at or above 0, which keeps
// the coord products of disjunctions monotone; a block where the query cannot
// match holds kNoMatch. Where they can, they are computed with the very
// operations of the scorer, so that a block whose best document ties the
// page's worst score has that score as its bound, and the later rules can
// tell whether it may enter.
//
// A set may come with a DocScorer: the score of any of its documents, the
// float the matcher would give, read from the sets and kept postings instead
// of walking every posting up to it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/search/doc_set.h"

namespace engine {

// Documents per bound: one word of a DocSet.
inline constexpr std::uint32_t kBoundBlockShift = 6;
inline constexpr std::uint32_t kBoundBlockDocs = 1u << kBoundBlockShift;
inline constexpr float kNoMatch = -1.0f;
inline constexpr float kNoBound = std::numeric_limits<float>::infinity();

inline std::size_t bound_blocks(std::uint32_t doc_count) {
  return (std::size_t{doc_count} + kBoundBlockDocs - 1) >> kBoundBlockShift;
}

// The score bound a leaf gives from `top` (the largest score factor of a
// block, computed apart from the weight) times `weight`: lifted by a few
// units in the last place, since the scorer multiplies the same factors in
// another order, and kept at or above 0. Non-finite products give no bound.
inline float leaf_bound(float top, float weight) {
  const float b = top * weight * (1.0f + 1.0f / 1048576.0f);
  if (!(b < kNoBound)) return kNoBound;  // inf or NaN
  return b > 0.0f ? b : 0.0f;
}

// The exact score of documents of a match set. Documents may be asked in any
// order; each must be in the set.
class DocScorer {
 public:
  virtual ~DocScorer() = default;
  virtual float Score(std::uint32_t doc) = 0;
};

// What a match set is asked to carry beside its documents.
struct MatchSetNeeds {
  bool bounds = false;
  bool scorer = false;
};

struct MatchSet {
  explicit MatchSet(std::uint32_t doc_count = 0) : docs(doc_count) {}
  // Every document of the segment matches; `docs` is then left empty of
  // meaning.
  bool all = false;
  // The compiler's Make_Matcher gives a matcher in this segment, and that
  // matcher walks every document scoring 0 (Matcher::Matches_All, which a
  // conjunction drops): what composites need to score as their matchers do.
  bool has_matcher = false;
  bool matcher_all = false;
  DocSet docs;
  // Per block of kBoundBlockDocs documents (bound_blocks of the count): an
  // upper bound of the score of every match there, or kNoMatch. Empty when
  // no bound was asked for or none is known (every block may score anything).
  std::vector<float> bounds;
  // When asked for: scores the set's documents. `scorer_walks`: it moves a
  // matcher, so documents asked in ascending order cost least (a document
  // below the last one starts a new walk).
  std::unique_ptr<DocScorer> scorer;
  bool scorer_walks = false;

  std::uint32_t Doc_Count() const { return docs.Doc_Count(); }
  bool Has_Bounds() const { return !bounds.empty(); }
  float Bound(std::size_t block) const { return bounds.empty() ? kNoBound : bounds[block]; }
  bool Has(std::uint32_t doc) const { return all || docs.Has(doc); }
  // Bounds of `score` in every block that holds a document of the set,
  // kNoMatch elsewhere.
  void Constant_Bounds(float score);
};

// Scores every document alike (prefixes, ranges, negations).
class ConstantScorer final : public DocScorer {
 public:
  explicit ConstantScorer(float score) : score_(score) {}
  float Score(std::uint32_t) override { return score_; }

 private:
  float score_;
};

}  // namespace engine
