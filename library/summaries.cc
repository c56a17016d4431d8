// Counts, newest ingestion dates and term lists (contracts in summaries.h).
#include "library/summaries.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/index/index_reader.h"
#include "engine/search/searcher.h"
#include "library/index_stores.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "library/runtime.h"

namespace zelse {
namespace {

// "0000000000000" in a fresh zeroed 20-byte block.
MallocPtr<char> default_timestamp() {
  // Zeroed, so the byte after the 13 copied ones ends the text.
  MallocPtr<char> out(static_cast<char*>(std::calloc(20, 1)));
  if (!out) throw std::bad_alloc();
  std::memcpy(out.get(), kLowestDate, 13);
  return out;
}

}  // namespace

int32_t main_ram_message_count() {
  auto searcher = engine::IndexSearcher::Open(runtime_vars.main_folder, runtime_vars.schema);
  engine::QueryPtr q = get_query(runtime_vars.schema, "*:*", kLowestDate, kHighestDate);
  const engine::SortSpec sort = newest_first();
  // The total counts every match; the one-hit page only keeps the fetch small.
  return static_cast<int32_t>(searcher->Hits(*q, 0, 1, &sort).Total_Hits());
}

MallocPtr<char> get_latest_timestamp(const engine::FolderPtr& folder, const char* query) {
  auto searcher = engine::IndexSearcher::Open(folder, runtime_vars.schema);
  engine::QueryPtr q = get_query(runtime_vars.schema, query ? query : "*:*", kLowestDate, kHighestDate);
  const engine::SortSpec sort = newest_first();
  // Sorted newest first, the single hit is the only one read.
  engine::Hits hits = searcher->Hits(*q, 0, 1, &sort);
  if (std::optional<engine::HitDoc> hit = hits.Next()) {
    const engine::FieldValue* date = hit->fields.Extract(field::kIngestionDate);
    // A missing or blob date falls through to the default timestamp.
    if (date != nullptr && !date->is_blob) {
      MallocPtr<char> text(malloc_text(date->bytes));
      if (!text) throw std::bad_alloc();
      return text;
    }
  }
  return default_timestamp();
}

MallocPtr<char> latest_ram_timestamp(const char* query) {
  return get_latest_timestamp(runtime_vars.main_folder, query);
}

MallocPtr<char> latest_fs_timestamp(const char* path) {
  // The on-disk index is opened only for its folder; a null query matches all.
  return get_latest_timestamp(open_disk_index(path)->Get_Folder(), nullptr);
}

std::vector<std::string> terms_with_prefix(const char* prefix, const char* field) {
  // The library's own fields are no message fields: none has terms to list.
  if (is_own_field(field)) return {};
  auto reader = engine::IndexReader::Open(runtime_vars.main_folder);
  // The lexicon begins at the prefix in ascending order, so the first term lacking it ends the
  // run: for prefix "ab", terms "ab", "abc", "ac" stop at "ac".
  auto lexicon = reader->Lexicon(field, prefix);
  const std::size_t prefix_len = std::strlen(prefix);
  std::vector<std::string> terms;
  for (bool ok = lexicon->Valid(); ok; ok = lexicon->Next()) {
    const std::string& term = lexicon->Get_Term();
    // A term shorter than the prefix compares unequal and ends the loop too.
    if (term.compare(0, prefix_len, prefix) != 0) break;
    terms.push_back(term);
  }
  return terms;
}

}  // namespace zelse
