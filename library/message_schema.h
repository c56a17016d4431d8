// The message schema: eighteen fields in a fixed order, with the three
// analysers (text, whitespace, file name). Every index of the library uses it.
#pragma once

#include <memory>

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

// The file-name tokens: maximal runs outside ASCII punctuation (but "_") and
// ASCII whitespace.
inline constexpr const char* kFileNamePattern =
    "[^.,<>/?;:\\s'\"{}\\[\\]\\\\|`~!@#$%^&*()=+\\n\\r\\t-]+";

std::shared_ptr<engine::Schema> make_message_schema();

}  // namespace zelse
