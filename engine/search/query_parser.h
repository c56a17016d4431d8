// QueryParser: turns a search text into a Query. The grammar:
//   word               every indexed field, each through its own analyser
//                      (untokenised string fields compare the raw word); a
//                      word that analyses into several tokens is a phrase
//   "some phrase"      the analysed words at consecutive positions
//   +clause / -clause  required / excluded
//   a AND b, a OR b, NOT a   (upper case only; AND binds before OR, and
//                      clauses side by side are joined with OR)
//   ( ... )            grouping
//   field:word, field:"phrase", field:( ... )   one field, when colons are
//                      heeded (a field name is letters, digits and "_", not
//                      starting with a digit); an unknown or unindexed field
//                      matches nothing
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
