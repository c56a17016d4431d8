// zelSE_index_main_RAM, zelSE_index_realtime_RAM, zelSE_index_realtime:
// one JSON batch per call, one commit per batch. A batch the engine refuses
// is not committed at all (-668); null or unparsable JSON still commits, so
// a missing on-disk index is created empty.
#include "engine/index/indexer.h"
#include "capi/boundary.h"
#include "library/ingestion.h"
#include "library/runtime.h"
#include "zelse.h"

namespace zelse {

int32_t _zelSE_index_messages_json(engine::Indexer& indexer, const char* json) {
  return add_messages_json(indexer, json, runtime_vars.cdict.get());
}

int32_t _zelSE_index_messages(const char* path, const char* json) {
  if (path == nullptr) return ZEL_SE_ERR_INDEX_FAILED;
  engine::Indexer indexer(runtime_vars.schema, std::string(path), engine::Indexer::CREATE);
  const int32_t result = _zelSE_index_messages_json(indexer, json);
  indexer.Commit();
  return result;
}

namespace {

int32_t index_ram(const std::shared_ptr<engine::RAMFolder>& folder, const char* json, bool optimize) {
  engine::Indexer indexer(runtime_vars.schema, folder, engine::Indexer::CREATE);
  const int32_t result = _zelSE_index_messages_json(indexer, json);
  if (optimize) indexer.Optimize();
  indexer.Commit();
  return result;
}

}  // namespace
}  // namespace zelse

extern "C" {

int32_t zelSE_index_main_RAM(const char* json) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&] { return index_ram(runtime_vars.main_folder, json, true); });
}

int32_t zelSE_index_realtime_RAM(const char* json) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED,
                          [&] { return index_ram(runtime_vars.realtime_folder, json, false); });
}

int32_t zelSE_index_realtime(const char* path, const char* json) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&] { return _zelSE_index_messages(path, json); });
}

}  // extern "C"
