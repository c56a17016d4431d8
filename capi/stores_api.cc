// Index stores and maintenance: the indexer a host holds, copies between
// memory and disk, partial and temporary indexes, clearing and deleting.
#include <memory>

#include "capi/boundary.h"
#include "capi/handles.h"
#include "library/index_stores.h"
#include "storage/fs_util.h"
#include "zelse.h"

namespace {

using zelse::capi::answer;
using zelse::capi::fail;
using zelse::capi::guarded_state;
using zelse::capi::shown;

// The failure answer of every entry point in this file when its work throws.
constexpr int32_t kFailed = ZEL_SE_ERR_INDEX_FAILED;

// The texts of the folder listing codes (-1, -2) and the folder codes.
const char* removal_text(int32_t code) {
  // -1 and -2 are read as listing codes before any folder-code text is consulted.
  if (code == -1) return "path is NULL";
  if (code == -2) return "the folder cannot be listed";
  return zelse::fs_code_text(code);
}

// The path a removal names in its failure: the entry that failed, or the
// path given.
std::string removal_path(const std::string& failed, const char* path) {
  return shown(failed.empty() ? path : failed.c_str());
}

}  // namespace

extern "C" {

// The caller owns the returned indexer and its write lock until it passes it to
// zelSE_commit_index. A null path answers nullptr with a reason.
zelSE_Indexer* zelSE_get_indexer(const char* path) {
  return guarded_state<zelSE_Indexer*>(__func__, nullptr, [&]() -> zelSE_Indexer* {
    if (path == nullptr) return fail<zelSE_Indexer*>(nullptr, "index path is NULL");
    return new zelSE_Indexer{zelse::open_indexer(path)};
  });
}

// While the library is not initialised, the work does not run, so the indexer is neither committed
// nor deleted. A null indexer answers -1.
int32_t zelSE_commit_index(zelSE_Indexer* indexer, int optimize) {
  return guarded_state<int32_t>(__func__, kFailed, [&] {
    if (indexer == nullptr) return fail(-1, "indexer is NULL");
    const std::unique_ptr<zelSE_Indexer> owned(indexer);  // gone in every case
    // The unique_ptr already owns the indexer here, so it is deleted even if the commit throws.
    zelse::commit_indexer(owned->indexer, optimize != 0);
    return 0;
  });
}

// ensure_index's result is answered as is, with no reason recorded for a negative one.
int32_t zelSE_ensure_index_exists(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed, [&] { return zelse::ensure_index(path); });
}

int32_t zelSE_ensure_folder_exists(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return answer(zelse::ensure_folder(path), shown(path), zelse::fs_code_text); });
}

// `failed` names the entry that could not be removed; removal_text reads the listing codes -1 and
// -2 as well as the folder codes.
int32_t zelSE_remove_folder(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed, [&] {
    std::string failed;
    const int32_t r = zelse::remove_folder_tree(path, &failed);
    return answer(r, removal_path(failed, path), removal_text);
  });
}

// The RAM-to-disk and disk-to-RAM copies answer their results directly, with no reason recorded.
int32_t zelSE_main_RAM_index_to_FS_index(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return zelse::ram_index_to_fs(zelse::RamIndex::kMain, path); });
}

int32_t zelSE_realtime_RAM_index_to_FS_index(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return zelse::ram_index_to_fs(zelse::RamIndex::kRealtime, path); });
}

int32_t zelSE_main_FS_index_to_RAM_index(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return zelse::fs_index_to_ram(zelse::RamIndex::kMain, path); });
}

int32_t zelSE_realtime_FS_index_to_RAM_index(const char* path) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return zelse::fs_index_to_ram(zelse::RamIndex::kRealtime, path); });
}

// kFailed from create_partial_index is read as a null root or name; any other negative code is
// recorded as a folder code against the root.
int32_t zelSE_create_partial_index(const char* root, const char* name, const char* json) {
  return guarded_state<int32_t>(__func__, kFailed, [&] {
    const int32_t r = zelse::create_partial_index(root, name, json);
    if (r == kFailed) return fail(r, "root or name is NULL");
    return answer(r, shown(root), zelse::fs_code_text);
  });
}

// Recorded against the root with removal_text, so the listing codes -1 and -2 get their own words.
int32_t zelSE_merge_partial_index(const char* path, const char* root) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return answer(zelse::merge_partial_index(path, root), shown(root), removal_text); });
}

int32_t zelSE_merge_temp_index(const char* path, const char* temp_path) {
  return guarded_state<int32_t>(__func__, kFailed, [&] { return zelse::merge_temp_index(path, temp_path); });
}

// As with the removals above, the failing entry is named when `failed` is set.
int32_t zelSE_clear_temp_index(const char* temp_path) {
  return guarded_state<int32_t>(__func__, kFailed, [&] {
    std::string failed;
    const int32_t r = zelse::clear_temp_index(temp_path, &failed);
    return answer(r, removal_path(failed, temp_path), zelse::fs_code_text);
  });
}

// Clearing has no result code; a failure can only come as a throw, which answers kFailed.
int32_t zelSE_clear_main_RAM_index(void) {
  return guarded_state<int32_t>(__func__, kFailed, [] {
    zelse::clear_ram_index(zelse::RamIndex::kMain);
    return 0;
  });
}

int32_t zelSE_clear_realtime_RAM_index(void) {
  return guarded_state<int32_t>(__func__, kFailed, [] {
    zelse::clear_ram_index(zelse::RamIndex::kRealtime);
    return 0;
  });
}

// The delete result is answered as is; only a throw records a reason.
int32_t zelSE_delete_messages(const char* path, const char* query, const char* start_date, const char* end_date) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return zelse::delete_messages(path, query, start_date, end_date); });
}

int32_t zelSE_delete_messages_from_RAM_index(const char* query, const char* start_date, const char* end_date) {
  return guarded_state<int32_t>(__func__, kFailed,
                                [&] { return zelse::delete_ram_messages(query, start_date, end_date); });
}

}  // extern "C"
