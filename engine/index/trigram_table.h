// TrigramTable: the words of one segment's field found by what they hold
// inside them ("book" in notebook, "garden" in www.garden.org) without
// reading every word per search.
//
// The table lists the field's surface words, each with its term's ordinal
// (the same words typo_terms.h walks: the lexicon's terms that documents
// spell as they are and the word list's words; a segment without a word
// list has only its lexicon's terms, stems included), and maps every trigram
// (run of three code points) of a word to the words holding it. A word of
// three or more code points is looked for by intersecting the lists of its
// trigrams and checking each candidate with a substring test, so the cost
// follows the words that share its rarest trigram, not the size of the field.
//
// Parts: a word joined by `.`, `_`, `'`, `:`, `@` or U+2019 (www.garden.org,
// l'arbre, l’arbre, snake_case) has parts between those characters; a part
// match is an occurrence that starts at the word's start or after such a
// character (and, for a whole part, ends at the word's end or before one).
// A two-code-point word is looked for as a part through the runs it makes
// with the joining characters around it. A one-code-point word is not
// looked for at all.
//
// Built from the segment's lexicon and word list on first use (no file
// holds it); inside_query.cc keeps the built tables per segment reader in a
// bounded cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

namespace seg {
class LexiconReader;
class WordListReader;
}  // namespace seg

enum class WordMatch {
  kInside,      // the typed word anywhere inside the word (3+ code points)
  kPart,        // a part of the word equal to the typed word (2+ code points)
  kPartPrefix,  // a part of the word beginning with the typed word (2+ code points)
};

// The characters that join the parts of a word: `.`, `_`, `'`, `:`, `@`
// and the typographic apostrophe U+2019 (l’arbre, as phones type it).
inline constexpr std::string_view kTypographicApostrophe = "\xE2\x80\x99";
inline bool joins_parts(char c) { return c == '.' || c == '_' || c == '\'' || c == ':' || c == '@'; }
// True when a joining character ends right before byte `at` of `word`.
inline bool joiner_before(std::string_view word, std::size_t at) {
  return at > 0 && (joins_parts(word[at - 1]) || (at >= 3 && word.substr(at - 3, 3) == kTypographicApostrophe));
}
// True when a joining character starts at byte `at` of `word`.
inline bool joiner_at(std::string_view word, std::size_t at) {
  return at < word.size() && (joins_parts(word[at]) || word.substr(at, 3) == kTypographicApostrophe);
}

// True when `word` matches `typed` (both folded) as `how` says. Only a word
// holding a joining character has parts: a word without one (equal to
// `typed`, or beginning with it) is the term's or the prefix's to find.
bool word_matches(std::string_view word, std::string_view typed, WordMatch how);

class TrigramTable {
 public:
  // Throws CorruptionError for a word-list ordinal beyond the lexicon, and
  // std::bad_alloc. `joined_only`: only the words holding a joining
  // character, the only ones with parts: a table for part matches alone,
  // much smaller and quicker to build than the whole.
  TrigramTable(const seg::LexiconReader& lexicon, const seg::WordListReader* words, bool joined_only = false);

  // The term ordinals (ascending, each once) of the words that match the
  // folded `typed` as `how` says; empty for a word too short for `how`.
  std::vector<std::uint32_t> Terms(std::string_view typed, WordMatch how) const;

  std::size_t Word_Count() const { return ords_.size(); }
  std::size_t Bytes() const;

 private:
  // The ids of the words holding the run `key`, or an empty range.
  std::pair<const std::uint32_t*, const std::uint32_t*> holding(std::uint64_t key) const;
  std::string_view word(std::uint32_t id) const {
    return std::string_view(text_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }

  std::string text_;                  // the words back to back
  std::vector<std::uint32_t> starts_;  // word i is text_[starts_[i], starts_[i + 1])
  std::vector<std::uint32_t> ords_;    // word i's term ordinal
  std::vector<std::uint64_t> keys_;    // the runs, ascending
  std::vector<std::uint32_t> firsts_;  // run k's ids are ids_[firsts_[k], firsts_[k + 1])
  std::vector<std::uint32_t> ids_;     // ascending per run
  // Per word: it holds a joining character (only those have parts); most
  // words do not, so a part search checks this before the word itself.
  std::vector<bool> joined_;
  bool any_joined_ = false;
};

}  // namespace engine
