// InsideQuery: documents holding a word that contains a given text inside
// it ("book" finds notebook and scrapbook, "garden" finds www.garden.org),
// or that has it as one of its joined parts (WordMatch, trigram_table.h).
#pragma once

#include <string>

#include "engine/index/trigram_table.h"
#include "engine/search/compiler.h"

namespace engine {

// The text is folded by the field's analyser without its stemming step, as
// a prefix is (Analyzer::Fold_Prefix): case, accents and NFKC as the field's
// words, never stemmed. A text the field cuts into several words matches
// nothing (phrases keep their own rules); so does a text too short for the
// way of matching (WordMatch). An exact-value field takes the text as it is
// and looks inside its whole values.
//
// Per segment the words matched come from the field's trigram table
// (TrigramTable), built on first use per segment reader and kept in a bounded
// process-wide cache; their terms' postings are united into a document
// bitset, which is kept as well for three-code-point texts and texts that
// match a large share of the segment (the first keystrokes of a word, and
// the costliest to read again).
//
// Scoring: a constant, as PrefixQuery: the boost times the query norm for
// every match, boost squared in the norm.
class InsideQuery final : public Query {
 public:
  InsideQuery(std::string field, std::string text, WordMatch how)
      : field_(std::move(field)), text_(std::move(text)), how_(how) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override;
  const std::string& Field() const { return field_; }
  const std::string& Text() const { return text_; }
  WordMatch How() const { return how_; }

 private:
  std::string field_, text_;
  WordMatch how_;
};

// The trigram table of `field` in the segment of `reader` (null when the field
// has no lexicon there), built or taken from the cache; with `joined_only`
// the table of the joined words alone, which part matches need (the default
// "words" mode asks only for them, so its first search stays quick).
std::shared_ptr<const TrigramTable> trigram_table_of(const std::shared_ptr<const SegReader>& reader, int field,
                                               bool joined_only = false);

}  // namespace engine
