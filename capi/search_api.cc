// Search: zelSE_search, zelSE_RAM_index_search and zelSE_free_results.
#include <cstdlib>
#include <string>

#include "capi/boundary.h"
#include "library/request/search.h"
#include "library/search.h"
#include "zelse.h"

namespace {

// The answer of a search that failed, made fresh for each failure.
char* fallback() { return zelse::fallback_document().release(); }

}  // namespace

extern "C" {

// `fallback` is the failure answer, so a throw also yields a freshly made fallback document. Null
// paths answer one as well, with a reason. While the library is not initialised, the answer is
// nullptr instead.
char* zelSE_search(const char* first_index_path, const char* second_index_path, const char* query,
                   const char* start_date, const char* end_date, int32_t offset, int32_t num_wanted,
                   int32_t sort_order) {
  return zelse::capi::run_guarded_state(
      __func__,
      [&]() -> char* {
        if (first_index_path == nullptr || second_index_path == nullptr)
          return zelse::capi::fail(fallback(), "index path is NULL");
        return zelse::search_fs_indexes(first_index_path, second_index_path, query, start_date, end_date, offset,
                                        num_wanted, sort_order)
            .release();
      },
      fallback);
}

char* zelSE_RAM_index_search(const char* query, const char* start_date, const char* end_date, int32_t offset,
                             int32_t num_wanted, int32_t sort_order) {
  return zelse::capi::run_guarded_state(
      __func__,
      [&] { return zelse::search_ram_indexes(query, start_date, end_date, offset, num_wanted, sort_order).release(); },
      fallback);
}

// The request's error text is recorded even when an answer document comes back; a throw or an
// uninitialised library answers nullptr.
char* zelSE_search_request(const char* request_json) {
  return zelse::capi::guarded_state(__func__, static_cast<char*>(nullptr), [&]() -> char* {
    std::string error;
    char* answer = zelse::run_search_request(request_json, &error).release();
    if (!error.empty()) zelse::capi::set_last_error(error);
    return answer;
  });
}

// Always answers 0; freeing nullptr does nothing.
int32_t zelSE_free_results(char* results) {
  zelse::capi::guarded_void(__func__, [&] { std::free(results); });
  return 0;
}

}  // extern "C"
