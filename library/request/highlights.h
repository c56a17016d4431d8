// Highlights: where in a stored value the words of a request matched. One
// [start, end) pair per matched word, in text order, each delimiting the
// word exactly in the stored value: in bytes of its UTF-8, or in UTF-16
// code units (the string indices of JavaScript). Words of a phrase are
// marked only where the whole phrase matched; a prefix marks every word
// that begins with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/word_pattern.h"

namespace zelse {

using Span = std::pair<std::uint32_t, std::uint32_t>;

// The spans in `value` (a stored value of a field of `type`) that
// `patterns` match, in byte offsets, ascending.
std::vector<Span> highlight_spans(const engine::FieldType& type, std::string_view value,
                                  const std::vector<engine::WordPattern>& patterns);

// The same spans in UTF-16 code units of valid UTF-8 `value`.
std::vector<Span> to_utf16_spans(std::string_view value, const std::vector<Span>& spans);

}  // namespace zelse
