// Turning the host's message JSON into documents of the message schema, and
// adding a batch to one of the library's indexes: one JSON batch per call,
// one commit per batch. A batch the engine refuses is not committed at all;
// null or unparsable JSON still commits, so a missing on-disk index is
// created empty.
#pragma once

#include <cstdint>

#include "engine/index/indexer.h"
#include "library/runtime.h"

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

// Adds a message read back from its stored fields (a salvaged index): the
// stored values as they were, the rendering's frame included, and the
// library's own fields derived from its text as ingestion derives them (the
// host's language tag is not stored, so its language is detected). Throws
// engine::Error when the engine refuses the document.
void add_stored_message(engine::Indexer& indexer, engine::Doc doc);

// add_messages_json with the library's dictionary.
int32_t index_messages_json(engine::Indexer& indexer, const char* json);

// Adds a batch to the on-disk index at `path` (created when missing) and
// commits. kIndexFailed for a null path; throws engine::Error.
int32_t index_messages(const char* path, const char* json);

// Adds a batch to a RAM index and commits; the main index is optimised to
// one segment after every batch, the realtime index is not. Throws
// engine::Error.
int32_t index_ram_messages(RamIndex which, const char* json);

}  // namespace zelse
