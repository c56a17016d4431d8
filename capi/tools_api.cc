// Whole-index tools: describing an index and exporting its messages.
#include <string>

#include "capi/boundary.h"
#include "library/index_tools.h"
#include "storage/c_resources.h"
#include "storage/container.h"
#include "storage/fs_util.h"
#include "zelse.h"

namespace {

using zelse::capi::answer;
using zelse::capi::fail;
using zelse::capi::key_answer;
using zelse::capi::guarded_state;
using zelse::capi::shown;
using zelse::capi::tree_code_text;

}  // namespace

extern "C" {

// Answers the description as malloc'ed text, or null. On failure the message names the file where
// reading stopped when `failed` holds one, else the path.
char* zelSE_describe_index(const char* path, const char* key_text) {
  return guarded_state<char*>(__func__, nullptr, [&]() -> char* {
    if (path == nullptr) return fail<char*>(nullptr, "path is NULL");
    std::string out, failed;
    const int32_t r = zelse::describe_index(path, key_text, out, &failed);
    if (r < 0) {
      // key_answer's code is dropped because this entry point answers only with null; the call is
      // kept for the failure it records.
      key_answer(r, shown(failed.empty() ? path : failed.c_str()), key_text, tree_code_text);
      return nullptr;
    }
    char* text = zelse::malloc_text(out);
    if (text == nullptr) return fail<char*>(nullptr, "out of memory");
    return text;
  });
}

// `line` receives each exported message as JSON together with `context`. A null path or callback
// answers -1; any other result from the export goes through key_answer, which names the failing
// file or the path.
int32_t zelSE_export_messages(const char* path, const char* key_text,
                              int32_t (*line)(const char* json, void* context), void* context) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&]() -> int32_t {
    if (path == nullptr || line == nullptr) return fail(-1, "path or line is NULL");
    std::string failed;
    const int32_t r = zelse::export_messages(path, key_text, line, context, &failed);
    return key_answer(r, shown(failed.empty() ? path : failed.c_str()), key_text,
                      tree_code_text);
  });
}

}  // extern "C"
