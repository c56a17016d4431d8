// The library's one process-wide state, `runtime_vars`, and its lifecycle.
// Every operation that needs it is refused while `initialised` is false; between
// init_runtime and free_runtime_vars it owns the schema, both RAM
// indexes and both zstd dictionaries. Only the index stores and the
// encrypted index replace the RAM folders, never the rest. The library is
// called from one thread at a time, so the record is not synchronised.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/plan/schema.h"
#include "engine/store/ram_folder.h"
#include "storage/codec.h"

namespace zelse {

struct RuntimeVars {
  bool initialised = false;
  std::shared_ptr<engine::RAMFolder> main_folder;      // "mainindex"
  std::shared_ptr<engine::RAMFolder> realtime_folder;  // "realtimeindex"
  CDictPtr cdict;
  DDictPtr ddict;
  std::shared_ptr<const engine::Schema> schema;
  // The schema without the library's own fields (query_fields), made once.
  std::shared_ptr<const engine::Schema> query_schema;
  // The generation of the encrypted tree the main index was last loaded
  // from or saved as (0: none yet): a later save numbers its tree above it.
  std::uint64_t tree_generation = 0;
};

extern RuntimeVars runtime_vars;

// The two in-memory indexes.
enum class RamIndex { kMain, kRealtime };

// The RAM folder of `which` in runtime_vars.
std::shared_ptr<engine::RAMFolder>& ram_folder(RamIndex which);

// Builds the state from the zstd dictionary file at `dictionary_path`: 0
// when initialised afterwards (also when it already was; the path is then
// not read). Throws StorageError naming the file when a dictionary cannot
// be made, and whatever building the indexes throws; nothing is left
// behind then.
int32_t init_runtime(const char* dictionary_path);

// Releases everything and clears the flag; safe in any state.
void free_runtime_vars();

// A new RAM folder named `name` holding an empty committed index, as both
// RAM indexes start.
std::shared_ptr<engine::RAMFolder> new_committed_ram_index(const char* name);

// Replaces the RAM index `which` with an empty committed one, made whole
// before it takes the old one's place.
void clear_ram_index(RamIndex which);

}  // namespace zelse
