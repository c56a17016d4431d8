// The surface words of one segment's field that begin with a given text,
// with the terms they are indexed as: for callers that relate words by
// something other than their terms (the stems of another language).
//
// The surface words are the lexicon's terms that documents spell as they
// are (not the stem-only ones the word list marks) and the word list's
// words. A segment without a word list has only its lexicon's terms, stems
// included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

namespace seg {
class LexiconReader;
class WordListReader;
}  // namespace seg

struct SurfaceWord {
  std::string word;  // folded, unstemmed
  std::string term;  // its term in the lexicon
};

// Every surface word beginning with `prefix` (lexicon words first, then
// word-list words), or nothing when there are more than `limit`: the walk
// stops there, so its cost is bounded whatever the prefix. `words` may be
// null. Throws CorruptionError for a word list ordinal beyond the lexicon.
std::optional<std::vector<SurfaceWord>> surface_words(const seg::LexiconReader& lexicon,
                                                      const seg::WordListReader* words, std::string_view prefix,
                                                      std::size_t limit);

}  // namespace engine
