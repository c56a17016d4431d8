// The selection every reading and deleting operation makes: a search text
// (absent, or starting with the match-all marker "*:*", means no text
// clause) plus a window of ingestion dates, lower bound included, upper
// excluded, compared as text. Bounds that are not exactly 13 characters long
// (or null) become "0000000000000" and "9999999999999".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/plan/schema.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"

namespace zelse {

inline constexpr const char* kLowestDate = "0000000000000";
inline constexpr const char* kHighestDate = "9999999999999";

// AND(parsed text if any, ingestionDate range). Never throws for any text.
engine::QueryPtr get_query(const std::shared_ptr<const engine::Schema>& schema, const char* query,
                                  const char* start_date, const char* end_date);

// 0: score, then newest; 2: oldest first; anything else: newest first.
engine::SortSpec get_sort_spec(int32_t sort_order);

// Newest ingestion date first (the count and timestamp queries).
engine::SortSpec newest_first();

}  // namespace zelse
