// The search request's work: one JSON request in, one JSON answer out.
//   {"total": N, "returned": N, "more": 0|1, "messages": [...]}
// where each message has the members of the result document of
// every search (library/search.h), its score as a number, and "highlights" (field ->
// [[start, end], ...]) when the request asked for them, with "snippets"
// (field -> {"text", "cutBefore", "cutAfter", "highlights"}) when it asked
// for a snippet; "more" is 1 exactly when offset + returned < total; and
// "corrected" ([{"word", "as": [...]}, ...]) after "messages" when words were
// read with typos. With "group" the answer also holds "groupsTotal" and
// "groups" ([{"value", "count", "message"}, ...]), the page is a page of
// groups ("messages" their best messages, "more" against groupsTotal); with
// "facets" it holds "facets" (field -> [{"value", "count"}, ...]); see
// docs/search-request.md. A request that cannot be answered gets
//   {"error": {"code": C, "message": "..."}}
// (codes in parse.h).
#pragma once

#include <cstdint>
#include <string>

#include "storage/c_resources.h"

namespace zelse {

// The answer to `request_json` (may be null), malloc'ed. Throws only
// std::bad_alloc; every other failure is an error document, whose message
// also goes to `*error` (left untouched otherwise). Needs the library's
// state (the caller checks that it is initialised).
MallocPtr<char> run_search_request(const char* request_json, std::string* error);

// The error document for `code` and `message`, malloc'ed.
MallocPtr<char> request_error_document(int32_t code, const std::string& message);

}  // namespace zelse
