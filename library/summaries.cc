// Counts, newest ingestion dates and term lists of an index.
#include <cstdlib>
#include <cstring>

#include "engine/search/searcher.h"
#include "engine/store/fs_folder.h"
#include "capi/boundary.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "library/runtime.h"
#include "zelse.h"

namespace zelse {
namespace {

char* copy_text(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// "0000000000000" in a fresh zeroed 20-byte block.
char* default_timestamp() {
  char* out = static_cast<char*>(std::calloc(20, 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, kLowestDate, 13);
  return out;
}

}  // namespace

// The newest stored ingestion date among the matches of `query` (null: all)
// in the full date window; the default text when there is none.
char* _zelSE_get_latest_timestamp(const engine::FolderPtr& folder, const char* query) {
  auto searcher = engine::IndexSearcher::Open(folder, runtime_vars.schema);
  engine::QueryPtr q = _zelSE_get_query(runtime_vars.schema, query ? query : "*:*", kLowestDate, kHighestDate);
  const engine::SortSpec sort = newest_first();
  engine::Hits hits = searcher->Hits(*q, 0, 1, &sort);
  if (std::optional<engine::HitDoc> hit = hits.Next()) {
    const engine::FieldValue* date = hit->fields.Extract(field::kIngestionDate);
    if (date != nullptr && !date->is_blob) return copy_text(date->bytes);
  }
  return default_timestamp();
}

}  // namespace zelse

extern "C" {

int32_t zelSE_get_main_RAM_message_count(void) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&] {
    auto searcher = engine::IndexSearcher::Open(runtime_vars.main_folder, runtime_vars.schema);
    engine::QueryPtr q = _zelSE_get_query(runtime_vars.schema, "*:*", kLowestDate, kHighestDate);
    const engine::SortSpec sort = newest_first();
    return static_cast<int32_t>(searcher->Hits(*q, 0, 1, &sort).Total_Hits());
  });
}

char* zelSE_main_RAM_index_get_last_message_timestamp(void) {
  using namespace zelse;
  if (!runtime_vars.initialised) return nullptr;
  return guarded<char*>(nullptr, [&] { return _zelSE_get_latest_timestamp(runtime_vars.main_folder, nullptr); });
}

char* zelSE_main_RAM_index_get_last_message_timestamp_with_query(const char* query) {
  using namespace zelse;
  if (!runtime_vars.initialised) return nullptr;
  return guarded<char*>(nullptr, [&] { return _zelSE_get_latest_timestamp(runtime_vars.main_folder, query); });
}

char* zelSE_get_last_message_timestamp(const char* path) {
  using namespace zelse;
  if (!runtime_vars.initialised) return nullptr;
  if (path == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&] {
    return _zelSE_get_latest_timestamp(std::make_shared<engine::FSFolder>(path), nullptr);
  });
}

int32_t zelSE_getLexicons(LexiconResults* out, const char* prefix, const char* field) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  if (out == nullptr || prefix == nullptr || field == nullptr) return -1;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&]() -> int32_t {
    auto reader = engine::IndexReader::Open(runtime_vars.main_folder);
    auto lexicon = reader->Lexicon(field, prefix);
    const std::size_t prefix_len = std::strlen(prefix);
    LexiconEntry* head = nullptr;
    LexiconEntry** tail = &head;
    int32_t count = 0;
    try {
      for (bool ok = lexicon->Valid(); ok; ok = lexicon->Next()) {
        const std::string& term = lexicon->Get_Term();
        if (term.compare(0, prefix_len, prefix) != 0) break;
        auto* entry = static_cast<LexiconEntry*>(std::calloc(1, sizeof(LexiconEntry)));
        if (entry == nullptr) throw std::bad_alloc();
        *tail = entry;
        tail = &entry->next;
        entry->term = copy_text(term);
        ++count;
      }
    } catch (...) {
      zelSE_freeLexiconResults(head);
      throw;
    }
    out->head = head;
    out->count = count;
    return 0;
  });
}

void zelSE_freeLexiconResults(LexiconEntry* head) {
  while (head != nullptr) {
    LexiconEntry* next = head->next;
    std::free(head->term);
    std::free(head);
    head = next;
  }
}

}  // extern "C"
