// Words of a request against a field (contracts in prefix_terms.h).
#include "library/request/prefix_terms.h"

namespace zelse {

std::vector<FieldToken> field_tokens(const engine::FieldType& type, std::string_view value) {
  std::vector<FieldToken> out;
  if (type.Kind() != engine::FieldKind::FullText) {
    out.push_back(FieldToken{0, static_cast<std::uint32_t>(value.size()), std::string(value), std::string(value)});
    return out;
  }
  for (engine::AnalyzedToken& t : type.Get_Analyzer()->Analyze_With_Surface(value))
    out.push_back(FieldToken{t.start, t.end, std::move(t.term), std::move(t.surface)});
  return out;
}

WordForms word_forms(const engine::FieldType& type, std::string_view word, bool prefix) {
  WordForms out;
  for (engine::Token& t : type.Get_Analyzer()->Split(word)) {
    if (out.terms.size() == kMaxWordTerms) break;
    out.terms.push_back(std::move(t.text));
  }
  if (prefix && !out.terms.empty() && out.terms.size() < kMaxWordTerms) {
    std::vector<std::string> folded = type.Get_Analyzer()->Fold_Prefix(word);
    // The prefix's words and the terms are the same words, one folded and
    // one stemmed; should the two analyses ever disagree, the word is
    // matched whole only.
    if (folded.size() == out.terms.size()) out.last_folded = std::move(folded.back());
  }
  return out;
}

engine::QueryPtr prefix_query(const std::string& field, std::string_view word) {
  return std::make_shared<engine::PrefixQuery>(field, std::string(word));
}

}  // namespace zelse
