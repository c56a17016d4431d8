// Snippets: the part of a long stored value that shows best why a message
// matched. A snippet is made of whole words and holds about `chars`
// characters, counted as grapheme clusters (what a reader sees as one
// character: a letter with its combining marks, an emoji with its
// modifiers), so that no cut ever falls inside a code point, a surrogate
// pair or a combining sequence. Among the runs of words that fit, the one
// holding the most matched words is taken (ties: the earliest); the room
// left is spread around it, about half before. A value without a match
// gives its beginning.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/search/word_pattern.h"
#include "library/request/highlights.h"

namespace zelse {

struct Snippet {
  std::uint32_t start = 0, end = 0;  // bytes of the value
  bool cut_before = false, cut_after = false;
  std::vector<Span> spans;  // the matched words inside it, bytes from `start`
};

// The snippet of `value` (valid UTF-8) whose words are `tokens` (ascending,
// as field_tokens gives them) and matched words `spans` (ascending byte
// spans, as highlight_spans gives them). `chars` is at least 1. A single
// word longer than `chars` is kept whole. Throws std::bad_alloc only.
Snippet make_snippet(std::string_view value, const std::vector<engine::FieldToken>& tokens, const std::vector<Span>& spans,
                     std::uint32_t chars);

}  // namespace zelse
