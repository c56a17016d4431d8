// File-system helpers.
#include "capi/boundary.h"
#include "storage/fs_util.h"
#include "zelse.h"

namespace {

using zelse::capi::answer;
using zelse::capi::guarded;
using zelse::capi::shown;

}  // namespace

extern "C" {

// answer() passes non-negative results through and records a negative one with the quoted path; a
// throw answers kFsNullPath.
int32_t _zel_se_mkdir(const char* path) {
  return guarded<int32_t>(__func__, zelse::kFsNullPath,
                          [&] { return answer(zelse::make_folders(path), shown(path), zelse::fs_code_text); });
}

int32_t _zel_se_checkdir(const char* path) {
  return guarded<int32_t>(__func__, zelse::kFsNullPath,
                          [&] { return answer(zelse::is_folder(path), shown(path), zelse::fs_code_text); });
}

// A throw answers kFsNotAFolder.
int32_t _zel_se_is_folder_empty(const char* path) {
  return guarded<int32_t>(__func__, zelse::kFsNotAFolder,
                          [&] { return answer(zelse::is_folder_empty(path), shown(path), zelse::fs_code_text); });
}

// `failed` is filled with the entry whose removal failed; the recorded text names that entry, or
// the given path when it stays empty.
int32_t _zel_se_rmdir(const char* path) {
  return guarded<int32_t>(__func__, zelse::kFsRemoveFolder, [&] {
    std::string failed;
    const int32_t r = zelse::remove_index_folder(path, false, &failed);
    return answer(r, shown(failed.empty() ? path : failed.c_str()), zelse::fs_code_text);
  });
}

// A throw answers kFsNullPath, the same value as a null path.
int32_t _zel_se_create_file(const char* path, const void* data, size_t length) {
  return guarded<int32_t>(__func__, zelse::kFsNullPath,
                          [&] { return answer(zelse::create_file(path, data, length), shown(path), zelse::fs_code_text); });
}

}  // extern "C"
