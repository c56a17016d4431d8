// Snippets (contracts in snippets.h).
#include "library/request/snippets.h"

#include <utf8proc.h>

#include <algorithm>

namespace zelse {
namespace {

// Where each grapheme cluster of `value` starts, in bytes, then the size.
std::vector<std::uint32_t> cluster_starts(std::string_view value) {
  std::vector<std::uint32_t> starts;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(value.data());
  const auto size = static_cast<utf8proc_ssize_t>(value.size());
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  for (utf8proc_ssize_t at = 0; at < size;) {
    utf8proc_int32_t c;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + at, size - at, &c);
    if (len <= 0) {  // not UTF-8 here: each byte its own character
      c = -1;
      len = 1;
    }
    if (previous < 0 || c < 0 || utf8proc_grapheme_break_stateful(previous, c, &state))
      starts.push_back(static_cast<std::uint32_t>(at));
    previous = c;
    at += len;
  }
  starts.push_back(static_cast<std::uint32_t>(value.size()));
  return starts;
}

struct Word {
  std::uint32_t start, end;  // bytes, on cluster boundaries
  bool matched;
};

}  // namespace

Snippet make_snippet(std::string_view value, const std::vector<engine::FieldToken>& tokens, const std::vector<Span>& spans,
                     std::uint32_t chars) {
  Snippet out;
  const std::vector<std::uint32_t> starts = cluster_starts(value);
  const auto clusters = static_cast<std::uint32_t>(starts.size() - 1);
  // The cluster index of a byte offset: of the cluster it starts, or of the
  // next one when it lies inside a cluster.
  auto index = [&](std::uint32_t byte) {
    return static_cast<std::uint32_t>(std::lower_bound(starts.begin(), starts.end(), byte) - starts.begin());
  };
  auto finish = [&](std::uint32_t start, std::uint32_t end) {
    out.start = start;
    out.end = end;
    out.cut_before = start > 0;
    out.cut_after = end < value.size();
    for (const Span& s : spans)
      if (s.first >= start && s.second <= end) out.spans.emplace_back(s.first - start, s.second - start);
    return out;
  };
  if (clusters <= chars) return finish(0, static_cast<std::uint32_t>(value.size()));

  // The words on whole clusters; a stretch of text cut into two words (a
  // ligature) is one word here.
  std::vector<Word> words;
  for (const engine::FieldToken& t : tokens) {
    const std::uint32_t first = index(t.start + 1) - 1, last = index(t.end);
    const Word w{starts[first], starts[last], false};
    if (!words.empty() && w.start < words.back().end) {
      words.back().end = std::max(words.back().end, w.end);
      continue;
    }
    words.push_back(w);
  }
  if (words.empty()) return finish(0, starts[chars]);  // no word at all: the first characters
  std::vector<std::size_t> matched;
  std::size_t s = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    while (s < spans.size() && spans[s].second <= words[i].start) ++s;
    if (s < spans.size() && spans[s].first < words[i].end) {
      words[i].matched = true;
      matched.push_back(i);
    }
  }
  // Characters from the start of word i to the end of word j.
  auto width = [&](std::size_t i, std::size_t j) { return index(words[j].end) - index(words[i].start); };

  // The run of matched words that fits and holds the most (the earliest
  // of equals); without a match, the first word.
  std::size_t lo = 0, hi = 0;
  if (!matched.empty()) {
    std::size_t best = 0;
    for (std::size_t a = 0, b = 0; a < matched.size(); ++a) {
      b = std::max(b, a);
      while (b + 1 < matched.size() && width(matched[a], matched[b + 1]) <= chars) ++b;
      if (b - a + 1 > best) {
        best = b - a + 1;
        lo = matched[a];
        hi = matched[b];
      }
    }
  }
  // The room left: about half before the run, the rest after it, and what
  // the end of the value leaves unused before it again.
  const std::uint32_t used = width(lo, hi);
  const std::uint32_t before = used < chars ? (chars - used) / 2 : 0;
  while (lo > 0 && width(lo - 1, hi) - used <= before) --lo;
  while (hi + 1 < words.size() && width(lo, hi + 1) <= chars) ++hi;
  while (lo > 0 && width(lo - 1, hi) <= chars) --lo;
  // Nothing but spaces and signs before the first word or after the last
  // one is no reason to say the text was cut.
  return finish(lo == 0 ? 0 : words[lo].start,
                hi + 1 == words.size() ? static_cast<std::uint32_t>(value.size()) : words[hi].end);
}

}  // namespace zelse
