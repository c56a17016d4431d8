// Boolean queries: conjunction, disjunction, negation and a required clause
// with an optional one. Their compilers sum the children's weights; their
// matchers combine the children's matchers (intersection.h holds the walk
// they share with phrases).
#pragma once

#include <vector>

#include "engine/search/compiler.h"

namespace engine {

class ANDQuery final : public Query {
 public:
  explicit ANDQuery(std::vector<QueryPtr> children) : children_(std::move(children)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;
  void Add_Word_Patterns(WordPatterns* patterns) const override;
  const std::vector<QueryPtr>& Children() const { return children_; }

 private:
  std::vector<QueryPtr> children_;
};

// Scores the sum of the matching children's scores times coord (matching
// children / children).
class ORQuery final : public Query {
 public:
  explicit ORQuery(std::vector<QueryPtr> children) : children_(std::move(children)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;
  void Add_Word_Patterns(WordPatterns* patterns) const override;
  const std::vector<QueryPtr>& Children() const { return children_; }

 private:
  std::vector<QueryPtr> children_;
};

// Every document that `negated` does not match (deleted ones are left to the
// collector); scores 0.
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
  void Add_Word_Patterns(WordPatterns* patterns) const override;
  const QueryPtr& Required() const { return required_; }
  const QueryPtr& Optional() const { return optional_; }

 private:
  QueryPtr required_, optional_;
};

}  // namespace engine
