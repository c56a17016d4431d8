// The runtime state and its lifecycle (contracts in runtime.h).
#include "library/runtime.h"

#include "engine/index/indexer.h"
#include "engine/util/process_caches.h"
#include "library/message_schema.h"

namespace zelse {

// The one instance every function of the library reads and replaces; see runtime.h for who may
// change it.
RuntimeVars runtime_vars;

namespace {

const char* folder_name(RamIndex which) { return which == RamIndex::kMain ? "mainindex" : "realtimeindex"; }

}  // namespace

std::shared_ptr<engine::RAMFolder>& ram_folder(RamIndex which) {
  return which == RamIndex::kMain ? runtime_vars.main_folder : runtime_vars.realtime_folder;
}

int32_t init_runtime(const char* dictionary_path) {
  // A repeated call returns 0 without reading `dictionary_path` again.
  if (runtime_vars.initialised) return 0;
  try {
    runtime_vars.ddict = load_decomp_dictionary(dictionary_path);
    runtime_vars.cdict = load_comp_dictionary(dictionary_path);
    // The schema must exist before the RAM indexes are made, because new_committed_ram_index
    // builds them with runtime_vars.schema.
    runtime_vars.schema = make_message_schema();
    runtime_vars.query_schema = query_fields(runtime_vars.schema);
    runtime_vars.realtime_folder = new_committed_ram_index(folder_name(RamIndex::kRealtime));
    runtime_vars.main_folder = new_committed_ram_index(folder_name(RamIndex::kMain));
  } catch (...) {
    // Releases whatever was built so far and clears the caches, then rethrows, so `initialised`
    // stays false.
    free_runtime_vars();
    throw;
  }
  runtime_vars.initialised = true;
  return 0;
}

void free_runtime_vars() {
  runtime_vars.initialised = false;
  runtime_vars.tree_generation = 0;
  runtime_vars.main_folder.reset();
  runtime_vars.realtime_folder.reset();
  runtime_vars.schema.reset();
  runtime_vars.query_schema.reset();
  runtime_vars.cdict.reset();
  runtime_vars.ddict.reset();
  // Segment readers, kept files and the other records of this process go
  // too, with the mappings they hold.
  engine::ProcessCaches::Get().Clear();
}

std::shared_ptr<engine::RAMFolder> new_committed_ram_index(const char* name) {
  auto folder = std::make_shared<engine::RAMFolder>(name);
  // kCreate, then Optimize and Commit on no documents, leaves a committed empty index that
  // searchers can open at once.
  engine::Indexer indexer(runtime_vars.schema, folder, engine::Indexer::kCreate);
  indexer.Optimize();
  indexer.Commit();
  return folder;
}

// The new folder is built completely before the assignment. Any holder of the old shared_ptr keeps
// the old folder alive.
void clear_ram_index(RamIndex which) { ram_folder(which) = new_committed_ram_index(folder_name(which)); }

}  // namespace zelse
