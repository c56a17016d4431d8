// Message JSON into documents (contracts in ingestion.h).
#include "library/ingestion.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/analysis/analyzer.h"
#include "engine/util/json.h"
#include "library/attachment_types.h"
#include "library/message_schema.h"
#include "library/result_codes.h"
#include "storage/c_resources.h"
#include "storage/codec.h"

namespace zelse {
namespace {

// The string value of `key`, or null when it is absent or not a string.
const char* string_of(const cJSON* message, const char* key) {
  const cJSON* item = cJSON_GetObjectItem(message, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

// The ingestion date as the library compares it: a string as it stands, or a
// number that is a whole count of milliseconds with 13 digits (JavaScript's
// Date.now() from 2001 to 2286) as its 13-digit text. Any other number
// (fractions, negatives, fewer or more digits) and any other type count as
// absent, like every non-string value.
std::optional<std::string> ingestion_date_of(const cJSON* message) {
  const cJSON* item = cJSON_GetObjectItem(message, field::kIngestionDate);
  if (cJSON_IsString(item) && item->valuestring) return std::string(item->valuestring);
  if (!cJSON_IsNumber(item)) return std::nullopt;
  const double ms = item->valuedouble;
  if (!(ms >= 1e12 && ms < 1e13) || std::floor(ms) != ms) return std::nullopt;
  return std::to_string(static_cast<long long>(ms));
}

// The item printed as JSON text (malloc'ed by cJSON), or null for none.
MallocPtr<char> printed(const cJSON* item) { return MallocPtr<char>(item ? cJSON_Print(item) : nullptr); }

// Frees a message's parsed texts once its document holds copies of them, so
// that a large message is not held twice while it is indexed.
constexpr std::size_t kLargeMessageBytes = 1 << 20;
void release_texts(cJSON* message) {
  for (cJSON* item = message->child; item != nullptr; item = item->next) {
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
      cJSON_free(item->valuestring);
      item->valuestring = nullptr;
    }
  }
}

}  // namespace

int32_t add_messages_json(engine::Indexer& indexer, const char* json, const ZSTD_CDict_s* cdict) {
  if (json == nullptr) return kIngestNull;
  // Text that is not UTF-8 is not JSON.
  if (!engine::valid_utf8(std::string_view(json, std::strlen(json)))) return kIngestUnparsable;
  engine::JsonPtr root(cJSON_Parse(json));
  if (!root) return kIngestUnparsable;

  // The root's children in order: array elements, or the member values of an
  // object root; a scalar root has none.
  for (cJSON* message = root->child; message != nullptr; message = message->next) {
    if (cJSON_GetObjectItem(message, field::kMessageId) == nullptr) continue;

    const cJSON* entities = cJSON_GetObjectItem(message, field::kEntities);
    const cJSON* attachments = cJSON_GetObjectItem(message, field::kAttachments);
    const MallocPtr<char> entities_text = printed(entities);
    const MallocPtr<char> attachments_text = printed(attachments);
    const char* file_names = nullptr;
    std::optional<std::string> file_types;
    if (cJSON_GetObjectItem(message, "attachmentNames") != nullptr) {
      file_names = string_of(message, "attachmentNames");
      if (file_names != nullptr) file_types = attachment_words(file_names);
    }

    engine::Doc doc;
    auto store = [&](const char* name, const char* value) {
      if (value != nullptr) doc.Store(name, value);
    };
    store(field::kMessageId, string_of(message, field::kMessageId));
    store(field::kSenderId, string_of(message, field::kSenderId));
    store(field::kThreadId, string_of(message, field::kThreadId));
    store(field::kSendingApp, string_of(message, field::kSendingApp));
    const std::optional<std::string> ingestion_date = ingestion_date_of(message);
    store(field::kIngestionDate, ingestion_date ? ingestion_date->c_str() : nullptr);
    store(field::kChatType, string_of(message, field::kChatType));
    store(field::kIsPublic, string_of(message, field::kIsPublic));
    store(field::kText, string_of(message, field::kText));
    store(field::kTags, string_of(message, field::kTags));
    store(field::kEntities, entities_text.get());
    store(field::kAttachments, attachments_text.get());
    store(field::kFilename, file_names);
    store(field::kFiletype, file_types ? file_types->c_str() : nullptr);
    store(field::kHasfiles, attachments != nullptr ? "true" : "false");
    store(field::kSenderName, string_of(message, field::kSenderName));
    store(field::kSenderAvatar, string_of(message, field::kSenderAvatar));
    store(field::kSenderType, string_of(message, field::kSenderType));
    if (const char* rendering = string_of(message, field::kRenderingBlob)) {
      const Frame frame = compress_text(rendering, cdict);
      if (frame.size > 0)
        doc.Store_Blob(field::kRenderingBlob, std::string(reinterpret_cast<const char*>(frame.bytes.get()), frame.size));
    }
    std::size_t bytes = 0;
    for (const auto& field : doc.Fields()) bytes += field.second.bytes.size();
    if (bytes >= kLargeMessageBytes) release_texts(message);
    indexer.Add_Doc(doc);
  }
  return kIngestOk;
}

int32_t _zelSE_index_messages_json(engine::Indexer& indexer, const char* json) {
  return add_messages_json(indexer, json, runtime_vars.cdict.get());
}

int32_t _zelSE_index_messages(const char* path, const char* json) {
  if (path == nullptr) return kIndexFailed;
  engine::Indexer indexer(runtime_vars.schema, std::string(path), engine::Indexer::CREATE);
  const int32_t result = _zelSE_index_messages_json(indexer, json);
  indexer.Commit();
  return result;
}

int32_t index_ram_messages(RamIndex which, const char* json) {
  engine::Indexer indexer(runtime_vars.schema, ram_folder(which), engine::Indexer::CREATE);
  const int32_t result = _zelSE_index_messages_json(indexer, json);
  if (which == RamIndex::kMain) indexer.Optimize();
  indexer.Commit();
  return result;
}

}  // namespace zelse
