// The opaque handles of the public header, as the C face defines them.
#pragma once

#include "engine/index/indexer.h"
#include "engine/store/folder.h"
#include "engine/store/ram_folder.h"

// An index writer handed to a host: the engine's writer, holding the index's
// write lock until zelSE_commit_index takes it back.
struct zelSE_Indexer {
  engine::Indexer indexer;
};

// A writable file of an in-memory folder of the engine.
struct zelSE_RAMFileHandle {
  engine::RAMFileHandle& handle;
};
