// DocSetCompiler: the compiler of a query whose matches in a segment are
// worked out whole as a document bitset, every match scoring alike (the
// boost times the query norm, the boost squared in the norm): prefixes, and
// words found inside words. What differs between them is only how a
// segment's bitset is found.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/index/segment_format.h"
#include "engine/search/compiler.h"
#include "engine/search/doc_set.h"

namespace engine {

class DocSetCompiler : public Compiler {
 public:
  explicit DocSetCompiler(float boost) : boost_(boost) {}
  float Sum_Of_Squared_Weights() const final { return boost_ * boost_; }
  void Normalize(float norm) final { score_ = boost_ * norm; }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const final;
  // The bitset's count: exact, since the bitset is built anyway.
  std::uint64_t Estimated_Matches(const SegmentView& seg) const final;
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const final;

 protected:
  // The documents of `seg` that match, or null when none can; asked at most
  // once per segment for this compiler. Throws what reading the segment
  // throws (CorruptionError on damage).
  virtual std::shared_ptr<const DocSet> Find_Docs(const SegmentView& seg) const = 0;

 private:
  struct Found {
    const SegReader* reader;
    std::shared_ptr<const DocSet> docs;
    std::uint32_t count;
  };
  // Worked out once per segment (the estimate, the set and the matcher all
  // ask).
  const Found& found_in(const SegmentView& seg) const;

  float boost_;
  float score_ = 0.0f;
  mutable std::vector<Found> memo_;
};

// The documents of `reader` holding any of `terms` (deleted ones included).
DocSet docs_holding(const SegReader& reader, const std::vector<seg::TermInfo>& terms);

}  // namespace engine
