// Compilers of the match-all and no-match queries; both weigh nothing.
#include "engine/search/match_all_query.h"

#include "engine/search/searcher.h"

namespace engine {
namespace {

class MatchAllCompiler final : public Compiler {
 public:
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    return std::make_unique<AllMatcher>(seg.reader->Doc_Count());
  }
};

class NoMatchCompiler final : public Compiler {
 public:
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView&) const override { return nullptr; }
};

}  // namespace

std::unique_ptr<Compiler> MatchAllQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<MatchAllCompiler>();
}

std::unique_ptr<Compiler> NoMatchQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<NoMatchCompiler>();
}

}  // namespace engine
