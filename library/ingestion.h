// Turning the host's message JSON into documents of the message schema.
#pragma once

#include <cstdint>

#include "engine/index/indexer.h"

struct ZSTD_CDict_s;

namespace zelse {

// Result of adding a JSON batch: 0, -1 (null text), -2 (not parsable JSON,
// which includes text that is not valid UTF-8).
enum IngestResult : int32_t { kIngestOk = 0, kIngestNull = -1, kIngestUnparsable = -2 };

// Parses `json` (an array of message objects; keys matched without regard to
// case, first match wins) and adds one document per element that has a
// "messageId" key. The rendering is compressed with `cdict`. Throws
// engine::Error when the engine refuses a document; the caller then must not
// commit, so that nothing of the batch is added.
int32_t add_messages_json(engine::Indexer& indexer, const char* json, const ZSTD_CDict_s* cdict);

}  // namespace zelse
