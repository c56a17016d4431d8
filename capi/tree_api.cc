// Encrypted index trees: saving and loading the main RAM index, the health
// check, and converting a whole folder tree.
#include <string>

#include "engine/util/error.h"

#include "capi/boundary.h"
#include "library/encrypted_index.h"
#include "library/index_salvage.h"
#include "library/result_codes.h"
#include "storage/container.h"
#include "storage/c_resources.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"
#include "storage/fs_util.h"
#include "storage/tree_diagnosis.h"
#include "zelse.h"

namespace {

using zelse::capi::answer;
using zelse::capi::fail;
using zelse::capi::guarded;
using zelse::capi::guarded_state;
using zelse::capi::shown;
using zelse::capi::tree_code_text;

// key_answer() with the texts of the tree's codes.
int32_t key_answer(int32_t code, const std::string& about, const char* key_text) {
  return zelse::capi::key_answer(code, about, key_text, tree_code_text);
}

// Answers a failed read of the tree at `root` that stopped at `failed`; a
// key text that is no key is the key's fault, not the file's: the tree is
// named then.
int32_t tree_answer(int32_t code, const char* root, const char* key_text, const std::string& failed) {
  if (code == zelse::kKeyMismatch && !zelse::key_text_problem(key_text).empty())
    return key_answer(code, shown(root), key_text);
  if (code == zelse::kAuthFailed) {
    const std::string why = zelse::explain_tree_failure(root, zelse::DecodedKey(key_text), code, failed);
    if (!why.empty()) return fail(code, why + " (" + std::to_string(code) + ")");
  }
  return key_answer(code, shown(failed.empty() ? root : failed.c_str()), key_text);
}

// Loads the tree at `root` as the main RAM index; the failing file named.
// The folder a save was given holds the tree in mainindex/ and no index of
// its own: that is said rather than "no index".
int32_t load(const char* root, const char* key_text, int64_t min_generation = 0) {
  std::string failed;
  int32_t r = 0;
  try {
    r = zelse::load_main_index(root, key_text, &failed, min_generation);
  } catch (const engine::Error&) {
    const std::string inner = zelse::tree_inside(root);
    if (inner.empty()) throw;
    return fail<int32_t>(ZEL_SE_ERR_INDEX_FAILED, shown(root) + ": this folder holds a tree: load " + inner);
  }
  return r < 0 ? tree_answer(r, root, key_text, failed) : r;
}

}  // namespace

extern "C" {

int32_t zelSE_serialize_main_index_to_encrypted_folders(const char* path, const char* key_text) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] {
    std::string failed;  // the save lock's path while another save holds it
    const int32_t r = zelse::save_main_index(path, key_text, &failed);
    if (!failed.empty()) return answer(r, shown(failed.c_str()) + " held by another save", tree_code_text);
    return key_answer(r, shown(path), key_text);
  });
}

int32_t zelSE_deserialize_main_index_from_encrypted_folders(const char* root, const char* key_text) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] { return load(root, key_text); });
}

int32_t zelSE_deserialize_main_index_from_encrypted_folders_since(const char* root, const char* key_text,
                                                                  int64_t min_generation) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] { return load(root, key_text, min_generation); });
}

char* zelSE_salvage_main_index_from_encrypted_folders(const char* root, const char* key_text) {
  return guarded_state<char*>(__func__, nullptr, [&]() -> char* {
    zelse::SalvageReport report;
    const int32_t r = zelse::salvage_main_index(root, key_text, &report);
    if (r == zelse::kAuthFailed)
      return fail<char*>(nullptr, shown(root) + ": nothing of the tree authenticates under this key (" +
                                      std::to_string(r) + ")");
    if (r < 0) {
      key_answer(r, shown(root), key_text);
      return nullptr;
    }
    char* text = zelse::malloc_text(report.Json());
    if (text == nullptr) return fail<char*>(nullptr, "out of memory");
    return text;
  });
}

int64_t zelSE_encrypted_tree_generation(const char* root, const char* key_text) {
  return guarded<int64_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&]() -> int64_t {
    std::string failed;
    const int64_t r = zelse::main_tree_generation(root, key_text, &failed);
    if (r >= 0) return r;
    return tree_answer(static_cast<int32_t>(r), root, key_text, failed);
  });
}

int32_t zelSE_validate_encrypted_index_healthy(const char* root, const char* key_text) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] { return load(root, key_text); });
}

int32_t zelSE_crypto_FS_index(const char* source, const char* target, const char* key_text, int32_t mode) {
  return guarded<int32_t>(__func__, zelse::kFsNotAFolder, [&] {
    std::string failed;
    const int32_t r = zelse::convert_tree(source, target, zelse::DecodedKey(key_text), mode, &failed);
    return key_answer(r, failed.empty() ? shown(source) + " -> " + shown(target) : shown(failed.c_str()), key_text);
  });
}

}  // extern "C"
