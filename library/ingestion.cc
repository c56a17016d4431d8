// Message JSON into documents (contracts in ingestion.h).
#include "library/ingestion.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/analysis/analyzer.h"
#include "engine/analysis/emoji_tokenizer.h"
#include "engine/util/json.h"
#include "library/attachment_types.h"
#include "library/message_language.h"
#include "library/message_schema.h"
#include "library/result_codes.h"
#include "storage/c_resources.h"
#include "storage/codec.h"

namespace zelse {
namespace {

// The message keys the library reads, in one table so that a message's
// members are matched against all of them in a single walk.
enum Key : std::size_t {
  kKeyMessageId, kKeySenderId, kKeyThreadId, kKeySendingApp, kKeyIngestionDate, kKeyChatType,
  kKeyIsPublic, kKeyText, kKeyTags, kKeyEntities, kKeyAttachments, kKeyAttachmentNames,
  kKeySenderName, kKeySenderAvatar, kKeySenderType, kKeyRenderingBlob, kKeyLanguage, kKeyCount
};
constexpr const char* kKeyNames[kKeyCount] = {
    field::kMessageId, field::kSenderId, field::kThreadId, field::kSendingApp, field::kIngestionDate,
    field::kChatType, field::kIsPublic, field::kText, field::kTags, field::kEntities, field::kAttachments,
    "attachmentNames", field::kSenderName, field::kSenderAvatar, field::kSenderType, field::kRenderingBlob,
    "language"};

// True when `name` equals `key` without regard to ASCII case.
bool same_key(const char* name, const char* key) {
  for (;; ++name, ++key) {
    unsigned char a = static_cast<unsigned char>(*name), b = static_cast<unsigned char>(*key);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + ('a' - 'A'));
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
    if (a != b) return false;
    if (a == '\0') return true;
  }
}

// The members of `message` under each key, as cJSON_GetObjectItem finds
// them (the first member whose name matches without regard to case), or
// null; found in one walk over the members instead of one per key. An
// element that is not an object has no named members, so nothing is found.
struct MessageMembers {
  const cJSON* at[kKeyCount] = {};
  explicit MessageMembers(const cJSON* message) {
    std::size_t missing = kKeyCount;
    for (const cJSON* item = message->child; item != nullptr && missing > 0; item = item->next) {
      if (item->string == nullptr) continue;
      for (std::size_t k = 0; k < kKeyCount; ++k) {
        if (at[k] == nullptr && same_key(item->string, kKeyNames[k])) {
          at[k] = item;
          --missing;
          break;
        }
      }
    }
  }
  // The string value under `key`, or null when it is absent or not a string.
  const char* string_of(Key key) const {
    const cJSON* item = at[key];
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
  }
};

// The ingestion date as the library compares it: a string as it stands, or a
// number that is a whole count of milliseconds with 13 digits (JavaScript's
// Date.now() from 2001 to 2286) as its 13-digit text. Any other number
// (fractions, negatives, fewer or more digits) and any other type count as
// absent, like every non-string value.
std::optional<std::string> ingestion_date_of(const cJSON* item) {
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

// engine::valid_utf8 over the whole text, with its ASCII stretches (most of
// a batch) skipped eight bytes at a time. A multi-byte character is made of
// bytes at or above 0x80 only, so the text is valid exactly when each
// stretch of such bytes is.
bool valid_utf8_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (;;) {
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) return true;
    std::size_t end = i;
    while (end < n && p[end] >= 0x80) ++end;
    if (!engine::valid_utf8(text.substr(i, end - i))) return false;
    i = end;
  }
}

// Stores the library's own fields of a message with `text` (message_schema.h)
// that `schema` has, in the schema's order: the text again for its emoji
// when it may hold any, and its language (the host's `language` tag when
// well formed).
void add_own_fields(const engine::Schema& schema, const char* text, const char* language_tag, engine::Doc& doc) {
  // A text that cannot hold an emoji costs one look at its bytes.
  if (engine::EmojiTokenizer::May_Hold_Emoji(text) && schema.Fetch_Type(field::kEmoji) != nullptr)
    doc.Store_Trusted(field::kEmoji, text);
  // An index without the language field (the runtime's, or of the message
  // fields alone) detects nothing.
  if (schema.Fetch_Type(field::kLanguage) == nullptr) return;
  const std::string language = message_language(language_tag, text);
  if (!language.empty()) doc.Store_Trusted(field::kLanguage, language);
}

}  // namespace

int32_t add_messages_json(engine::Indexer& indexer, const char* json, const ZSTD_CDict_s* cdict) {
  if (json == nullptr) return kIngestNull;
  const engine::Schema& schema = *indexer.Get_Schema();
  // Text that is not UTF-8 is not JSON.
  const std::size_t length = std::strlen(json);
  if (!valid_utf8_text(std::string_view(json, length))) return kIngestUnparsable;
  // As cJSON_Parse, without measuring the text again.
  engine::JsonPtr root(cJSON_ParseWithLengthOpts(json, length + 1, nullptr, false));
  if (!root) return kIngestUnparsable;

  // The root's children in order: array elements, or the member values of an
  // object root; a scalar root has none.
  for (cJSON* message = root->child; message != nullptr; message = message->next) {
    const MessageMembers m(message);
    if (m.at[kKeyMessageId] == nullptr) continue;

    const cJSON* entities = m.at[kKeyEntities];
    const cJSON* attachments = m.at[kKeyAttachments];
    const MallocPtr<char> entities_text = printed(entities);
    const MallocPtr<char> attachments_text = printed(attachments);
    const char* file_names = m.string_of(kKeyAttachmentNames);
    std::optional<std::string> file_types;
    if (file_names != nullptr) file_types = attachment_words(file_names);

    // Every value is valid UTF-8 without a further check: the whole text
    // was checked, cJSON's strings are runs of it cut at ASCII quotes and
    // backslashes or its escapes decoded (lone surrogates refused), printed
    // JSON and attachment words are made of such strings and ASCII, and the
    // date is digits.
    engine::Doc doc;
    auto store = [&](const char* name, const char* value) {
      if (value != nullptr) doc.Store_Trusted(name, value);
    };
    store(field::kMessageId, m.string_of(kKeyMessageId));
    store(field::kSenderId, m.string_of(kKeySenderId));
    store(field::kThreadId, m.string_of(kKeyThreadId));
    store(field::kSendingApp, m.string_of(kKeySendingApp));
    const std::optional<std::string> ingestion_date = ingestion_date_of(m.at[kKeyIngestionDate]);
    store(field::kIngestionDate, ingestion_date ? ingestion_date->c_str() : nullptr);
    store(field::kChatType, m.string_of(kKeyChatType));
    store(field::kIsPublic, m.string_of(kKeyIsPublic));
    store(field::kText, m.string_of(kKeyText));
    store(field::kTags, m.string_of(kKeyTags));
    store(field::kEntities, entities_text.get());
    store(field::kAttachments, attachments_text.get());
    store(field::kFilename, file_names);
    store(field::kFiletype, file_types ? file_types->c_str() : nullptr);
    store(field::kHasfiles, attachments != nullptr ? "true" : "false");
    store(field::kSenderName, m.string_of(kKeySenderName));
    store(field::kSenderAvatar, m.string_of(kKeySenderAvatar));
    store(field::kSenderType, m.string_of(kKeySenderType));
    if (const char* rendering = m.string_of(kKeyRenderingBlob)) {
      std::string frame;
      if (compress_text_to(rendering, cdict, frame)) doc.Store_Blob(field::kRenderingBlob, std::move(frame));
    }
    if (const char* text = m.string_of(kKeyText)) add_own_fields(schema, text, m.string_of(kKeyLanguage), doc);
    std::size_t bytes = 0;
    for (const auto& field : doc.Fields()) bytes += field.second.bytes.size();
    if (bytes >= kLargeMessageBytes) release_texts(message);
    indexer.Add_Doc(doc);
  }
  return kIngestOk;
}

void add_stored_message(engine::Indexer& indexer, engine::Doc doc) {
  const engine::FieldValue* text = doc.Extract(field::kText);
  if (text != nullptr && !text->is_blob) add_own_fields(*indexer.Get_Schema(), text->bytes.c_str(), nullptr, doc);
  indexer.Add_Doc(doc);
}

int32_t index_messages_json(engine::Indexer& indexer, const char* json) {
  return add_messages_json(indexer, json, runtime_vars.cdict.get());
}

int32_t index_messages(const char* path, const char* json) {
  if (path == nullptr) return kIndexFailed;
  engine::Indexer indexer(runtime_vars.schema, std::string(path), engine::Indexer::kCreate);
  const int32_t result = index_messages_json(indexer, json);
  indexer.Commit();
  return result;
}

int32_t index_ram_messages(RamIndex which, const char* json) {
  engine::Indexer indexer(runtime_vars.schema, ram_folder(which), engine::Indexer::kCreate);
  const int32_t result = index_messages_json(indexer, json);
  if (which == RamIndex::kMain) indexer.Optimize();
  indexer.Commit();
  return result;
}

}  // namespace zelse
