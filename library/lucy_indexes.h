// Index folders written by Apache Lucy 0.6, the engine earlier versions of
// the host ran on, as the library meets them: an upgrading user's history
// is imported from the stored documents, never lost. Every message field is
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

#include <memory>
#include <string>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/store/ram_folder.h"

namespace zelse {

// Replaces the RAM folder of a Lucy index (a loaded tree) with the
// converted index, one segment: true; false, changing nothing, when the
// folder holds no Lucy index. Throws engine::Error (CorruptionError for a
// damaged or unsupported Lucy index); `folder` may then be null.
bool convert_lucy_folder(std::shared_ptr<engine::RAMFolder>& folder);

// A RAM copy of the Lucy index in the folder at `path`, converted as
// convert_lucy_folder converts, or null when the folder holds no Lucy index
// (or is missing). Copies are kept for the next call while the files they
// came from are unchanged (runtime_vars.lucy_copies). Throws engine::Error.
std::shared_ptr<engine::RAMFolder> lucy_copy(const std::string& path);

// The committed index at `path` for reading: the folder's own, or the RAM
// copy of a Lucy index there. Throws as engine::IndexReader::Open.
std::shared_ptr<engine::IndexReader> open_disk_index(const std::string& path);

// Adds the on-disk index at `path` into `indexer`: a Lucy index through its
// RAM copy (the folder is not changed); otherwise the folder, made an empty
// index first when `ensure` is set and it holds none.
void add_disk_index(engine::Indexer& indexer, const std::string& path, bool ensure);

}  // namespace zelse
