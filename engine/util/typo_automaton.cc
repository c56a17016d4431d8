// The rows of the optimal string alignment table, one per code point of a
// candidate (contracts in typo_automaton.h).
#include "engine/util/typo_automaton.h"

#include <algorithm>

namespace engine {

int typo_edits_for(std::size_t code_points) {
  if (code_points < 5) return 0;
  return code_points <= 8 ? 1 : 2;
}

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
    if (len == 0 || i + len > text.size()) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(c);
    i += len;
  }
  return out;
}

TypoAutomaton::TypoAutomaton(std::string_view word, int max_edits)
    : word_(utf8_code_points(word)), max_(std::clamp(max_edits, 0, 2)) {
  if (!word.empty()) {
    const auto b = static_cast<unsigned char>(word[0]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    first_ = std::string(word.substr(0, std::min(len, word.size())));
  }
  rows_.resize(word_.size() + 1);
  for (std::size_t i = 0; i <= word_.size(); ++i) rows_[i] = static_cast<std::uint8_t>(std::min<std::size_t>(i, max_ + 1));
}

void TypoAutomaton::Truncate(std::size_t depth) {
  fed_.resize(depth);
  rows_.resize((depth + 1) * (word_.size() + 1));
}

bool TypoAutomaton::Push(char32_t c) {
  const std::size_t m = word_.size();
  const std::size_t j = fed_.size() + 1;
  fed_.push_back(c);
  rows_.resize((j + 1) * (m + 1));
  const std::uint8_t* up = row(j - 1);
  const std::uint8_t* up2 = j >= 2 ? row(j - 2) : nullptr;
  std::uint8_t* cur = row(j);
  const auto cap = static_cast<std::uint8_t>(max_ + 1);
  cur[0] = static_cast<std::uint8_t>(std::min<std::size_t>(j, cap));
  std::uint8_t least = cur[0];
  for (std::size_t i = 1; i <= m; ++i) {
    int v = std::min({up[i] + 1, cur[i - 1] + 1, up[i - 1] + (c == word_[i - 1] ? 0 : 1)});
    // Two neighbours swapped: this code point is the word's previous one
    // and the one fed before it the word's current one.
    if (up2 != nullptr && i >= 2 && c == word_[i - 2] && fed_[j - 2] == word_[i - 1]) v = std::min(v, up2[i - 2] + 1);
    cur[i] = static_cast<std::uint8_t>(std::min<int>(v, cap));
    least = std::min(least, cur[i]);
  }
  // Every later row's entries are at least this row's least one (a swap
  // reaches two rows back, but the entry beside it in this row is no more
  // than that plus one), so past the limit nothing can come back under it.
  return least <= max_;
}

int TypoAutomaton::Match(std::string_view candidate) {
  Truncate(0);
  if (first_.empty() || candidate.substr(0, first_.size()) != first_) return -1;
  for (char32_t c : utf8_code_points(candidate))
    if (!Push(c)) return -1;
  const int d = Distance();
  return d <= max_ ? d : -1;
}

}  // namespace engine
