// Compilers of the match-all and no-match queries; both weigh nothing.
#include "engine/search/match_all_query.h"

#include "engine/search/searcher.h"

namespace engine {
namespace {

class MatchAllCompiler final : public Compiler {
 public:
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // Walks documents 0 to Doc_Count - 1, deleted ones included; the collector drops those.
    return std::make_unique<AllMatcher>(seg.reader->Doc_Count());
  }
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    MatchSet out(seg.reader->Doc_Count());
    // all tells users of the set to ignore docs, which holds no bits; matcher_all says the matcher
    // scores 0 on every document, so a conjunction can drop it.
    out.all = out.has_matcher = out.matcher_all = true;
    // Bounds and scorer agree with AllMatcher's score of 0.
    if (needs.bounds) out.Constant_Bounds(0.0f);
    if (needs.scorer) out.scorer = std::make_unique<ConstantScorer>(0.0f);
    return out;
  }
};

class NoMatchCompiler final : public Compiler {
 public:
  // Null means no matches in this segment; callers such as Visit_Matches skip it.
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView&) const override { return nullptr; }
  std::uint64_t Estimated_Matches(const SegmentView&) const override { return 0; }
};

}  // namespace

std::unique_ptr<Compiler> MatchAllQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<MatchAllCompiler>();
}

std::unique_ptr<Compiler> NoMatchQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<NoMatchCompiler>();
}

}  // namespace engine
