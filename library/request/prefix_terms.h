// How a word of a request meets a full-text field: the terms the field's
// analyser makes of it, and the folded, unstemmed form of its last word that
// matches as the beginning of indexed words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/query.h"
#include "engine/search/query_parser.h"

namespace zelse {

struct WordForms {
  std::vector<std::string> terms;  // as the field indexes them (at most kMaxWordTerms)
  std::string last_folded;         // the last word folded but not stemmed; empty without one
};

// Terms kept of one word or phrase: the query language's own limit, so that
// no pasted text makes a query longer than the query language allows.
inline constexpr std::size_t kMaxWordTerms = engine::QueryParser::kMaxTerms;

// One word of a stored value: where it lies (bytes), its term and its
// folded, unstemmed form (which a prefix is compared with).
struct FieldToken {
  std::uint32_t start = 0, end = 0;
  std::string term;
  std::string folded;
};

// The words of a stored value of a field of `type` (any indexed type; an
// exact-value field's value is one word).
std::vector<FieldToken> field_tokens(const engine::FieldType& type, std::string_view value);

// `type` is a full-text field type; `last_folded` is filled in only when
// `prefix` is set.
WordForms word_forms(const engine::FieldType& type, std::string_view word, bool prefix);

// Every document whose `field` holds a word beginning with `word` as the
// user typed it (the engine folds it as the field's analyser does, without
// stemming; the words before a last one must stand right before it).
engine::QueryPtr prefix_query(const std::string& field, std::string_view word);

}  // namespace zelse
