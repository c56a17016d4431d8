// What the words of a query match, for highlighting: per field, runs of
// words a clause matches (WordPattern), and the stored value's words they
// are compared with (FieldToken). Every query kind that matches words says
// what it matches (Query::Add_Word_Patterns), and word_query.h gives the
// patterns of the clauses it builds beside them, so that highlights mark
// what the engine matched without knowing how each query kind matches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/schema.h"

namespace engine {

// A run of words of one field that a clause of a query matches: the terms
// at consecutive positions and then, when `prefix` is set, one word whose
// folded, unstemmed form begins with `prefix`. `terms` may be empty for a
// lone prefix; `prefix` empty means no prefix word. `kind` other than
// kWords: a single word (no terms) holding the folded `prefix` inside it,
// or as one of its joined parts, or at the start of one of them (WordMatch,
// trigram_table.h).
struct WordPattern {
  enum class Kind { kWords, kInside, kPart, kPartPrefix };
  std::vector<std::string> terms;
  std::string prefix;
  Kind kind = Kind::kWords;
};

// Patterns by field name.
using WordPatterns = std::map<std::string, std::vector<WordPattern>>;

// One word of a stored value: where it lies (bytes), its term and its
// folded, unstemmed form (which a prefix is compared with).
struct FieldToken {
  std::uint32_t start = 0, end = 0;
  std::string term;
  std::string folded;
};

// The words of a stored value of a field of `type` (any indexed type; an
// exact-value field's value is one word).
std::vector<FieldToken> field_tokens(const FieldType& type, std::string_view value);

// Per word of `tokens`, whether a place where one of `patterns` matches
// covers it (every word of the place is marked).
std::vector<bool> matched_words(const std::vector<FieldToken>& tokens, const std::vector<WordPattern>& patterns);

}  // namespace engine
