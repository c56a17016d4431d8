// EmojiTokenizer: the emoji of a text as tokens, one per emoji as a reader
// sees it, folded so that the variants of one emoji are one term.
#pragma once

#include <string_view>

#include "engine/analysis/analyzer.h"

namespace engine {

// An emoji is taken whole as Unicode's emoji sequences build it (UTS #51,
// with ICU's emoji properties):
//   a character with the Emoji or Extended_Pictographic property, with the
//     modifiers, variation selectors and tag characters that follow it;
//   ZWJ sequences (👨‍👩‍👧), one token however many characters they join;
//   flags: two regional indicators (🇫🇷); subdivision flags by their tags;
//   keycaps: a digit, "#" or "*" followed by U+20E3 (1️⃣); a digit, "#" or
//     "*" alone is no emoji.
// Folding: skin-tone modifiers (U+1F3FB..U+1F3FF) and the variation
// selectors U+FE0E and U+FE0F are left out of the term, so 👍🏽 and 👍 are
// one term, and so are ❤ and ❤️. A lone regional indicator gives nothing.
// Token offsets take in the whole sequence as written.
class EmojiTokenizer final : public Analyzer {
 public:
  void Transform(std::vector<Token>& tokens) const override;
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  bool Is_Tokenizer() const override { return true; }

  // False when `text` surely holds no emoji (a quick look at its bytes for
  // the few blocks where emoji lie), so that a caller can skip analysing
  // it: plain text, punctuation such as "…" and "’", and CJK text cost one
  // pass over the bytes.
  static bool May_Hold_Emoji(std::string_view text);
};

}  // namespace engine
