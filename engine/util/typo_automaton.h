// TypoAutomaton: which words are a few typing mistakes away from a typed
// word, decided code point by code point so that a walk over a sorted word
// list can drop every word of a prefix at once.
//
// The distance is the optimal string alignment distance (Damerau's edits
// without editing a character twice): inserting, deleting or replacing one
// code point, or swapping two neighbours, costs one edit each. The first
// code point is never edited: a candidate must begin with the same code
// point as the typed word (people seldom mistype the first letter, and the
// rule keeps the words to look at few). How many edits a word may take
// follows its length (typo_edits_for).
//
// The automaton keeps one row of the edit table per code point fed, so a
// walk feeds the code points a word does not share with the previous one
// only (Truncate, then Push). Rows hold distances capped at Max_Edits() + 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The edits a typed word of `code_points` code points may be read with: none
// below 5, one for 5 to 8, two from 9 on.
int typo_edits_for(std::size_t code_points);

// The code points of valid UTF-8 `text` (a byte that starts no valid
// sequence counts as one code point of its own value).
std::u32string utf8_code_points(std::string_view text);

class TypoAutomaton {
 public:
  // `word`: the typed word, folded as the words it is compared with (UTF-8);
  // `max_edits`: 0 to 2 (clamped).
  TypoAutomaton(std::string_view word, int max_edits);

  int Max_Edits() const { return max_; }
  const std::u32string& Word() const { return word_; }
  // The UTF-8 bytes of the word's first code point: every candidate begins with them.
  const std::string& First() const { return first_; }

  // Code points fed since the start.
  std::size_t Depth() const { return fed_.size(); }
  // Forgets the code points fed after the first `depth` (<= Depth()).
  void Truncate(std::size_t depth);
  // Feeds the next code point of a candidate. False when no word beginning
  // with the code points fed so far is within Max_Edits() (the caller may
  // skip every such word); the code point is fed all the same.
  bool Push(char32_t c);
  // The distance of the code points fed to the word, capped at Max_Edits() + 1.
  int Distance() const { return row(fed_.size())[word_.size()]; }

  // The distance of `candidate` (UTF-8) to the word, or -1 when it is more
  // than Max_Edits() or the first code points differ. Resets what was fed.
  int Match(std::string_view candidate);

 private:
  const std::uint8_t* row(std::size_t depth) const { return rows_.data() + depth * (word_.size() + 1); }
  std::uint8_t* row(std::size_t depth) { return rows_.data() + depth * (word_.size() + 1); }

  std::u32string word_;
  std::string first_;
  int max_;
  std::u32string fed_;
  std::vector<std::uint8_t> rows_;  // (Depth() + 1) rows of word_.size() + 1 entries
};

}  // namespace engine
