// Word matching: a word as a user typed it, met by one field, gives a query
// and the patterns of what that query matches (word_pattern.h), for the
// highlights. Callers say how far a word reaches (WordMode); how the field
// analyses and folds the word, which query kinds match it and how they
// weigh against one another is decided here.
//
// A word matches in a field as the field analyses its own values; a word
// the analyser splits into several terms there (john.doe@example.com, 東京)
// matches them side by side, as a phrase. A prefix word (the word being
// typed) also matches every word that begins with it: in scores it counts
// as the whole word or the prefix, whichever matched more, since both are
// clauses of one OR (a document holding the word itself ranks first).
//
// Joined words: a word the analyser keeps whole though it joins parts with
// `.`, `_`, `'`, `:` or `@` (www.garden.org, l'arbre, snake_case) is also
// matched, with a lower weight, by a typed word of two or more code points
// equal to one of its parts (a prefix word: a part beginning with it), in
// full-text fields (trigram_table.h).
//
// Inside words (WordMode::kInside): a typed word of three or more code
// points, folded as a prefix is, also matches every word that contains it
// anywhere; in scores the whole word counts most, then a word beginning
// with it, then one only containing it (three OR'd clauses, the last two
// weighing kBeginBoost and kInsideBoost). A shorter word keeps the rules of
// kWords, and so does a word a field cuts into several (those match side
// by side, as a phrase).
//
// Typos: a finished word that no searched field holds may have meant the
// words read_typo finds; typo_query matches those with a lower weight.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/compiler.h"
#include "engine/search/query_parser.h"
#include "engine/search/word_pattern.h"

namespace engine {

class Searcher;

// Terms kept of one word or phrase: the query language's own limit, so that
// no pasted text makes a query longer than the query language allows.
inline constexpr std::size_t kMaxWordTerms = QueryParser::kMaxTerms;

// The weights of the clauses of a word matched at a word's beginning (for
// inside words, where a finished word also matches so), inside a word, and
// as a joined part: below a whole word's term.
inline constexpr float kBeginBoost = 1.0f;
inline constexpr float kInsideBoost = 0.5f;
inline constexpr float kPartBoost = 0.5f;
// A term clause of the words a mistyped word was read as weighs this times
// the word's own, so that a corrected word ranks below an exact one.
inline constexpr float kTypoBoost = 0.5f;

// The code points of UTF-8 `text` (bytes that do not continue a sequence).
inline std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

// `text` as a field of `type` folds a typed word to match it as a prefix
// or inside words: a full-text field's analyser without its stemming step
// (Analyzer::Fold_Prefix: case, accents and NFKC as the field's words, one
// entry per word the text holds), an exact-value field's text as it is (no
// entry for an empty text).
std::vector<std::string> fold_typed_word(const FieldType& type, std::string_view text);

// A word or quoted phrase as the user typed it.
struct TypedWord {
  std::string text;
  bool phrase = false;  // matched whole, its words side by side
  bool prefix = false;  // the word being typed: also the beginning of words
};

// How far a typed word reaches beyond the words it names (see above).
enum class WordMode { kWords, kInside };

struct WordQuery {
  QueryPtr query;  // null when the field finds no term in the word
  std::vector<WordPattern> patterns;  // what `query` matches in the field
};

// The clause of `word` in `field` (of `type`, indexed). Throws
// std::bad_alloc.
WordQuery word_query(const std::string& field, const FieldType& type, const TypedWord& word, WordMode mode);

// Reading a word with typos. A word is read so only when none of `fields`
// holds it as typed (its term, for an exact-value field its whole value;
// counted over every document of the segments searched, deleted ones
// included) and it is one word there (a word a field cuts into several,
// like john.doe@example.com, is not read otherwise). Its folded, unstemmed
// form is then compared with the surface words of each searched full-text
// field of every segment (typo_terms.h): a word of 5 to 8 code points may be
// one edit away, of 9 or more two, the first code point never changes
// (typo_edits_for, TypoAutomaton). Of the words found, the closest are
// kept, then the most frequent (documents of their term over the segments),
// then in byte order: at most kMaxTypoWords.
inline constexpr std::size_t kMaxTypoWords = 8;

struct TypoReading {
  std::vector<std::string> words;  // the surface words read, best first
  // (field, term) pairs the words are indexed as, each once, in the order
  // of the words.
  std::vector<std::pair<std::string, std::string>> terms;
};

// What `word` (as the user typed it) may have meant in `fields` of
// `schema`; empty when it matches as typed or nothing is near enough.
// Throws std::bad_alloc and CorruptionError for a damaged index.
TypoReading read_typo(const Searcher& searcher, const Schema& schema, const std::vector<std::string>& fields,
                      std::string_view word);

// The query of a typo reading: each term it found weighing kTypoBoost, any
// of them matching; null for a reading without words. Adds what it matches
// to `patterns`.
QueryPtr typo_query(const TypoReading& reading, WordPatterns* patterns);

}  // namespace engine
