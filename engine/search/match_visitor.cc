#include "engine/search/match_visitor.h"

#include <cmath>

#include "engine/search/collector.h"
#include "engine/search/compiler.h"

namespace engine {

std::uint32_t Visit_Matches(const Searcher& searcher, const Query& query, MatchVisitor& visitor) {
  constexpr std::uint32_t kBatch = 256;
  std::unique_ptr<Compiler> compiler = compile(query, searcher);
  const std::vector<SegmentView>& segments = searcher.Segments();
  std::uint32_t total = 0;
  std::uint32_t docs[kBatch];
  float scores[kBatch];
  for (std::size_t si = 0; si < segments.size(); ++si) {
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(segments[si]);
    if (!matcher) continue;
    visitor.Begin_Segment(si);
    LiveMatches live(*matcher, segments[si].deletions.get());
    for (std::uint32_t n; (n = live.Next_Batch(docs, scores, kBatch)) > 0;) {
      for (std::uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(scores[i])) scores[i] = 0.0f;
      visitor.Visit(docs, scores, n);
    }
    total += live.Count();
  }
  return total;
}

}  // namespace engine
