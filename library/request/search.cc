// Running a search request (contracts in search.h).
#include "library/request/search.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <string>

#include "engine/search/value_groups.h"
#include "engine/util/error.h"
#include "engine/util/json.h"
#include "library/request/highlights.h"
#include "library/request/snippets.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "library/request/query.h"
#include "library/runtime.h"
#include "library/search.h"
#include "library/request/parse.h"
#include "storage/error.h"

namespace zelse {
namespace {

// Serialises `root` without whitespace into a malloc'ed string. cJSON returns null when it cannot
// allocate, and that null is thrown as std::bad_alloc, so callers never get an empty answer.
MallocPtr<char> printed(const cJSON* root) {
  MallocPtr<char> text(cJSON_PrintUnformatted(root));
  if (!text) throw std::bad_alloc();
  return text;
}

// The score as the shortest decimal that reads back as the same float, so
// that 1.25 is written 1.25 and not with the digits of its double widening.
double score_number(float score) {
  char buffer[32];
  // Tries 1 to 8 significant digits and keeps the first text that strtof reads back as the same
  // float. For 1.25f, "%.1g" gives "1" and "%.2g" gives a two-digit value; neither equals 1.25f.
  // "%.3g" gives "1.25", which does, so the double 1.25 is returned.
  for (int digits = 1; digits < 9; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(score));
    if (std::strtof(buffer, nullptr) == score) return std::strtod(buffer, nullptr);
  }
  // Nine significant digits always read back as the same float, so this last form ends the search
  // when fewer digits did not.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(score));
  return std::strtod(buffer, nullptr);
}

// Each span becomes a two-number array, so the result reads [[start, end], ...]. An empty span
// list gives an empty array, not a missing member.
cJSON* spans_json(const std::vector<Span>& spans) {
  cJSON* array = cJSON_CreateArray();
  for (const Span& s : spans) {
    const double pair[2] = {static_cast<double>(s.first), static_cast<double>(s.second)};
    cJSON_AddItemToArray(array, cJSON_CreateDoubleArray(pair, 2));
  }
  return array;
}

// "highlights" (field -> pairs) and, when a snippet is asked for,
// "snippets" (field -> {"text", "cutBefore", "cutAfter", "highlights"}) of
// one message, added to `m`.
void add_highlights(const SearchRequest& request, const RequestQuery& query, const engine::Schema& schema,
                    const engine::Doc& doc, cJSON* m) {
  cJSON* object = cJSON_AddObjectToObject(m, "highlights");
  // The snippets object exists only for a positive snippet size. When it is null, the snippet
  // branch is skipped for every field.
  cJSON* snippets = request.snippet > 0 ? cJSON_AddObjectToObject(m, "snippets") : nullptr;
  if (object == nullptr || (request.snippet > 0 && snippets == nullptr)) throw std::bad_alloc();
  // The emoji asked for, matched in the emoji field, are marked in the text.
  const auto emoji_patterns = query.patterns.find(field::kEmoji);
  // Non-null only when the query has patterns for the emoji field and the schema knows that field.
  // It is then used to mark those emoji inside the text field.
  const engine::FieldType* emoji_type =
      emoji_patterns == query.patterns.end() ? nullptr : schema.Fetch_Type(field::kEmoji);
  for (const std::string& field : request.highlight_fields) {
    std::vector<Span> spans;
    const std::string* value = text_of(doc, field.c_str());
    const auto patterns = query.patterns.find(field);
    const engine::FieldType* type = schema.Fetch_Type(field);
    // Emoji spans are merged only into the text field, because the emoji patterns are matched
    // against that value.
    const bool with_emoji = emoji_type != nullptr && field == field::kText;
    // A field with no text value, no schema type or no pattern in the query keeps an empty span
    // list. It still gets its entry in "highlights".
    if (value != nullptr && type != nullptr && patterns != query.patterns.end())
      spans = highlight_spans(*type, *value, patterns->second);
    if (value != nullptr && with_emoji) {
      std::vector<Span> more = highlight_spans(*emoji_type, *value, emoji_patterns->second);
      spans.insert(spans.end(), more.begin(), more.end());
      // Sorting then unique drops pairs that both pattern sets found; for example, two [3, 5]
      // spans become one. This also leaves the spans ascending, as make_snippet requires.
      std::sort(spans.begin(), spans.end());
      spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    }
    if (snippets != nullptr) {
      Snippet snippet;
      std::string_view text;
      if (value != nullptr && type != nullptr) {
        std::vector<engine::FieldToken> tokens = engine::field_tokens(*type, *value);
        if (with_emoji) {
          // The emoji are words of the snippet too, so that it shows them.
          std::vector<engine::FieldToken> more = engine::field_tokens(*emoji_type, *value);
          tokens.insert(tokens.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
          // stable_sort keeps the merged tokens ascending by start, as make_snippet needs. Tokens
          // starting at the same byte keep their earlier order.
          std::stable_sort(tokens.begin(), tokens.end(), [](const engine::FieldToken& a, const engine::FieldToken& b) {
            return a.start < b.start;
          });
        }
        snippet = make_snippet(*value, tokens, spans, request.snippet);
        // The snippet text is cut from the value by its byte bounds. Without a value or type,
        // `text` stays empty and the snippet keeps its default false flags and empty spans.
        text = std::string_view(*value).substr(snippet.start, snippet.end - snippet.start);
        // Snippet spans count from snippet.start, so they are converted against the snippet text.
        // The whole-value spans are converted separately on their own string.
        if (request.utf16_offsets) snippet.spans = to_utf16_spans(text, snippet.spans);
      }
      cJSON* entry = cJSON_AddObjectToObject(snippets, field.c_str());
      if (entry == nullptr) throw std::bad_alloc();
      cJSON_AddItemToObject(entry, "text", cJSON_CreateString(std::string(text).c_str()));
      cJSON_AddItemToObject(entry, "cutBefore", cJSON_CreateBool(snippet.cut_before));
      cJSON_AddItemToObject(entry, "cutAfter", cJSON_CreateBool(snippet.cut_after));
      cJSON_AddItemToObject(entry, "highlights", spans_json(snippet.spans));
    }
    // Converted only after the snippet is built, because make_snippet works on byte spans of the
    // full value.
    if (request.utf16_offsets && value != nullptr) spans = to_utf16_spans(*value, spans);
    cJSON_AddItemToObject(object, field.c_str(), spans_json(spans));
  }
}

// Parses the request, opens the searcher, builds the query and assembles the answer. RequestError,
// engine::Error and StorageError thrown from here become error documents in run_search_request.
MallocPtr<char> answer(const char* request_json) {
  const std::shared_ptr<const engine::Schema>& schema = runtime_vars.schema;
  const SearchRequest request = parse_search_request(request_json, *schema);
  std::shared_ptr<const engine::Searcher> searcher;
  try {
    // With no index paths, the two RAM indexes of the runtime are searched; otherwise the indexes
    // at the given paths are.
    searcher = request.index_paths.empty() ? open_ram_searcher() : open_fs_searcher(request.index_paths);
  } catch (const engine::Error& e) {
    // Only failures to open an index carry this prefix. Errors met while reading later reach
    // run_search_request as engine::Error or StorageError.
    throw RequestError(kIndexFailed, std::string("\"indexes\": cannot open an index: ") + e.what());
  }
  const RequestQuery query = build_request_query(request, schema, searcher.get());
  const engine::SortSpec sort = get_sort_spec(request.sort_order);

  // The message object of a hit, or null for one without an id (counted,
  // never shown, as in every search).
  auto message_json = [&](const engine::HitDoc& hit) -> engine::JsonPtr {
    // A hit without a message id gives null. Callers skip it, so it counts toward `total` but not
    // `returned`.
    const std::string* id = text_of(hit.fields, field::kMessageId);
    if (id == nullptr) return nullptr;
    engine::JsonPtr m = message_members(hit, *id);
    // The score goes out as a JSON number in its shortest round-trip form. run_search in
    // library/search.cc writes it instead as a string with eight decimals.
    cJSON_AddItemToObject(m.get(), "score", cJSON_CreateNumber(score_number(hit.score)));
    if (request.highlight) add_highlights(request, query, *schema, hit.fields, m.get());
    return m;
  };

  engine::JsonPtr root(cJSON_CreateObject());
  engine::JsonPtr messages(cJSON_CreateArray());
  // `total` counts matching messages. `paged` is what offset and limit walk over: hits in the
  // first two branches, groups in the third. `more` is measured against `paged`.
  std::uint32_t returned = 0, total = 0, paged = 0;  // paged: what offset and limit page
  engine::GroupedMatches grouped;
  engine::JsonPtr groups;
  if (request.group.empty() && !request.facets_asked) {
    // The searcher pages by offset and limit itself, so only the requested page of hits is read.
    engine::Hits hits = searcher->Hits(*query.query, request.offset, request.limit, &sort);
    total = paged = hits.Total_Hits();
    while (std::optional<engine::HitDoc> hit = hits.Next()) {
      engine::JsonPtr m = message_json(*hit);
      if (!m) continue;
      cJSON_AddItemToArray(messages.get(), m.release());
      ++returned;
    }
  } else if (request.group.empty()) {
    // Facets beside the page, counted in the search's own walk.
    const engine::GroupRequest asked{.rules = sort.rules, .group_field = {}, .facet_fields = request.facets,
                                     .facet_size = kFacetSize, .page = true, .offset = request.offset,
                                     .num_wanted = request.limit};
    // Facets need every match counted, so Group_Matches also produces the page (page = true, with
    // offset and num_wanted) instead of Hits.
    grouped = engine::Group_Matches(*searcher, *query.query, asked);
    total = paged = grouped.total;
    for (const engine::ScoredDoc& hit : grouped.page) {
      // Each page entry holds only a doc number and score, so its stored fields are fetched here
      // to render it.
      engine::JsonPtr m = message_json(engine::HitDoc{hit.doc, hit.score, searcher->Fetch_Doc(hit.doc)});
      if (!m) continue;
      cJSON_AddItemToArray(messages.get(), m.release());
      ++returned;
    }
  } else {
    // Groups are paged; the page's best messages are also the messages.
    const engine::GroupRequest asked{.rules = sort.rules, .group_field = request.group, .facet_fields = request.facets,
                                     .facet_size = kFacetSize, .group_offset = request.offset,
                                     .group_limit = request.limit};
    grouped = engine::Group_Matches(*searcher, *query.query, asked);
    total = grouped.total;
    // Paging is over groups here. For example, offset 10 and limit 10 with 25 groups gives 10
    // groups, and `more` is 1 when every best message has an id.
    paged = grouped.groups_total;
    groups.reset(cJSON_CreateArray());
    for (const engine::MatchGroup& g : grouped.groups) {
      cJSON* entry = cJSON_CreateObject();
      cJSON_AddItemToArray(groups.get(), entry);
      // A group without a value is written with null as its "value".
      cJSON_AddItemToObject(entry, "value", g.has_value ? cJSON_CreateString(g.value.c_str()) : cJSON_CreateNull());
      cJSON_AddItemToObject(entry, "count", cJSON_CreateNumber(g.count));
      engine::JsonPtr m = message_json(engine::HitDoc{g.best.doc, g.best.score, searcher->Fetch_Doc(g.best.doc)});
      // A best message without an id is never shown, as in every search:
      // its group stays, with no message, and `returned` counts messages.
      if (m) {
        // The same message also becomes the group's "message" below, and a cJSON item can have
        // only one parent. So `messages` gets a deep copy.
        cJSON_AddItemToArray(messages.get(), cJSON_Duplicate(m.get(), true));
        ++returned;
      }
      cJSON_AddItemToObject(entry, "message", m ? m.release() : cJSON_CreateNull());
    }
  }
  cJSON_AddItemToObject(root.get(), "total", cJSON_CreateNumber(total));
  if (groups) cJSON_AddItemToObject(root.get(), "groupsTotal", cJSON_CreateNumber(paged));
  cJSON_AddItemToObject(root.get(), "returned", cJSON_CreateNumber(returned));
  // Widened to 64 bits so offset + returned cannot wrap. For example, offset 20 and 10 returned
  // give more = 1 when `paged` is 35, and 0 when it is 30.
  const bool more = static_cast<std::uint64_t>(request.offset) + returned < paged;
  cJSON_AddItemToObject(root.get(), "more", cJSON_CreateNumber(more ? 1 : 0));
  cJSON_AddItemToObject(root.get(), "messages", messages.release());
  // Present only when the query had no searchable word; otherwise the member is absent rather than
  // false.
  if (query.no_searchable_word) cJSON_AddItemToObject(root.get(), "noSearchableWord", cJSON_CreateTrue());
  if (!query.corrected.empty()) {
    cJSON* corrected = cJSON_AddArrayToObject(root.get(), "corrected");
    if (corrected == nullptr) throw std::bad_alloc();
    for (const Correction& c : query.corrected) {
      cJSON* entry = cJSON_CreateObject();
      cJSON_AddItemToArray(corrected, entry);
      cJSON_AddItemToObject(entry, "word", cJSON_CreateString(c.word.c_str()));
      cJSON* as = cJSON_AddArrayToObject(entry, "as");
      for (const std::string& w : c.as) cJSON_AddItemToArray(as, cJSON_CreateString(w.c_str()));
    }
  }
  if (groups) cJSON_AddItemToObject(root.get(), "groups", groups.release());
  // Whenever facets were asked for, one of the two Group_Matches branches ran. So grouped.facets
  // holds one list per entry of request.facets, in the same order.
  if (request.facets_asked) {
    cJSON* facets = cJSON_AddObjectToObject(root.get(), "facets");
    for (std::size_t f = 0; f < request.facets.size(); ++f) {
      cJSON* values = cJSON_AddArrayToObject(facets, request.facets[f].c_str());
      for (const engine::ValueCount& v : grouped.facets[f]) {
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddItemToArray(values, entry);
        cJSON_AddItemToObject(entry, "value", cJSON_CreateString(v.value.c_str()));
        cJSON_AddItemToObject(entry, "count", cJSON_CreateNumber(v.count));
      }
    }
  }
  return printed(root.get());
}

}  // namespace

// Builds {"error": {"code": C, "message": M}} and prints it unformatted.
MallocPtr<char> request_error_document(int32_t code, const std::string& message) {
  engine::JsonPtr root(cJSON_CreateObject());
  cJSON* error = cJSON_AddObjectToObject(root.get(), "error");
  cJSON_AddNumberToObject(error, "code", code);
  cJSON_AddStringToObject(error, "message", message.c_str());
  return printed(root.get());
}

// Returns the answer, or an error document whose message is also stored in `*error`. Exception
// types not caught here, std::bad_alloc among them, reach the caller.
MallocPtr<char> run_search_request(const char* request_json, std::string* error) {
  int32_t code;
  try {
    return answer(request_json);
  } catch (const RequestError& e) {
    // A RequestError carries its own code, such as kIndexFailed from a failed index opening.
    code = e.code();
    *error = e.what();
  } catch (const engine::Error& e) {
    // A damaged index found while reading it.
    code = kIndexFailed;
    *error = std::string("cannot read an index: ") + e.what();
  } catch (const StorageError& e) {
    // Storage errors get the same code and wording as engine errors met while reading.
    code = kIndexFailed;
    *error = std::string("cannot read an index: ") + e.what();
  }
  return request_error_document(code, *error);
}

}  // namespace zelse
