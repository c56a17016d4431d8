// RangeQuery: documents whose value of a sortable field lies between two
// terms, read from the field's sort column.
#pragma once

#include <optional>
#include <string>

#include "engine/search/compiler.h"

namespace engine {

// Bounds are compared as bytes; each is inclusive or exclusive, an empty
// optional meaning unbounded. Scores 0.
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

}  // namespace engine
