// PhraseQuery: terms at consecutive positions of one field.
#pragma once

#include <string>
#include <vector>

#include "engine/search/compiler.h"

namespace engine {

// Matches its terms, in the given order, at consecutive positions of one field. Its compiler
// weighs the phrase by the sum of its terms' idfs.
class PhraseQuery final : public Query {
 public:
  PhraseQuery(std::string field, std::vector<std::string> terms)
      : field_(std::move(field)), terms_(std::move(terms)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;
  void Add_Word_Patterns(WordPatterns* patterns) const override;
  const std::string& Field() const { return field_; }
  const std::vector<std::string>& Terms() const { return terms_; }

 private:
  std::string field_;
  std::vector<std::string> terms_;
};

}  // namespace engine
