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
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/plan/schema.h"
#include "engine/search/query.h"

namespace engine {

class QueryParser {
 public:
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
