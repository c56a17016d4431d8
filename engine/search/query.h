// Queries in three stages: a Query only describes what to match; its
// Compiler meets a searcher and takes collection-wide statistics (document
// frequencies, document count) to weigh itself; a Matcher meets one segment
// and walks its matching documents in ascending order, scoring each.
//
// Scoring is the classic TF-IDF similarity: tf = sqrt(freq), idf = 1 +
// ln(N / (df + 1)), a one-byte length norm 1/sqrt(tokens) per full-text field,
// coord = matching clauses / clauses, and a query norm 1/sqrt(sum of squared
// weights). Match-all and negated clauses weigh nothing and add 0; a range
// clause adds 0 but weighs 1 in the sum of squared weights.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/index_reader.h"

namespace engine {

class Searcher;

inline constexpr std::uint32_t kNoMoreDocs = std::numeric_limits<std::uint32_t>::max();

// Walks one segment's matches in ascending (segment-local) document order.
class Matcher {
 public:
  virtual ~Matcher() = default;
  // The next match after the current one, or kNoMoreDocs.
  virtual std::uint32_t Next() = 0;
  // The first match at or after `target` (beyond the current one), or kNoMoreDocs.
  virtual std::uint32_t Advance(std::uint32_t target) {
    std::uint32_t doc;
    do doc = Next();
    while (doc < target);
    return doc;
  }
  virtual float Score() = 0;
  // Moves through up to `max` further matches, writing each document and its
  // score; returns how many (0 at the end). Matchers with a tight loop of
  // their own override it; the default walks Next() and Score().
  virtual std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) {
    std::uint32_t n = 0;
    for (; n < max; ++n) {
      const std::uint32_t doc = Next();
      if (doc == kNoMoreDocs) break;
      docs[n] = doc;
      scores[n] = Score();
    }
    return n;
  }
  // True when every document of the segment matches and the score is 0, so
  // that a conjunction can leave this matcher out.
  virtual bool Matches_All() const { return false; }
};

class Compiler {
 public:
  virtual ~Compiler() = default;
  virtual float Sum_Of_Squared_Weights() const { return 0.0f; }
  virtual void Normalize(float query_norm) { (void)query_norm; }
  // A matcher over one segment, or nullptr when nothing there can match.
  virtual std::unique_ptr<Matcher> Make_Matcher(const SegmentView& segment) const = 0;
};

class Query {
 public:
  virtual ~Query() = default;
  virtual std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const = 0;
  // A readable form, for tests and diagnostics.
  virtual std::string To_String() const = 0;
  float Boost() const { return boost_; }
  void Set_Boost(float b) { boost_ = b; }

 private:
  float boost_ = 1.0f;
};

using QueryPtr = std::shared_ptr<const Query>;

class TermQuery final : public Query {
 public:
  TermQuery(std::string field, std::string term) : field_(std::move(field)), term_(std::move(term)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;
  const std::string& Field() const { return field_; }
  const std::string& Term() const { return term_; }

 private:
  std::string field_, term_;
};

// Terms at consecutive positions of one field.
class PhraseQuery final : public Query {
 public:
  PhraseQuery(std::string field, std::vector<std::string> terms)
      : field_(std::move(field)), terms_(std::move(terms)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;

 private:
  std::string field_;
  std::vector<std::string> terms_;
};

class ANDQuery final : public Query {
 public:
  explicit ANDQuery(std::vector<QueryPtr> children) : children_(std::move(children)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;
  const std::vector<QueryPtr>& Children() const { return children_; }

 private:
  std::vector<QueryPtr> children_;
};

class ORQuery final : public Query {
 public:
  explicit ORQuery(std::vector<QueryPtr> children) : children_(std::move(children)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;

 private:
  std::vector<QueryPtr> children_;
};

// Every live document that `negated` does not match; scores 0.
class NOTQuery final : public Query {
 public:
  explicit NOTQuery(QueryPtr negated) : negated_(std::move(negated)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;

 private:
  QueryPtr negated_;
};

// Documents matching `required`; those also matching `optional` score higher.
class RequiredOptionalQuery final : public Query {
 public:
  RequiredOptionalQuery(QueryPtr required, QueryPtr optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;

 private:
  QueryPtr required_, optional_;
};

// Documents whose value of a sortable field lies between two terms, compared
// as bytes; each bound inclusive or exclusive, an empty optional meaning
// unbounded. Scores 0.
class RangeQuery final : public Query {
 public:
  RangeQuery(std::string field, std::optional<std::string> lower, std::optional<std::string> upper,
             bool include_lower, bool include_upper)
      : field_(std::move(field)), lower_(std::move(lower)), upper_(std::move(upper)),
        include_lower_(include_lower), include_upper_(include_upper) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;

 private:
  std::string field_;
  std::optional<std::string> lower_, upper_;
  bool include_lower_, include_upper_;
};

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

// Compiles `query` against `searcher` and applies the query norm.
std::unique_ptr<Compiler> compile(const Query& query, const Searcher& searcher);

}  // namespace engine
