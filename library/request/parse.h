// The search request of a host: a JSON object whose members say what
// the user typed, how to read it, where to look, which messages to keep and
// how to page, sort and highlight them. Parsing checks every member against
// the schema, so that a typo in a member or field name, a date of the wrong
// shape or a page size out of range is reported instead of quietly widening
// or emptying the result.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan/schema.h"
#include "library/message_schema.h"
#include "library/result_codes.h"

namespace zelse {

// A request that cannot be answered: `code` is the (negative) code of the
// error document, the message names the member and the problem.
class RequestError : public std::runtime_error {
 public:
  RequestError(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

// The codes of the error document, besides kIndexFailed (result_codes.h)
// for an index that cannot be opened or read.
inline constexpr int32_t kRequestInvalid = -1;      // a member is wrong
inline constexpr int32_t kRequestUnparsable = -2;   // not JSON, or not UTF-8

struct SearchRequest {
  enum class Prefix { kLast, kAll, kNone };
  enum class Syntax { kWords, kQuery };
  // How a typed word meets the words of a value (query.h): whole words and
  // their joined parts, or anywhere inside them.
  enum class Match { kWords, kInside };

  std::string text;  // empty: every message of the window
  Prefix prefix = Prefix::kLast;
  Syntax syntax = Syntax::kWords;
  Match match = Match::kWords;
  std::vector<std::string> fields;  // indexed fields the words search, each once
  // Filters in request order: field and the values of which one must match.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  std::string after;   // 13 digits, included
  std::string before;  // 13 digits, excluded
  int32_t sort_order = 0;  // as get_sort_spec takes it
  std::uint32_t offset = 0;
  std::uint32_t limit = 20;
  bool highlight = false;
  std::vector<std::string> highlight_fields;  // each once
  bool utf16_offsets = false;
  std::uint32_t snippet = 0;  // characters of a snippet per highlighted field; 0: none
  std::vector<std::string> index_paths;  // empty: the two RAM indexes
  bool typos = false;  // "typos": "auto"
  // The languages whose stems a finished word also matches through
  // (language_stems.h): every language unless `all_languages` is false,
  // then those of `languages` (primary subtags, each once; may be empty).
  bool all_languages = true;
  std::vector<std::string> languages;
  // Grouping: the field whose values group the matches (empty: none); with
  // it, offset and limit page groups.
  std::string group;
  // Fields whose values count the matches, each once; `facets_asked` when
  // the member was given (an empty array answers an empty object).
  std::vector<std::string> facets;
  bool facets_asked = false;
};

// The fields that may group or count matches: exact-value fields.
inline constexpr const char* kGroupFields[] = {field::kThreadId, field::kSenderId, field::kChatType,
                                              field::kSendingApp};
// Values per facet in the answer.
inline constexpr std::size_t kFacetSize = 20;

inline constexpr std::uint32_t kMaxLimit = 1000;
// The bounds of "highlight": {"snippet": N}.
inline constexpr std::uint32_t kMinSnippet = 1, kMaxSnippet = 10000;

// Parses and checks the request text against `schema`. Throws RequestError
// (kRequestUnparsable for a null, non-JSON or non-UTF-8 text; kRequestInvalid
// for anything wrong in a member) and std::bad_alloc.
SearchRequest parse_search_request(const char* json, const engine::Schema& schema);

// An ingestion-date bound as 13 digits: a whole number of milliseconds from
// 0 to 9999999999999, a 13-digit text, or an ISO 8601 date-time with seconds
// optional, fractions cut to milliseconds and an offset or "Z" required
// ("2024-05-01T09:30:00+02:00"). Nothing when the text or number is none of
// these. Exposed for the tests of the date forms.
bool date_bound_from_text(const std::string& text, std::string* out);

}  // namespace zelse
