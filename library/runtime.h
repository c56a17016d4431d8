// The library's one process-wide state, `runtime_vars`, and its lifecycle.
// Every entry point that needs it tests `initialised` first; between
// zelSE_init and zelSE_destroy it owns the schema, both RAM indexes and both
// zstd dictionaries. Only the index-store and encrypted-tree code replace the
// RAM folders, never the rest.
#pragma once

#include <memory>

#include "engine/plan/schema.h"
#include "engine/store/ram_folder.h"

struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

namespace zelse {

struct CDictFree {
  void operator()(ZSTD_CDict_s* d) const noexcept;
};
struct DDictFree {
  void operator()(ZSTD_DDict_s* d) const noexcept;
};

struct RuntimeVars {
  bool initialised = false;
  std::shared_ptr<engine::RAMFolder> main_folder;      // "mainindex"
  std::shared_ptr<engine::RAMFolder> realtime_folder;  // "realtimeindex"
  std::unique_ptr<ZSTD_CDict_s, CDictFree> cdict;
  std::unique_ptr<ZSTD_DDict_s, DDictFree> ddict;
  std::shared_ptr<const engine::Schema> schema;
};

extern RuntimeVars runtime_vars;

// Releases everything and clears the flag (the release behind zelSE_destroy
// and the failure path of zelSE_init).
void _zelSE_freeRuntimeVars();

// A new RAM folder named `name` holding an empty committed index, as both
// RAM indexes start.
std::shared_ptr<engine::RAMFolder> new_committed_ram_index(const char* name);

}  // namespace zelse
