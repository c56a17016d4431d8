// Encrypted index trees: saving and loading the main RAM index, the health
// check, and converting a whole folder tree.
#include <string>

#include "capi/boundary.h"
#include "library/encrypted_index.h"
#include "library/result_codes.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"
#include "storage/fs_util.h"
#include "zelse.h"

namespace {

using zelse::capi::answer;
using zelse::capi::guarded;
using zelse::capi::guarded_state;
using zelse::capi::shown;
using zelse::capi::tree_code_text;

// Loads the tree at `root` as the main RAM index; the failing file named.
int32_t load(const char* root, const char* key_text, int64_t min_generation = 0) {
  std::string failed;
  const int32_t r = zelse::load_main_index(root, key_text, &failed, min_generation);
  return answer(r, shown(failed.empty() ? root : failed.c_str()), tree_code_text);
}

}  // namespace

extern "C" {

int32_t zelSE_serialize_main_index_to_encrypted_folders(const char* path, const char* key_text) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] {
    std::string failed;  // the save lock's path while another save holds it
    const int32_t r = zelse::save_main_index(path, key_text, &failed);
    return answer(r, failed.empty() ? shown(path) : shown(failed.c_str()) + " held by another save", tree_code_text);
  });
}

int32_t zelSE_deserialize_main_index_from_encrypted_folders(const char* root, const char* key_text) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] { return load(root, key_text); });
}

int32_t zelSE_deserialize_main_index_from_encrypted_folders_since(const char* root, const char* key_text,
                                                                  int64_t min_generation) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] { return load(root, key_text, min_generation); });
}

int64_t zelSE_encrypted_tree_generation(const char* root, const char* key_text) {
  return guarded<int64_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&]() -> int64_t {
    std::string failed;
    const int64_t r = zelse::main_tree_generation(root, key_text, &failed);
    if (r >= 0) return r;
    return answer(static_cast<int32_t>(r), shown(failed.empty() ? root : failed.c_str()), tree_code_text);
  });
}

int32_t zelSE_validate_encrypted_index_healthy(const char* root, const char* key_text) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] { return load(root, key_text); });
}

int32_t zelSE_crypto_FS_index(const char* source, const char* target, const char* key_text, int32_t mode) {
  return guarded<int32_t>(__func__, zelse::kFsNotAFolder, [&] {
    std::string failed;
    const int32_t r = zelse::convert_tree(source, target, zelse::DecodedKey(key_text), mode, &failed);
    return answer(r, failed.empty() ? shown(source) + " -> " + shown(target) : shown(failed.c_str()), tree_code_text);
  });
}

}  // extern "C"
