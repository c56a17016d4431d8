/*
 * Implements the compiler defaults. compile weighs a query and applies its norm, and
 * Make_Match_Set builds a set by walking one matcher in batches. MatcherScorer reads scores by
 * moving one matcher forward, remaking it from its source when an earlier document is asked for.
 */
#include "engine/search/compiler.h"

#include <algorithm>
#include <cmath>

#include "engine/util/error.h"

namespace engine {

std::unique_ptr<Compiler> compile(const Query& query, const Searcher& searcher) {
  std::unique_ptr<Compiler> compiler = query.Make_Compiler(searcher);
  const float sum = compiler->Sum_Of_Squared_Weights();
  // A zero, negative or non-finite sum leaves the weights as they are (norm 1); a sum of 4 gives a
  // norm of 0.5.
  compiler->Normalize(sum > 0.0f && std::isfinite(sum) ? 1.0f / std::sqrt(sum) : 1.0f);
  return compiler;
}

std::uint64_t Compiler::Estimated_Matches(const SegmentView& segment) const {
  return segment.reader->Doc_Count();
}

MatchSet Compiler::Make_Match_Set(const SegmentView& segment, const MatchSetNeeds& needs) const {
  const std::uint32_t count = segment.reader->Doc_Count();
  MatchSet set(count);
  if (needs.bounds) set.bounds.assign(bound_blocks(count), kNoMatch);
  std::unique_ptr<Matcher> matcher = Make_Matcher(segment);
  // Returns before has_matcher is set, so the caller can tell that nothing in this segment can
  // match.
  if (!matcher) return set;
  set.has_matcher = true;
  set.matcher_all = matcher->Matches_All();
  if (needs.scorer) {
    set.scorer = std::make_unique<MatcherScorer>(matcher_source(*this, segment));
    set.scorer_walks = true;
  }
  constexpr std::uint32_t kBatch = 256;
  std::uint32_t docs[kBatch];
  float scores[kBatch];
  while (const std::uint32_t n = matcher->Next_Batch(docs, scores, kBatch)) {
    for (std::uint32_t i = 0; i < n; ++i) {
      set.docs.Set(docs[i]);
      if (!needs.bounds) continue;
      // The collectors count a non-finite score as 0; a bound never below 0.
      const float s = std::isfinite(scores[i]) ? std::max(scores[i], 0.0f) : 0.0f;
      // Each block covers 1 << kBoundBlockShift documents; its bound ends as the largest clamped
      // score of its matches, and a block without matches keeps kNoMatch.
      float& b = set.bounds[docs[i] >> kBoundBlockShift];
      b = std::max(b, s);
    }
  }
  return set;
}

MatcherSource matcher_source(const Compiler& compiler, const SegmentView& segment) {
  return [&compiler, &segment] {
    std::unique_ptr<Matcher> matcher = compiler.Make_Matcher(segment);
    if (!matcher) throw Error("a document to score is in a segment its query has no matcher for");
    return matcher;
  };
}

float MatcherScorer::Score(std::uint32_t doc) {
  // A repeat of the last document returns the cached score; an earlier one needs a fresh matcher,
  // since matchers only move forward: asking 7 then 3 remakes it and walks to 3.
  if (matcher_ && doc == doc_) return score_;
  if (!matcher_ || doc < doc_) matcher_ = make_();
  // Advance stops at the first match at or after doc, so stopping anywhere else means doc is not a
  // match.
  if (matcher_->Advance(doc) != doc) throw Error("a document to score is not a match of its query");
  doc_ = doc;
  return score_ = matcher_->Score();
}

void MatchSet::Constant_Bounds(float score) {
  const float b = std::isfinite(score) ? std::max(score, 0.0f) : kNoBound;
  bounds.assign(bound_blocks(docs.Doc_Count()), kNoMatch);
  // A block spans kBoundBlockDocs / 64 words of the set; blocks with no document stay kNoMatch
  // unless every document matches.
  constexpr std::size_t kWords = kBoundBlockDocs / 64;
  for (std::size_t k = 0; k < bounds.size(); ++k)
    if (all || docs.Any_In_Words(k * kWords, (k + 1) * kWords)) bounds[k] = b;
}

}  // namespace engine
