// The query of a search request, and what its words match in each field.
//
// Words (the default syntax): the text is cut into words at the query
// language's spaces; a double-quoted part is a phrase, and a quote left
// open is dropped (while the user is still typing the phrase its words
// count as words). A word or phrase without any letter or digit is ignored.
// Every remaining word must match (AND) in one of the searched fields (OR),
// each field analysing it as it analyses its own values; a word that its
// analyser splits into several terms there (john.doe@example.com, 東京) must
// match them side by side, as a phrase. A prefix word also matches every
// word that begins with it: in scores it counts as the whole word or the
// prefix, whichever matched more (a message holding the word itself ranks
// first), see query.cc.
//
// Joined words: a word the analyser keeps whole though it joins parts with
// `.`, `_`, `'`, `:` or `@` (www.garden.org, l'arbre, snake_case) is also
// matched, with a lower weight, by a typed word of two or more code points
// equal to one of its parts (a prefix word: a part beginning with it), in
// full-text fields (engine/index/word_grams.h).
//
// Inside words ("match": "inside"): a typed word of three or more code
// points, folded as a prefix is, also matches every word that contains it
// anywhere, in every searched field; in scores the whole word counts most,
// then a word beginning with it, then one only containing it (three OR'd
// clauses, the last two weighing kBeginBoost and kInsideBoost). A shorter
// word keeps the rules of "words", and so does a word a field cuts into
// several (those match side by side, as a phrase).
//
// With typos ("typos": "auto"), a finished word that matches nothing as
// typed also matches, with a lower weight, the words it may have meant
// (typos.h).
//
// Query syntax: the text is parsed as every search parses it (query_builder.h).
//
// Either way the query is ANDed with the filters and the date window.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"
#include "library/request/parse.h"

namespace zelse {

// A run of words of one field that a clause of the query matches: the
// terms at consecutive positions and then, when `prefix` is set, one word
// whose folded, unstemmed form begins with `prefix`. `terms` may be empty
// for a lone prefix; `prefix` empty means no prefix word.
// `kind` other than kWords: a single word (no terms) holding the folded
// `prefix` inside it, or as one of its joined parts, or at the start of one
// of them (engine::WordMatch).
struct MatchPattern {
  enum class Kind { kWords, kInside, kPart, kPartPrefix };
  std::vector<std::string> terms;
  std::string prefix;
  Kind kind = Kind::kWords;
};

// A word read with typos ("typos": "auto", library/request/typos.h) and
// the words it was read as.
struct Correction {
  std::string word;
  std::vector<std::string> as;
};

struct RequestQuery {
  engine::QueryPtr query;
  // Per field, what the positive clauses of the query match there.
  std::map<std::string, std::vector<MatchPattern>> patterns;
  std::vector<Correction> corrected;  // in the order of the text
};

// A term clause of the words a mistyped word was read as weighs this times
// the word's own, so that a corrected word ranks below an exact one.
inline constexpr float kTypoBoost = 0.5f;
// The weights of the clauses of a word matched at a word's beginning (for
// "inside", where a finished word also matches so), inside a word, and as a
// joined part: below a whole word's term.
inline constexpr float kBeginBoost = 1.0f;
inline constexpr float kInsideBoost = 0.5f;
inline constexpr float kPartBoost = 0.5f;

// `searcher` is what the query will search: with "typos": "auto" its words
// are read there (none without a searcher). Throws std::bad_alloc, and the
// engine's errors for a damaged index while reading typos.
RequestQuery build_request_query(const SearchRequest& request, const std::shared_ptr<const engine::Schema>& schema,
                                 const engine::Searcher* searcher = nullptr);

}  // namespace zelse
