// Initialisation and teardown, and the last-error text.
#include "capi/boundary.h"
#include "library/result_codes.h"
#include "library/runtime.h"
#include "zelse.h"

// These keep the internal codes equal to the public header's values, so internal results can be
// answered to the host unchanged.
static_assert(zelse::kNotInitialised == ZEL_SE_ERR_NOT_INITIALIZED);
static_assert(zelse::kInitFailed == ZEL_SE_ERR_INIT_FAILED);
static_assert(zelse::kIndexFailed == ZEL_SE_ERR_INDEX_FAILED);

extern "C" {

// Uses guarded, not guarded_state, because this call is what sets the initialised state.
int32_t zelSE_init(const char* dictionary_path) {
  return zelse::capi::guarded<int32_t>(__func__, ZEL_SE_ERR_INIT_FAILED,
                                       [&] { return zelse::init_runtime(dictionary_path); });
}

int32_t zelSE_isLibraryInitialized(void) {
  return zelse::capi::guarded<int32_t>(__func__, 0, [] { return zelse::runtime_vars.initialised ? 1 : 0; });
}

// Always answers 0; a failing teardown shows only in the last-error text.
int32_t zelSE_destroy(void) {
  zelse::capi::guarded_void(__func__, [] { zelse::free_runtime_vars(); });
  return 0;
}

// Not guarded, so reading the record does not clear it.
const char* zelSE_last_error(void) { return zelse::capi::last_error(); }

const char* zelSE_version(void) { return ZELSE_VERSION_STRING; }

}  // extern "C"
