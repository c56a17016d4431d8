// Sort orders of search results.
#pragma once

#include <string>
#include <vector>

namespace engine {

// One rule of a sort order: by score (highest first unless reversed), by a
// sortable field's value (ascending bytes unless reversed; documents without
// a value come first ascending, last reversed), or by document number.
struct SortRule {
  enum Type { SCORE, FIELD, DOC_ID };
  Type type = SCORE;
  std::string field;
  bool reverse = false;
};

// Rules in order of precedence; ties left by every rule end in document
// order. No rules means relevance.
struct SortSpec {
  std::vector<SortRule> rules;
};

}  // namespace engine
