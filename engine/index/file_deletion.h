// Removing an index's files: a segment folder written for nothing, and what
// a commit left behind (earlier snapshots, schemas and segments, deletion
// files replaced since, partial writes, and the names of an index Lucy wrote
// that was converted in place). Removal is best effort for callers: a file
// that stays is removed by the next commit's clean-up.
#pragma once

#include <string>

#include "engine/index/snapshot.h"
#include "engine/store/folder.h"

namespace engine {

// Removes the entry `name` of `folder`, with everything under it when it is
// a folder (a compound segment folder through its real one). Throws what
// the folder throws (engine::Error).
void delete_tree(Folder& folder, const std::string& name);

// Removes every entry of the index `folder` that the commit `live` does not
// name and that an index writer made (the lock folder and foreign files
// stay), and in each live segment the deletion files `live` no longer names
// and partial writes. Throws what the folder throws (engine::Error).
void remove_obsolete_files(Folder& folder, const Snapshot& live);

}  // namespace engine
