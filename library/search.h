// Search: one page of matches from two indexes, printed as the result
// document ("total", "returned", "more", "messages"; members of each message
// in the stored document's order, "renderingBlob" decompressed, the score
// printed with "%.8f").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/search/searcher.h"
#include "engine/util/json.h"
#include "storage/c_resources.h"

namespace zelse {

// The answer when the two indexes cannot be searched at all: the fixed
// text {"more":0, "total":0, "returned":0, "messages":[]} at the start of a
// zeroed 100-byte malloc'ed block; nullptr when out of memory.
MallocPtr<char> fallback_document();

// Ranks, pages and prints the matches of the selection (query_builder.h)
// under `sort_order`; the fallback document without a searcher. The text
// is malloc'ed. Throws engine::Error (every message rendered so far is
// released then) and std::bad_alloc.
MallocPtr<char> run_search(const std::shared_ptr<const engine::Searcher>& searcher, const char* query,
                              const char* start_date, const char* end_date, int32_t offset, int32_t num_wanted,
                              int32_t sort_order);

// The stored text of `field` in `doc`, or nullptr when it has none.
const std::string* text_of(const engine::Doc& doc, const char* field);

// A hit as a message object of the result document, every member but
// "score" (which each answer writes in its own form).
engine::JsonPtr message_members(const engine::HitDoc& hit, const std::string& message_id);

// The on-disk indexes at `paths` combined, the first one's documents
// numbered first. Throws engine::Error when one cannot be opened.
std::shared_ptr<const engine::Searcher> open_fs_searcher(const std::vector<std::string>& paths);

// The main and the realtime RAM index combined, main first.
std::shared_ptr<const engine::Searcher> open_ram_searcher();

// run_search over the on-disk indexes at the two paths (first first);
// the fallback document when either path is null.
MallocPtr<char> search_fs_indexes(const char* first_index_path, const char* second_index_path,
                                  const char* query, const char* start_date, const char* end_date,
                                  int32_t offset, int32_t num_wanted, int32_t sort_order);

// run_search over the main and the realtime RAM index (main first).
MallocPtr<char> search_ram_indexes(const char* query, const char* start_date, const char* end_date,
                                   int32_t offset, int32_t num_wanted, int32_t sort_order);

}  // namespace zelse
