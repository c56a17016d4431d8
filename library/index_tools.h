// Looking into an index as a whole, for tools rather than for search: a
// description of what a folder holds (describe_index) and every stored
// message read back as the JSON the ingestion entry points take
// (export_messages). Both read an on-disk index (this library's, or one
// Apache Lucy 0.6 wrote, through its RAM copy) or an encrypted tree, which
// is read into a RAM folder of its own: the library's main RAM index is
// never touched.
#pragma once

#include <cstdint>
#include <string>

namespace zelse {

// The callback of export_messages: non-zero stops the export.
using MessageLine = int32_t (*)(const char* json, void* context);

// A JSON object describing the index at `path` (an on-disk index folder when
// `key_text` is null, else the root folder of an encrypted tree read under
// that key): its kind, format, a tree's generation, live and deleted message counts, oldest and
// newest ingestion dates, segments, bytes per component and bytes on disk.
// Answers 0 and fills `out`, kFsNotAFolder for a path that is not a folder,
// or a tree's negative container code (`failed` then names the file).
// Throws engine::Error for a folder that holds no readable index,
// StorageError as read_encrypted_tree.
int32_t describe_index(const char* path, const char* key_text, std::string& out, std::string* failed);

// Gives `line` each live message of the index at `path` (as describe_index
// finds it) as one line of JSON without line breaks, in document order:
// the stored fields under the keys ingestion reads (the file names as
// "attachmentNames", entities and attachments as the JSON values they were
// given as, the rendering decompressed); the fields ingestion derives
// (filetype, hasfiles) are left out. 0 when every message was given, 1 when
// `line` answered non-zero (nothing more is read); kFsNotAFolder or a
// container code as describe_index. Throws engine::Error, StorageError, and
// engine::CorruptionError for a rendering that does not decompress.
int32_t export_messages(const char* path, const char* key_text, MessageLine line, void* context,
                        std::string* failed);

}  // namespace zelse
