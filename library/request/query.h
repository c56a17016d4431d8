// The query of a search request, and what its words match in each field.
//
// Words (the default syntax): the text is cut into words at the query
// language's spaces; a double-quoted part is a phrase, and a quote left
// open is dropped (while the user is still typing the phrase its words
// count as words). Each emoji (a whole grapheme cluster, folded as the
// emoji field folds messages: EmojiTokenizer) is a word of its own, taken
// out of the word or phrase that holds it ("party🎉" is "party" and "🎉"),
// and matches the messages whose text holds it (the emoji field), when the
// text field is searched. A word or phrase without any letter or digit is
// then ignored; a text of such words alone (not of spaces alone) matches
// nothing. Every remaining word must match (AND) in one of the searched
// fields (OR).
// How one word matches in one field (its terms there, a prefix word, joined
// words, inside words with "match": "inside") is the engine's word matching
// (engine/search/word_query.h).
//
// A finished word (not a prefix word, not in a phrase) also matches, in
// `text`, the forms of its stem in each message's language, as one more
// option of its `text` clause (language_stems.h; "languages" narrows them).
//
// With typos ("typos": "auto"), a finished word that matches nothing as
// typed also matches, with a lower weight, the words it may have meant
// (engine::read_typo).
//
// Query syntax: the text is parsed as every search parses it (query_builder.h).
//
// Either way the query is ANDed with the filters and the date window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"
#include "engine/search/word_pattern.h"
#include "library/request/parse.h"

namespace zelse {

// A word read with typos ("typos": "auto") and the words it was read as.
struct Correction {
  std::string word;
  std::vector<std::string> as;
};

struct RequestQuery {
  engine::QueryPtr query;
  // Per field, what the positive clauses of the query match there.
  engine::WordPatterns patterns;
  std::vector<Correction> corrected;  // in the order of the text
  // The text holds characters but no word or emoji to search ("-", "…"):
  // the query matches nothing.
  bool no_searchable_word = false;
};

// `searcher` is what the query will search: with "typos": "auto" its words
// are read there (none without a searcher). Throws std::bad_alloc, and the
// engine's errors for a damaged index while reading typos.
RequestQuery build_request_query(const SearchRequest& request, const std::shared_ptr<const engine::Schema>& schema,
                                 const engine::Searcher* searcher = nullptr);

}  // namespace zelse
