// Patterns of matched words and their places in stored values (contracts
// in word_pattern.h).
#include "engine/search/word_pattern.h"

#include "engine/index/trigram_table.h"

namespace engine {
namespace {

// Byte-wise prefix test: `s` must be at least as long as `prefix`, and an empty prefix matches any
// string.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Marks the words of every place where `p` matches, starting at each word.
void mark(const std::vector<FieldToken>& tokens, const WordPattern& p, std::vector<bool>* marked) {
  // Kinds other than kWords ignore `terms` and test each word alone against `prefix`, since such a
  // pattern is a single word.
  if (p.kind != WordPattern::Kind::kWords) {
    const WordMatch how = p.kind == WordPattern::Kind::kInside ? WordMatch::kInside
                          : p.kind == WordPattern::Kind::kPart ? WordMatch::kPart
                                                               : WordMatch::kPartPrefix;
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (word_matches(tokens[i].folded, p.prefix, how)) (*marked)[i] = true;
    return;
  }
  // The run's length is one word per term plus one for the prefix word; terms {a, b} with prefix
  // "c" span 3 words.
  const std::size_t n = p.terms.size() + (p.prefix.empty() ? 0 : 1);
  if (n == 0 || n > tokens.size()) return;
  for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
    std::size_t k = 0;
    while (k < p.terms.size() && tokens[i + k].term == p.terms[k]) ++k;
    // `k` counts the leading terms that match from word `i`, and the place is skipped unless all
    // of them do.
    if (k < p.terms.size()) continue;
    // The prefix word comes right after the terms, at `i + k`, and is compared with the folded
    // form rather than the term.
    if (!p.prefix.empty() && !starts_with(tokens[i + k].folded, p.prefix)) continue;
    // Overlapping places can mark the same words, and a mark is never cleared.
    for (std::size_t j = i; j < i + n; ++j) (*marked)[j] = true;
  }
}

}  // namespace

std::vector<FieldToken> field_tokens(const FieldType& type, std::string_view value) {
  std::vector<FieldToken> out;
  // Any non-full-text field gives one token spanning the whole value, with the raw value as both
  // its term and its folded form.
  if (type.Kind() != FieldKind::kFullText) {
    out.push_back(FieldToken{0, static_cast<std::uint32_t>(value.size()), std::string(value), std::string(value)});
    return out;
  }
  for (AnalyzedToken& t : type.Get_Analyzer()->Analyze_With_Surface(value))
    out.push_back(FieldToken{t.start, t.end, std::move(t.term), std::move(t.surface)});
  return out;
}

std::vector<bool> matched_words(const std::vector<FieldToken>& tokens, const std::vector<WordPattern>& patterns) {
  std::vector<bool> marked(tokens.size(), false);
  // Marks build up across patterns, so a word is marked if any pattern covers it.
  for (const WordPattern& p : patterns) mark(tokens, p, &marked);
  return marked;
}

}  // namespace engine
