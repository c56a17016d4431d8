// Queries in three stages: a Query only describes what to match; its
// Compiler meets a searcher and takes collection-wide statistics (document
// frequencies, document count) to weigh itself; a Matcher (matcher.h) meets
// one segment and walks its matching documents in ascending order, scoring
// each. Each family of queries keeps its query, compiler and matcher in one
// file pair (term_query, phrase_query, boolean_query, range_query,
// match_all_query); how scores are made is in similarity.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/index/index_reader.h"
#include "engine/search/match_set.h"
#include "engine/search/matcher.h"
#include "engine/search/word_pattern.h"

namespace engine {

class Searcher;

// A query weighed against one searcher; makes a matcher per segment.
class Compiler {
 public:
  virtual ~Compiler() = default;
  // This query's share of the query norm; 0 for clauses that weigh nothing.
  virtual float Sum_Of_Squared_Weights() const { return 0.0f; }
  // Takes the query norm (1 / sqrt of the whole query's sum) into the weights.
  virtual void Normalize(float query_norm) { (void)query_norm; }
  // A matcher over one segment, or nullptr when nothing there can match.
  // The matcher reads the segment's data and must not outlive `segment`'s
  // reader; the compiler may go first.
  virtual std::unique_ptr<Matcher> Make_Matcher(const SegmentView& segment) const = 0;
  // About how many documents of `segment` match, from what is known cheaply
  // (document frequencies, a prefix's documents): the searcher takes match
  // sets for searches that match many. Never below 0; the segment's document
  // count when unknown.
  virtual std::uint64_t Estimated_Matches(const SegmentView& segment) const;
  // The documents of `segment` that match (deleted ones included), and as
  // `needs` asks an upper bound of their scores per block and a scorer
  // (match_set.h). The matcher of the same compiler matches exactly these
  // documents and gives the same scores. The default walks the matcher (its
  // bounds the largest score of each block) and scores with a matcher; the
  // query families that can build the set from postings and sets do so.
  virtual MatchSet Make_Match_Set(const SegmentView& segment, const MatchSetNeeds& needs) const;
};

// Makes new matchers of one query over one segment, each standing before
// its first match.
using MatcherSource = std::function<std::unique_ptr<Matcher>()>;

// The matchers of `compiler` over `segment`, for scoring documents it is
// known to match: the source throws Error when the compiler has no matcher
// there. The compiler and the segment must outlive the source.
MatcherSource matcher_source(const Compiler& compiler, const SegmentView& segment);

// Scores documents a query matches with its matchers: the one way a score
// is read for a document found otherwise (a match set without a scorer of
// its own, the few documents a walk keeps). A matcher from `make` is moved
// to each document; a new one is made when a document below the last one
// is asked for, so documents asked in ascending order cost one walk.
// Throws Error for a document the query does not match.
class MatcherScorer final : public DocScorer {
 public:
  explicit MatcherScorer(MatcherSource make) : make_(std::move(make)) {}
  float Score(std::uint32_t doc) override;

 private:
  MatcherSource make_;
  std::unique_ptr<Matcher> matcher_;
  std::uint32_t doc_ = 0;
  float score_ = 0.0f;
};

class Query {
 public:
  virtual ~Query() = default;
  // Weighs the query with `searcher`'s statistics; the searcher is only read
  // while compiling.
  virtual std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const = 0;
  // A readable form, for tests and diagnostics.
  virtual std::string To_String() const = 0;
  // Adds, per field, what the query's positive clauses match, for
  // highlighting the words of matched documents (word_pattern.h): terms and
  // phrases say so, composites ask their positive clauses. Negations,
  // ranges and the rest add nothing.
  virtual void Add_Word_Patterns(WordPatterns* patterns) const { (void)patterns; }
  float Boost() const { return boost_; }
  void Set_Boost(float b) { boost_ = b; }

 private:
  float boost_ = 1.0f;
};

using QueryPtr = std::shared_ptr<const Query>;

// Compiles `query` against `searcher` and applies the query norm.
std::unique_ptr<Compiler> compile(const Query& query, const Searcher& searcher);

}  // namespace engine
