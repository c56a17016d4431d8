// Forgiving typos ("typos": "auto"): what a finished word that matches
// nothing in the searched fields may have meant.
//
// A word is read with typos only when none of the searched fields holds it
// as typed (its term, for an exact-value field its whole value; counted
// over every document of the indexes searched, deleted ones included) and
// it is one word there (a word a field cuts into several, like
// john.doe@example.com, is not read otherwise). Its folded, unstemmed form
// is then compared with the surface words of each searched full-text field
// of every segment (engine/index/typo_terms.h): a word of 5 to 8 code
// points may be one edit away, of 9 or more two, the first code point never
// changes (typo_edits_for, TypoAutomaton). Of the words found, the closest
// are kept, then the most frequent (documents of their term over the
// segments), then in byte order: at most kMaxTypoWords.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/searcher.h"

namespace zelse {

inline constexpr std::size_t kMaxTypoWords = 8;

struct TypoReading {
  std::vector<std::string> words;  // the surface words read, best first
  // (field, term) pairs the words are indexed as, each once, in the order
  // of the words.
  std::vector<std::pair<std::string, std::string>> terms;
};

// What `word` (as the user typed it) may have meant in `fields`; empty when
// it matches as typed or nothing is near enough. Throws std::bad_alloc and
// the engine's errors for a damaged index.
TypoReading read_typo(const engine::Searcher& searcher, const engine::Schema& schema,
                      const std::vector<std::string>& fields, std::string_view word);

}  // namespace zelse
