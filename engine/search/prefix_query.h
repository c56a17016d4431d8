// PrefixQuery: documents holding a word that begins with a given text, in
// one field, as a user types it ("mee" finds meet, meeting, meetings).
#pragma once

#include <string>
#include <vector>

#include "engine/search/compiler.h"

namespace engine {

// The prefix text is analysed by the field's analyser without its stemming
// step (Analyzer::Fold_Prefix): folded like the words of the field, but not
// stemmed, since a word's beginning is not a word. A full-text field is
// analysed with the analyser of the searcher's schema; a string field takes
// the text as it is (its whole value is one term).
//
// Per segment, the terms reached are
//  - the lexicon's terms that begin with the folded prefix, less those the
//    segment's word list marks as stem-only (a stem like "happi" that no
//    document spells so: "happi" must not find "happy"); and
//  - the terms of the surface words that begin with it, from the word list
//    ("meeti" reaches "meet" through "meeting").
// A document matches when it holds any term reached. Since a term stands
// for all the words stemmed to it, a document holding only another word of
// the same stem matches as well ("meeti" also finds "meets"): the same
// documents a search for the whole word finds. In a segment without a word
// list (written before word lists existed) only the lexicon is scanned:
// words whose stem does not begin with the prefix ("meeti", "happy") are
// missed there, and stems reached by the scan all count.
//
// A prefix that analyses into several tokens ("e-ma") is a phrase whose last
// word is the prefix: the tokens before it must stand right before it, at
// consecutive positions, as exact terms. Text without any token matches
// nothing.
//
// Cost per segment: the postings of every term reached, read once into a
// bitset of documents (with positions, for a phrase, only in documents where
// the words before it stand in a row), once per segment for the compiler.
// The bitsets of one- and two-character prefixes, and of longer ones that
// match a large share of the segment, are kept per segment reader in a
// bounded cache (segment_cache.h), since typing starts with them and they
// reach the most terms.
//
// Scoring: a constant. Every match scores the query's boost times the query
// norm, whatever the words reached, and weighs boost squared in the norm, so
// it combines inside boolean queries with term and phrase clauses (a prefix
// clause adds the same to every document it matches; ranking among them is
// left to the other clauses).
class PrefixQuery final : public Query {
 public:
  PrefixQuery(std::string field, std::string prefix) : field_(std::move(field)), prefix_(std::move(prefix)) {}
  std::unique_ptr<Compiler> Make_Compiler(const Searcher& searcher) const override;
  std::string To_String() const override { return field_ + ":" + prefix_ + "*"; }
  const std::string& Field() const { return field_; }
  const std::string& Prefix() const { return prefix_; }

 private:
  std::string field_, prefix_;
};

namespace seg {
class LexiconReader;
class WordListReader;
struct TermInfo;
}  // namespace seg

// The terms of one segment's field that a folded prefix reaches, as above,
// in lexicon order; `words` may be null (no word list).
std::vector<seg::TermInfo> prefix_terms(const seg::LexiconReader& lexicon, const seg::WordListReader* words,
                                        std::string_view folded_prefix);

}  // namespace engine
