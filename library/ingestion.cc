#include "engine/util/json.h"
#include "library/ingestion.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/analysis/analyzer.h"
#include "library/message_schema.h"
#include "zelse.h"

namespace zelse {
namespace {

struct CharFree {
  void operator()(char* p) const noexcept { std::free(p); }
};
using CText = std::unique_ptr<char, CharFree>;

// The string value of `key`, or null when it is absent or not a string.
const char* string_of(const cJSON* message, const char* key) {
  const cJSON* item = cJSON_GetObjectItem(message, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

CText printed(const cJSON* item) { return CText(item ? cJSON_Print(item) : nullptr); }

}  // namespace

int32_t add_messages_json(engine::Indexer& indexer, const char* json, const ZSTD_CDict_s* cdict) {
  if (json == nullptr) return kIngestNull;
  // Text that is not UTF-8 is not JSON.
  if (!engine::valid_utf8(std::string_view(json, std::strlen(json)))) return kIngestUnparsable;
  engine::JsonPtr root(cJSON_Parse(json));
  if (!root) return kIngestUnparsable;

  // The root's children in order: array elements, or the member values of an
  // object root; a scalar root has none.
  for (const cJSON* message = root->child; message != nullptr; message = message->next) {
    if (cJSON_GetObjectItem(message, field::kMessageId) == nullptr) continue;

    const cJSON* entities = cJSON_GetObjectItem(message, field::kEntities);
    const cJSON* attachments = cJSON_GetObjectItem(message, field::kAttachments);
    CText entities_text = printed(entities);
    CText attachments_text = printed(attachments);
    const char* file_names = nullptr;
    CText file_types;
    if (cJSON_GetObjectItem(message, "attachmentNames") != nullptr) {
      file_names = string_of(message, "attachmentNames");
      file_types.reset(_zelSE_get_attachment_types(file_names));
    }

    engine::Doc doc;
    auto store = [&](const char* name, const char* value) {
      if (value != nullptr) doc.Store(name, value);
    };
    store(field::kMessageId, string_of(message, field::kMessageId));
    store(field::kSenderId, string_of(message, field::kSenderId));
    store(field::kThreadId, string_of(message, field::kThreadId));
    store(field::kSendingApp, string_of(message, field::kSendingApp));
    store(field::kIngestionDate, string_of(message, field::kIngestionDate));
    store(field::kChatType, string_of(message, field::kChatType));
    store(field::kIsPublic, string_of(message, field::kIsPublic));
    store(field::kText, string_of(message, field::kText));
    store(field::kTags, string_of(message, field::kTags));
    store(field::kEntities, entities_text.get());
    store(field::kAttachments, attachments_text.get());
    store(field::kFilename, file_names);
    store(field::kFiletype, file_types.get());
    store(field::kHasfiles, attachments != nullptr ? "true" : "false");
    store(field::kSenderName, string_of(message, field::kSenderName));
    store(field::kSenderAvatar, string_of(message, field::kSenderAvatar));
    store(field::kSenderType, string_of(message, field::kSenderType));
    if (const char* rendering = string_of(message, field::kRenderingBlob)) {
      unsigned char* buffer = nullptr;
      const size_t size = zelSE_compressData(rendering, &buffer, cdict);
      std::unique_ptr<unsigned char, void (*)(void*)> owner(buffer, std::free);
      if (size > 0) doc.Store_Blob(field::kRenderingBlob, std::string(reinterpret_cast<char*>(buffer), size));
    }
    indexer.Add_Doc(doc);
  }
  return kIngestOk;
}

}  // namespace zelse
