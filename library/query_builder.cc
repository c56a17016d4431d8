/*
 * Builds the query and the sort every reading and deleting operation uses. get_query ANDs an
 * optional parsed text clause with an ingestionDate range, and get_sort_spec turns a numeric order
 * into score and ingestionDate rules.
 */
#include "library/query_builder.h"

#include <cstring>
#include <string>

#include "engine/search/query_parser.h"
#include "library/message_schema.h"
#include "library/runtime.h"

namespace zelse {
namespace {

std::string bound(const char* given, const char* fallback) {
  // Only the length is checked. A 12-character bound falls back entirely, while any 13 characters
  // are kept as given and compared as text.
  return given != nullptr && std::strlen(given) == 13 ? std::string(given) : std::string(fallback);
}

}  // namespace

engine::QueryPtr get_query(const std::shared_ptr<const engine::Schema>& schema, const char* query,
                                  const char* start_date, const char* end_date) {
  std::vector<engine::QueryPtr> children;
  if (query != nullptr && std::strncmp(query, "*:*", 3) != 0) {
    // The message's fields only: a search text finds what it found before
    // the library's own fields were added, and names none of them.
    engine::QueryParser parser(schema == runtime_vars.schema ? runtime_vars.query_schema : query_fields(schema));
    parser.Set_Heed_Colons(true);
    children.push_back(parser.Parse(query));
  }
  // The flags make the range include the lower bound and exclude the upper one, so consecutive
  // windows never share a message.
  children.push_back(std::make_shared<engine::RangeQuery>(field::kIngestionDate, bound(start_date, kLowestDate),
                                                          bound(end_date, kHighestDate), true, false));
  return std::make_shared<engine::ANDQuery>(std::move(children));
}

engine::SortSpec get_sort_spec(int32_t sort_order) {
  using engine::SortRule;
  if (sort_order == 0)
    return {{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, field::kIngestionDate, true}}};
  // The flag is false only for order 2, the one the header calls oldest first.
  return {{SortRule{SortRule::FIELD, field::kIngestionDate, sort_order != 2}}};
}

engine::SortSpec newest_first() { return get_sort_spec(1); }

}  // namespace zelse
