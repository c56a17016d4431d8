// Highlights (contracts in highlights.h).
#include "library/request/highlights.h"

#include "engine/index/word_grams.h"
#include "library/request/prefix_terms.h"

namespace zelse {
namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Marks the words of every place where `p` matches, starting at each word.
void mark(const std::vector<FieldToken>& tokens, const MatchPattern& p, std::vector<bool>* marked) {
  if (p.kind != MatchPattern::Kind::kWords) {
    const engine::WordMatch how = p.kind == MatchPattern::Kind::kInside ? engine::WordMatch::kInside
                                  : p.kind == MatchPattern::Kind::kPart ? engine::WordMatch::kPart
                                                                        : engine::WordMatch::kPartPrefix;
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (engine::word_matches(tokens[i].folded, p.prefix, how)) (*marked)[i] = true;
    return;
  }
  const std::size_t n = p.terms.size() + (p.prefix.empty() ? 0 : 1);
  if (n == 0 || n > tokens.size()) return;
  for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
    std::size_t k = 0;
    while (k < p.terms.size() && tokens[i + k].term == p.terms[k]) ++k;
    if (k < p.terms.size()) continue;
    if (!p.prefix.empty() && !starts_with(tokens[i + k].folded, p.prefix)) continue;
    for (std::size_t j = i; j < i + n; ++j) (*marked)[j] = true;
  }
}

}  // namespace

std::vector<Span> highlight_spans(const engine::FieldType& type, std::string_view value,
                                  const std::vector<MatchPattern>& patterns) {
  std::vector<Span> spans;
  if (patterns.empty() || value.empty()) return spans;
  const std::vector<FieldToken> tokens = field_tokens(type, value);
  std::vector<bool> marked(tokens.size(), false);
  for (const MatchPattern& p : patterns) mark(tokens, p, &marked);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!marked[i]) continue;
    const Span s{tokens[i].start, tokens[i].end};
    // Two words of one stretch of text (a ligature cut in two) give one pair.
    if (!spans.empty() && spans.back() == s) continue;
    spans.push_back(s);
  }
  return spans;
}

std::vector<Span> to_utf16_spans(std::string_view value, const std::vector<Span>& spans) {
  std::vector<Span> out;
  out.reserve(spans.size());
  std::uint32_t byte = 0, unit = 0;
  // Code units up to `target`, walking on from the last position (spans ascend).
  auto advance = [&](std::uint32_t target) {
    while (byte < target && byte < value.size()) {
      const auto c = static_cast<unsigned char>(value[byte]);
      const std::uint32_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      unit += len == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
      byte += len;
    }
    return unit;
  };
  for (const Span& s : spans) {
    const std::uint32_t start = advance(s.first);
    out.emplace_back(start, advance(s.second));
  }
  return out;
}

}  // namespace zelse
