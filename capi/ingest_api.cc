// Ingestion: zelSE_index_main_RAM, zelSE_index_realtime_RAM,
// zelSE_index_realtime.
#include "capi/boundary.h"
#include "library/ingestion.h"
#include "zelse.h"

namespace {

// The batch's result, with the reason for a refusal recorded.
int32_t ingested(int32_t result) {
  using zelse::capi::fail;
  // Only these three refusals get a recorded reason; every other result, success counts included,
  // passes unchanged. ZEL_SE_ERR_INDEX_FAILED is read here as a null index path.
  switch (result) {
    case zelse::kIngestNull: return fail(result, "json is NULL");
    case zelse::kIngestUnparsable: return fail(result, "json is not a parsable JSON text in UTF-8");
    case ZEL_SE_ERR_INDEX_FAILED: return fail(result, "index path is NULL");
    default: return result;
  }
}

}  // namespace

extern "C" {

// While the library is not initialised, kNotInitialised is answered without indexing; a throw
// answers ZEL_SE_ERR_INDEX_FAILED.
int32_t zelSE_index_main_RAM(const char* json) {
  return zelse::capi::guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] {
    return ingested(zelse::index_ram_messages(zelse::RamIndex::kMain, json));
  });
}

int32_t zelSE_index_realtime_RAM(const char* json) {
  return zelse::capi::guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] {
    return ingested(zelse::index_ram_messages(zelse::RamIndex::kRealtime, json));
  });
}

// The same mapping, for an index on disk at `path`.
int32_t zelSE_index_realtime(const char* path, const char* json) {
  return zelse::capi::guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED,
                                             [&] { return ingested(zelse::index_messages(path, json)); });
}

}  // extern "C"
