// zelSE_init, zelSE_isLibraryInitialized, zelSE_destroy.
#include "library/runtime.h"

#include <zstd.h>

#include "engine/index/indexer.h"
#include "capi/boundary.h"
#include "library/message_schema.h"
#include "zelse.h"

namespace zelse {

RuntimeVars runtime_vars;

void CDictFree::operator()(ZSTD_CDict_s* d) const noexcept { ZSTD_freeCDict(d); }
void DDictFree::operator()(ZSTD_DDict_s* d) const noexcept { ZSTD_freeDDict(d); }

void _zelSE_freeRuntimeVars() {
  runtime_vars.initialised = false;
  runtime_vars.main_folder.reset();
  runtime_vars.realtime_folder.reset();
  runtime_vars.schema.reset();
  runtime_vars.cdict.reset();
  runtime_vars.ddict.reset();
}

std::shared_ptr<engine::RAMFolder> new_committed_ram_index(const char* name) {
  auto folder = std::make_shared<engine::RAMFolder>(name);
  engine::Indexer indexer(runtime_vars.schema, folder, engine::Indexer::CREATE);
  indexer.Optimize();
  indexer.Commit();
  return folder;
}

}  // namespace zelse

extern "C" {

int32_t zelSE_init(const char* dictionary_path) {
  using namespace zelse;
  if (runtime_vars.initialised) return 0;
  const int32_t result = guarded<int32_t>(ZEL_SE_ERR_INIT_FAILED, [&]() -> int32_t {
    runtime_vars.ddict.reset(zelSE_create_zstd_decomp_dictionary(dictionary_path));
    if (!runtime_vars.ddict) return ZEL_SE_ERR_INIT_FAILED;
    runtime_vars.cdict.reset(zelSE_create_zstd_comp_dictionary(dictionary_path));
    if (!runtime_vars.cdict) return ZEL_SE_ERR_INIT_FAILED;
    runtime_vars.schema = make_message_schema();
    runtime_vars.realtime_folder = new_committed_ram_index("realtimeindex");
    runtime_vars.main_folder = new_committed_ram_index("mainindex");
    runtime_vars.initialised = true;
    return 0;
  });
  if (result != 0) _zelSE_freeRuntimeVars();
  return result;
}

int32_t zelSE_isLibraryInitialized(void) { return zelse::runtime_vars.initialised ? 1 : 0; }

int32_t zelSE_destroy(void) {
  zelse::_zelSE_freeRuntimeVars();
  return 0;
}

}  // extern "C"
