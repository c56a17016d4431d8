// Visit_Matches: every live match of a query with the score a search gives
// it, for work that needs all matches rather than a page (grouping and
// counting per field value, value_groups.h). It compiles the query once, as
// a search does, so that scores equal those of Searcher::Hits for the same
// query, and leaves deleted documents out through LiveMatches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/search/query.h"
#include "engine/search/searcher.h"

namespace engine {

// Receives the live matches of one search, segment by segment.
class MatchVisitor {
 public:
  virtual ~MatchVisitor() = default;
  // Segment `segment` (its place in the searcher's Segments()) comes next;
  // called for every segment where the query may match, before its matches.
  virtual void Begin_Segment(std::size_t segment) = 0;
  // `n` (at least 1) further live matches of the current segment in
  // ascending order, as the segment's own document numbers, with their
  // scores (a non-finite score given as 0, as collectors count it).
  virtual void Visit(const std::uint32_t* docs, const float* scores, std::uint32_t n) = 0;
};

// Walks every live match of `query` over `searcher` into `visitor`; returns
// their number (the total of Searcher::Hits). Throws what compiling and
// matching throw (CorruptionError on damage).
std::uint32_t Visit_Matches(const Searcher& searcher, const Query& query, MatchVisitor& visitor);

}  // namespace engine
