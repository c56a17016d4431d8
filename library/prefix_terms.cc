// Words of a request against a field (contracts in prefix_terms.h).
#include "library/prefix_terms.h"

namespace zelse {

// Runs the field's analyser over the word and keeps at most kMaxWordTerms of its terms. Any terms
// after that are dropped.
WordForms word_forms(const engine::FieldType& type, std::string_view word) {
  WordForms out;
  for (engine::Token& t : type.Get_Analyzer()->Split(word)) {
    if (out.terms.size() == kMaxWordTerms) break;
    out.terms.push_back(std::move(t.text));
  }
  return out;
}

// A value that is not full text is one token: bytes 0 to its size, with the value as both strings.
// Full text gets the analyser's tokens and offsets, with an empty last member.
std::vector<FieldToken> field_tokens(const engine::FieldType& type, std::string_view value) {
  std::vector<FieldToken> out;
  if (type.Kind() != engine::FieldKind::FullText) {
    out.push_back(FieldToken{0, static_cast<std::uint32_t>(value.size()), std::string(value), std::string(value)});
    return out;
  }
  for (engine::Token& t : type.Get_Analyzer()->Split(value)) out.push_back(FieldToken{t.start, t.end, std::move(t.text), {}});
  return out;
}

engine::QueryPtr prefix_query(const std::string&, const std::string&) { return nullptr; }

}  // namespace zelse
