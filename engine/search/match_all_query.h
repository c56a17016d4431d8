// MatchAllQuery and NoMatchQuery: every document of the index, and none.
// AllMatcher, the walk over every document, is shared with the range family.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/search/compiler.h"
#include "engine/search/intersection.h"

namespace engine {

// Scores 0.
class MatchAllQuery final : public Query {
 public:
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override { return "*"; }
};

class NoMatchQuery final : public Query {
 public:
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override { return "[NOMATCH]"; }
};

// Every document of the segment in turn (deleted ones are left to the
// collector), scoring 0. Subclasses that skip documents clear `all_`.
class AllMatcher : public Matcher {
 public:
  explicit AllMatcher(std::uint32_t doc_count) : count_(doc_count) {}
  std::uint32_t Next() override { return Advance(0); }
  std::uint32_t Advance(std::uint32_t target) override {
    const std::uint32_t next = std::max(target, after(doc_));
    return doc_ = next < count_ ? next : kNoMoreDocs;  // kNoMoreDocs >= any count
  }
  float Score() override { return 0.0f; }
  bool Matches_All() const override { return all_; }

 protected:
  std::uint32_t count_;
  std::uint32_t doc_ = kUnstarted;
  bool all_ = true;
};

}  // namespace engine
