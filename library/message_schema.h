// The message schema: eighteen fields in a fixed order, with the three
// analysers (text, whitespace, file name), and after them fields of the
// library's own that the message's fields are also indexed under (below).
// Every index of the library uses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/plan/schema.h"

namespace zelse {

// Field names, also the keys of the message JSON and of result documents.
namespace field {
inline constexpr const char* kSenderId = "senderId";
inline constexpr const char* kMessageId = "messageId";
inline constexpr const char* kThreadId = "threadId";
inline constexpr const char* kSendingApp = "sendingApp";
inline constexpr const char* kIngestionDate = "ingestionDate";
inline constexpr const char* kChatType = "chatType";
inline constexpr const char* kIsPublic = "isPublic";
inline constexpr const char* kText = "text";
inline constexpr const char* kTags = "tags";
inline constexpr const char* kEntities = "entities";
inline constexpr const char* kAttachments = "attachments";
inline constexpr const char* kFilename = "filename";
inline constexpr const char* kFiletype = "filetype";
inline constexpr const char* kHasfiles = "hasfiles";
inline constexpr const char* kSenderName = "senderName";
inline constexpr const char* kSenderAvatar = "senderAvatar";
inline constexpr const char* kSenderType = "senderType";
inline constexpr const char* kRenderingBlob = "renderingBlob";
}  // namespace field

// The library's own fields, after the eighteen. None is stored, the query
// language does not search them (query_fields) and term lists know none of
// them, so that every answer over the message fields is what it was:
//   "language"     the message's language (message_language.h) as one term;
//                  absent when unknown. A finished word of a search request
//                  matches the forms of its stem in this language among the
//                  words of "text" (request/language_stems.h): no stems in
//                  other languages are indexed.
//   "emoji"        the message's emoji, one term each (EmojiTokenizer)
// An index written before these fields existed lacks them; its messages
// have none until they are indexed again.
namespace field {
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kEmoji = "emoji";
}  // namespace field

// True for a field of the library's own (above).
bool is_own_field(std::string_view name);

// `schema` without the library's own fields (the same object when it has
// none): the fields the query language searches.
std::shared_ptr<const engine::Schema> query_fields(const std::shared_ptr<const engine::Schema>& schema);

// The file-name tokens: maximal runs outside ASCII punctuation (but "_") and
// ASCII whitespace.
inline constexpr const char* kFileNamePattern =
    "[^.,<>/?;:\\s'\"{}\\[\\]\\\\|`~!@#$%^&*()=+\\n\\r\\t-]+";

// The message schema: the eighteen, then the emoji field (which the search
// request matches emoji in); with `with_own_fields`, also the language field
// (which the search request matches stems through). The runtime indexes the
// eighteen and the emoji field: telling each message's language still costs
// ingestion more than it may, so the language field waits.
std::shared_ptr<engine::Schema> make_message_schema(bool with_own_fields = false);

}  // namespace zelse
