// Highlights (contracts in highlights.h).
#include "library/request/highlights.h"

namespace zelse {

std::vector<Span> highlight_spans(const engine::FieldType& type, std::string_view value,
                                  const std::vector<engine::WordPattern>& patterns) {
  std::vector<Span> spans;
  if (patterns.empty() || value.empty()) return spans;
  const std::vector<engine::FieldToken> tokens = engine::field_tokens(type, value);
  const std::vector<bool> marked = engine::matched_words(tokens, patterns);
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
