// A finished word matched through each message's language: in the messages
// whose "language" term is L, the `text` words that are forms of the word's
// stem in L (lexicon_stem.h). No stems are kept in the index: the surface
// words of `text` near the word (those beginning with its range prefix) are
// stemmed in L at search time, and matched through their `text` terms.
//
// Languages: those the index has messages of (a "language" term) and
// Snowball stems, but English, whose stems are the `text` field's own; a
// request may narrow them ("languages"). Messages of unknown language (no
// "language" term) are left to the word's own clause.
//
// Ranking: a message holding one form scores as it would for that form
// typed as a whole word (the clause's weights undo the coord of its
// disjunctions, and the caller makes it one more option of the word's
// `text` clause, beside the word's term). Highlights: every form found, in
// `text`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"
#include "engine/search/word_pattern.h"

namespace zelse {

// The clause of `word` (as typed, finished) through the messages'
// languages in `searcher`, null when no language adds a form. `languages`
// (primary subtags) narrows the languages unless `all_languages`.
// `text_type` is the `text` field's type. Adds the patterns of what the
// clause matches to `patterns` (the `text` field's). Throws std::bad_alloc
// and the engine's errors for a damaged index.
engine::QueryPtr language_stems_clause(const engine::Searcher& searcher, const engine::FieldType& text_type,
                                       std::string_view word, bool all_languages,
                                       const std::vector<std::string>& languages,
                                       std::vector<engine::WordPattern>* patterns);

}  // namespace zelse
