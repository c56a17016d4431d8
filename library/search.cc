// Search and the result document (contracts in search.h).
#include "library/search.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/util/json.h"
#include "library/index_stores.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "library/runtime.h"
#include "storage/codec.h"

namespace zelse {
namespace {

// One hit as a message object, members in the document's order.
engine::JsonPtr render_message(const engine::HitDoc& hit, const std::string& message_id) {
  // Starts from the shared member list, then adds the score in the string form this older document
  // uses.
  engine::JsonPtr object = message_members(hit, message_id);
  char score[16];
  // Eight fixed decimals, so a score of 1.25 is written "1.25000000".
  std::snprintf(score, sizeof score, "%.8f", static_cast<double>(hit.score));
  cJSON_AddItemToObject(object.get(), "score", cJSON_CreateString(score));
  return object;
}

}  // namespace

// Gives the stored bytes only when the field is present and not a blob. A blob field therefore
// reads as absent text for every caller.
const std::string* text_of(const engine::Doc& doc, const char* field) {
  const engine::FieldValue* v = doc.Extract(field);
  return v != nullptr && !v->is_blob ? &v->bytes : nullptr;
}

engine::JsonPtr message_members(const engine::HitDoc& hit, const std::string& message_id) {
  const engine::Doc& doc = hit.fields;
  engine::JsonPtr object(cJSON_CreateObject());
  cJSON* m = object.get();
  // The id comes from the caller, which already read it to decide whether the hit is shown.
  cJSON_AddItemToObject(m, field::kMessageId, cJSON_CreateString(message_id.c_str()));
  for (const char* name : {field::kThreadId, field::kText, field::kSenderId, field::kChatType, field::kSendingApp,
                           field::kIngestionDate, field::kIsPublic}) {
    if (const std::string* v = text_of(doc, name)) cJSON_AddItemToObject(m, name, cJSON_CreateString(v->c_str()));
  }
  for (const char* name : {field::kEntities, field::kAttachments}) {
    // Entities and attachments are stored as JSON text and embedded as parsed JSON. Text that
    // cJSON cannot parse leaves the member out.
    if (const std::string* v = text_of(doc, name))
      if (cJSON* parsed = cJSON_Parse(v->c_str())) cJSON_AddItemToObject(m, name, parsed);
  }
  for (const char* name : {field::kSenderName, field::kSenderAvatar, field::kSenderType}) {
    if (const std::string* v = text_of(doc, name)) cJSON_AddItemToObject(m, name, cJSON_CreateString(v->c_str()));
  }
  // The rendering is stored compressed and is decompressed with the runtime's dictionary. When
  // decompression gives null, the member is omitted.
  if (const engine::FieldValue* blob = doc.Extract(field::kRenderingBlob); blob && blob->is_blob) {
    const MallocPtr<char> rendering =
        decompress_text(blob->bytes.data(), blob->bytes.size(), runtime_vars.ddict.get());
    if (rendering) cJSON_AddItemToObject(m, field::kRenderingBlob, cJSON_CreateString(rendering.get()));
  }
  return object;
}

MallocPtr<char> fallback_document() {
  static const char kText[] = "{\"more\":0, \"total\":0, \"returned\":0, \"messages\":[]}";
  static_assert(sizeof kText - 1 == 50);
  // The zero-filled block is larger than the 50 copied characters, so the text is followed by a
  // NUL and can be read as a C string.
  MallocPtr<char> block(static_cast<char*>(std::calloc(100, 1)));
  if (block) std::memcpy(block.get(), kText, sizeof kText - 1);
  return block;
}

MallocPtr<char> run_search(const std::shared_ptr<const engine::Searcher>& searcher, const char* query,
                    const char* start_date, const char* end_date, int32_t offset, int32_t num_wanted,
                    int32_t sort_order) {
  // A null searcher gives the empty answer, not an exception.
  if (!searcher) return fallback_document();
  engine::QueryPtr q = get_query(searcher->Get_Schema(), query, start_date, end_date);
  const engine::SortSpec sort = get_sort_spec(sort_order);
  // offset and num_wanted are cast to unsigned for the engine, so the searcher does the paging.
  engine::Hits hits = searcher->Hits(*q, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(num_wanted), &sort);
  const auto total = static_cast<int32_t>(hits.Total_Hits());

  engine::JsonPtr root(cJSON_CreateObject());
  // Owned here until it joins the document as its last member: reading a
  // hit may throw (a damaged stored block), and then every message rendered
  // so far goes with it.
  engine::JsonPtr messages(cJSON_CreateArray());
  cJSON_AddItemToObject(root.get(), "total", cJSON_CreateNumber(total));
  int32_t rendered = 0;
  while (std::optional<engine::HitDoc> hit = hits.Next()) {
    const std::string* id = text_of(hit->fields, field::kMessageId);
    // Such a hit still counts in `total`. `more` can then be 1 even though no further hit will be
    // shown.
    if (id == nullptr) continue;  // counted in the total, never rendered
    cJSON_AddItemToArray(messages.get(), render_message(*hit, *id).release());
    ++rendered;
  }
  cJSON_AddItemToObject(root.get(), "returned", cJSON_CreateNumber(rendered));
  // `more` compares the total with the messages rendered on this page, without adding the offset.
  cJSON_AddItemToObject(root.get(), "more", cJSON_CreateNumber(total > rendered ? 1 : 0));
  cJSON_AddItemToObject(root.get(), "messages", messages.release());
  // Printed formatted, unlike the unformatted answers of the search request path.
  MallocPtr<char> text(cJSON_Print(root.get()));
  if (!text) throw std::bad_alloc();
  return text;
}

std::shared_ptr<const engine::Searcher> open_fs_searcher(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<const engine::Searcher>> searchers;
  for (const std::string& path : paths)
    searchers.push_back(engine::IndexSearcher::Over_Reader(open_disk_index(path), runtime_vars.schema));
  return engine::PolySearcher::Open(runtime_vars.schema, searchers);
}

std::shared_ptr<const engine::Searcher> open_ram_searcher() {
  // Searches the main and realtime RAM indexes together under the runtime schema.
  return engine::PolySearcher::Open(
      runtime_vars.schema, {engine::IndexSearcher::Open(runtime_vars.main_folder, runtime_vars.schema),
                            engine::IndexSearcher::Open(runtime_vars.realtime_folder, runtime_vars.schema)});
}

MallocPtr<char> search_fs_indexes(const char* first_index_path, const char* second_index_path,
                                  const char* query, const char* start_date, const char* end_date,
                                  int32_t offset, int32_t num_wanted, int32_t sort_order) {
  // If either path is null, the empty answer is returned without opening any index.
  if (first_index_path == nullptr || second_index_path == nullptr) return fallback_document();
  const auto searcher = open_fs_searcher({first_index_path, second_index_path});
  return run_search(searcher, query, start_date, end_date, offset, num_wanted, sort_order);
}

MallocPtr<char> search_ram_indexes(const char* query, const char* start_date, const char* end_date,
                                   int32_t offset, int32_t num_wanted, int32_t sort_order) {
  return run_search(open_ram_searcher(), query, start_date, end_date, offset, num_wanted, sort_order);
}

}  // namespace zelse
