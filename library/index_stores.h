// Index stores and maintenance: copying indexes between memory and disk,
// merging partial and temporary on-disk indexes, clearing, deleting by
// query, and the index writer a host may hold. Engine failures are thrown
// (engine::Error) and leave the target index as it was: a writer that fails
// is dropped without committing. Paths are joined as storage/paths.h joins
// them (a path past 511 bytes throws StorageError).
#pragma once

#include <cstdint>
#include <string>

#include "engine/index/indexer.h"
#include "library/runtime.h"

namespace zelse {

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
