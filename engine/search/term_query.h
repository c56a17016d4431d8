// TermQuery: documents holding one term in one field.
#pragma once

#include <string>

#include "engine/search/compiler.h"

namespace engine {

// Compiles to a weight of idf across the whole searcher times the boost; in a segment, a term held
// by a large share of its documents is matched from its cached document set.
class TermQuery final : public Query {
 public:
  TermQuery(std::string field, std::string term) : field_(std::move(field)), term_(std::move(term)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  // Gives field and term joined by a colon.
  std::string To_String() const override;
  // Appends the term as a one-word pattern under its field.
  void Add_Word_Patterns(WordPatterns* patterns) const override;
  const std::string& Field() const { return field_; }
  const std::string& Term() const { return term_; }

 private:
  std::string field_, term_;
};

}  // namespace engine
