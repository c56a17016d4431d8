// Index stores and maintenance: copying indexes between memory and disk,
// merging partial and temporary on-disk indexes, clearing, deleting by
// query, and the index writer a host may hold. Engine failures are thrown
// (engine::Error) and leave the target index as it was: a writer that fails
// is dropped without committing. Paths are joined as storage/paths.h joins
// them (a path past 511 bytes throws StorageError).
//
// Index folders written by Apache Lucy 0.6, the engine earlier versions of
// the host ran on, are indexes here too: an upgrading user's history is
// imported from the stored documents, never lost. Every message field is
// stored there, the rendering as the same zstd frame this library makes, so
// the documents are re-analysed under the message schema and their stored
// values kept byte for byte.
//  - An encrypted tree of a Lucy index loads as the converted index in RAM
//    (encrypted_index.cc); the tree on disk is only replaced by the next save.
//  - A call that writes to an on-disk Lucy folder converts it in place
//    (engine::Indexer does, crash-safe by its commit).
//  - A call that only reads an on-disk Lucy folder reads a RAM copy converted
//    from it and leaves the folder as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/store/folder.h"
#include "engine/store/ram_folder.h"
#include "library/runtime.h"

namespace zelse {

// The Lucy index in `folder` converted under the message schema into a RAM
// folder holding one segment, or null, leaving `folder` as it is, when it
// holds none; `folder` is let go once one is found (engine::import_lucy_index,
// which keeps copies of on-disk folders while their files are unchanged).
// Throws engine::Error (CorruptionError for a damaged or unsupported Lucy
// index); `folder` may then be null.
std::shared_ptr<engine::RAMFolder> import_lucy(engine::FolderPtr& folder);

// The committed index at `path` for reading: the folder's own, or the RAM
// copy of a Lucy index there. Throws as engine::IndexReader::Open.
std::shared_ptr<engine::IndexReader> open_disk_index(const std::string& path);

// Adds the on-disk index at `path` into `indexer`: a Lucy index through its
// RAM copy (the folder is not changed); otherwise the folder, made an empty
// index first when `ensure` is set and it holds none.
void add_disk_index(engine::Indexer& indexer, const std::string& path, bool ensure);

// A writer on the on-disk index at `path` (not null), created when missing;
// it holds the index's write lock until it is destroyed.
engine::Indexer open_indexer(const char* path);

// Optimises to one segment when asked, then commits.
void commit_indexer(engine::Indexer& indexer, bool optimize);

// Commits an empty index at `path` unless one (ours or Lucy's) is there: 0.
int32_t ensure_index(const char* path);

// Makes the folder with its parents unless it exists: 0, or kFsNullPath
// when `path` is null or, not existing, too long to make.
int32_t ensure_folder(const char* path);

// Adds the RAM index `which` into the on-disk index at `path` (created
// when missing) and optimises it: 0.
int32_t ram_index_to_fs(RamIndex which, const char* path);

// Adds the on-disk index at `path` into the RAM index `which` and
// optimises it: 0.
int32_t fs_index_to_ram(RamIndex which, const char* path);

// Adds the JSON batch to a new partial index `root`/`name`, making `root`
// with its parents first: 0; kIndexFailed for a null root or name; the
// folder code of making `root`. Null or unparsable JSON still leaves an
// index.
int32_t create_partial_index(const char* root, const char* name, const char* json);

// Adds every partial index folder of `root` (each made an index first when
// it is not one) into the index at `path` and optimises it: 0; -1 null
// root; -2 root not listable.
int32_t merge_partial_index(const char* path, const char* root);

// Adds the temporary index at `temp_path` (made an index first; nothing for
// a null path) into the index at `path`, without optimising: 0.
int32_t merge_temp_index(const char* path, const char* temp_path);

// Removes the temporary index folder (relative or absolute) as
// remove_index_folder removes it and commits an empty index in its place:
// 0, or the removal's code (the index is then not re-made; `failed` names
// what could not be removed).
int32_t clear_temp_index(const char* temp_path, std::string* failed = nullptr);

// Deletes the messages of the selection (query_builder.h) from the on-disk
// index at `path`, or from the main RAM index, and optimises: 0.
int32_t delete_messages(const char* path, const char* query, const char* start_date, const char* end_date);
int32_t delete_ram_messages(const char* query, const char* start_date, const char* end_date);

}  // namespace zelse
