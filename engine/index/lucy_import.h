// The import of an index folder Apache Lucy 0.6 wrote, the engine earlier
// versions of the host ran on: its live stored documents indexed again in
// this engine's format, so that an upgrading user's history is kept (the
// reader of Lucy's files is index/lucy_index.h, internal to the engine).
// An Indexer opened on a Lucy folder converts it in place (indexer.h); what
// follows serves readers that leave the folder as it is.
#pragma once

#include <memory>

#include "engine/plan/schema.h"
#include "engine/store/folder.h"
#include "engine/store/ram_folder.h"

namespace engine {

// True when the newest snapshot of `folder` is one Lucy wrote. Throws as
// import_lucy_index does for a Lucy index that is damaged.
bool holds_lucy_index(const FolderPtr& folder);

// The Lucy index in `folder` converted under `schema` into a RAM folder of
// the same path holding one committed segment (Lucy's document order kept),
// or null, leaving `folder` as it is, when it holds none. Once a Lucy index
// is found `folder` is let go (made null) before its documents are read, so
// that a folder in memory is freed as the import reads it. The copy of a
// folder whose files have known identities (on disk) is kept by
// ProcessCaches and given again while those files are unchanged and the
// schema is the same. Throws CorruptionError for a damaged or unsupported
// Lucy index, or one whose fields `schema` cannot hold; IOError when a file
// cannot be read; `folder` may then be null.
std::shared_ptr<RAMFolder> import_lucy_index(FolderPtr& folder, const std::shared_ptr<const Schema>& schema);

}  // namespace engine
