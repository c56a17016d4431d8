// QueryParser: turns a search text into a Query. The grammar:
//   word               every indexed field, each through its own analyser
//                      (untokenised string fields compare the raw word); a
//                      word that analyses into several tokens is a phrase.
//                      Words are separated by ASCII whitespace, U+0085,
//                      U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F,
//                      U+205F and U+3000, and end at a quote or parenthesis
//   "some phrase"      the analysed words at consecutive positions
//   \c                 the character c belongs to the word (space, quote and
//                      parentheses included; inside quotes \" does not end
//                      the phrase); \:, \" and \\ then lose the backslash,
//                      any other backslash reaches the analyser
//   +clause / -clause  required / excluded, when a non-space character
//                      follows; otherwise "+" and "-" are literal terms
//   a AND b, a OR b, NOT a   upper case only, and only before a space, a
//                      quote, a parenthesis, + or -; otherwise words. AND
//                      binds before OR, clauses side by side are joined with
//                      OR; an AND or OR not between two clauses is dropped
//   stacked +, - and NOT apply from the closest outwards: - and NOT turn an
//                      optional or required clause into an excluded one and
//                      an excluded one into a required one; + turns an
//                      optional one into a required one (--a is +a, +-a is -a)
//   ( ... )            grouping
//   field:word, field:"phrase", field:( ... )   one field, when colons are
//                      heeded: the name is an ASCII letter or "_" followed by
//                      ASCII letters, digits and "_", and the colon is
//                      followed by an ASCII letter or digit, "_", a quote,
//                      "(" or a non-ASCII character; otherwise the colon
//                      stays in the word (https://x, c:\x, text: x). An
//                      unknown or unindexed field matches nothing
// Parsing never fails: an unmatched ")" is dropped, a missing one added, an
// unclosed quote runs to the end, stray operators are dropped, a purely
// negative or empty query matches nothing, and text that is not valid UTF-8
// matches nothing.
//
// Bounds, so that no pasted text can exhaust the stack or make a search cost
// more than a long query of ordinary words:
//   - groups nest at most kMaxDepth deep; parentheses deeper than that are
//     ignored (with any field or +/- written on them) and their content joins
//     the enclosing group;
//   - identical clauses of one group count once, so a repeated word or group
//     costs what it costs once;
//   - a query holds at most kMaxTerms terms: a word or a repeated word counts
//     one, a phrase its number of words, a group one. Words and groups past
//     the limit are dropped and a phrase is cut to the terms that still fit.
// Query trees are compiled, matched and destroyed recursively; these bounds
// keep every such walk shallow.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/plan/schema.h"
#include "engine/search/query.h"

namespace engine {

// The code point at s[i] of valid UTF-8 text and its length in bytes.
char32_t query_char_at(std::string_view s, std::size_t i, std::size_t* len);
// True for the characters that separate words in a query (above).
bool is_query_space(char32_t c);

class QueryParser {
 public:
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kMaxTerms = 256;

  explicit QueryParser(std::shared_ptr<const Schema> schema) : schema_(std::move(schema)) {}
  void Set_Heed_Colons(bool heed) { heed_colons_ = heed; }
  // Never throws for any text (only for lack of memory).
  QueryPtr Parse(std::string_view text) const;

 private:
  friend class ParseRun;
  std::shared_ptr<const Schema> schema_;
  bool heed_colons_ = false;
};

}  // namespace engine
