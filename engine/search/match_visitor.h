// Visit_Matches: every live match of a query with the score a search gives
// it, for work that needs all matches rather than a page (grouping and
// counting per field value, value_groups.h). It compiles the query once, as
// a search does, so that scores equal those of Searcher::Hits for the same
// query, and leaves deleted documents out as LiveMatches does. With a page
// wanted too, the walk is the search's own: the collector of Searcher::Hits
// reads the matches through a matcher that shows each live one to the
// visitor on its way. Where the search takes a segment's matches as a set
// (Searcher::Uses_Match_Set: searches that match many), the visitor gets
// them from the set instead, scored by its scorer when it reads scores, and
// the page comes from the search itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/search/doc_set.h"
#include "engine/search/match_set.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"
#include "engine/search/sort_spec.h"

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
  // False when the scores are not read: a search that steps through matches
  // then scores only those it may keep, and the visitor gets zeros.
  virtual bool Wants_Scores() const { return true; }
  // The current segment's live matches as a set (segment numbers), when the
  // search takes them so and no score is read: true when the visitor took
  // them whole (counting, say), false to have them visited one by one.
  virtual bool Count_Set(const DocSet& live) {
    (void)live;
    return false;
  }
  // True when Count_Set takes the current segment's matches (asked after
  // Begin_Segment): a walk then gathers them into a set for it rather than
  // visiting them one by one.
  virtual bool Counts_Sets() const { return false; }
  // Whether the visitor, reading scores, would rather take a segment's
  // matches whole with their score bounds and scorer (Take_Scored_Set) than
  // have every one scored: true when it needs the scores of only some.
  virtual bool Wants_Scored_Sets() const { return false; }
  // The current segment's live matches as a set with score bounds per block
  // and a scorer (match_set.h), valid during the call only: true when the
  // visitor took them (scoring what it needs), false to have them visited
  // one by one with their scores.
  virtual bool Take_Scored_Set(const MatchSet& set) {
    (void)set;
    return false;
  }
};

// Walks every live match of `query` over `searcher` into `visitor`; returns
// their number (the total of Searcher::Hits). Throws what compiling and
// matching throw (CorruptionError on damage).
std::uint32_t Visit_Matches(const Searcher& searcher, const Query& query, MatchVisitor& visitor);

// The scores Searcher::Hits gives `docs`, live matches of `query` (searcher-
// wide numbers, each once, in any order), in the order given: for the few
// matches a walk that read no scores keeps. Throws Error for a document the
// query does not match.
std::vector<float> Score_Matches(const Searcher& searcher, const Query& query, const std::vector<std::uint32_t>& docs);

// The page of Searcher::Hits (the matches ranked by `rules`, empty for
// relevance, from `offset` on, at most `num_wanted`) and the total, found
// by the same collector in the same walk that hands every live match to
// `visitor`: one walk instead of a search and a visit.
struct VisitedPage {
  std::uint32_t total = 0;
  std::vector<ScoredDoc> page;  // searcher-wide numbers, best first
};
VisitedPage Visit_Matches_Paged(const Searcher& searcher, const Query& query, const std::vector<SortRule>& rules,
                                std::uint32_t offset, std::uint32_t num_wanted, MatchVisitor& visitor);

}  // namespace engine
