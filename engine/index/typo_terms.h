// The terms of one segment's field that a mistyped word may have meant: the
// surface words within the automaton's edits of it (TypoAutomaton,
// util/typo_automaton.h), found by a bounded walk over the field's sorted
// words, and the terms they are indexed as.
//
// The surface words of a field are its lexicon's terms that documents spell
// as they are (not the stem-only ones the word list marks) and the word
// list's words (those whose term differs from them, "meeting" for "meet").
// Each list is walked from the first word beginning with the typed word's
// first code point to the last one; the automaton is fed only the code
// points a word does not share with the one before it, and when a prefix
// can no longer come within the edits every word beginning with it is
// skipped (a few steps forward, then a seek past them). So the cost follows
// the words near the typed one, never the size of the lexicon. A segment
// without a word list has only its lexicon's terms, stems included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/util/typo_automaton.h"

namespace engine {

namespace seg {
class LexiconReader;
class WordListReader;
}  // namespace seg

struct TypoTerm {
  std::string word;  // the surface word found (folded)
  std::string term;  // its term in the lexicon
  std::uint32_t doc_freq = 0;  // the term's documents in the segment (deleted ones included)
  int edits = 0;  // 1 or more: a word equal to the typed one is left out
};

// Every surface word of the field within `automaton`'s edits, with its term
// (lexicon words first, then word-list words). `words` may be null. Resets what the
// automaton was fed. Throws CorruptionError for a word list ordinal beyond
// the lexicon.
std::vector<TypoTerm> typo_terms(const seg::LexiconReader& lexicon, const seg::WordListReader* words,
                                 TypoAutomaton& automaton);

}  // namespace engine
