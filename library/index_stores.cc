// Index stores and maintenance: copying indexes between memory and disk,
// merging partial and temporary on-disk indexes, clearing, deleting by
// query, and the indexer a host may hold. Every engine failure answers
// ZEL_SE_ERR_INDEX_FAILED and leaves the target index as it was: an indexer
// that fails is dropped without committing.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "capi/boundary.h"
#include "library/query_builder.h"
#include "library/runtime.h"
#include "zelse.h"
#include "storage/c_resources.h"
#include "storage/fs_util.h"

// The indexer handed to a host: the engine's writer, holding the write lock
// until zelSE_commit_index.
struct zelSE_Indexer {
  engine::Indexer indexer;
};

namespace zelse {

int32_t _zelSE_index_messages(const char* path, const char* json);

namespace {

// Joined paths the library builds are limited to 511 bytes; longer ones are
// refused rather than cut into another path.
constexpr std::size_t kMaxJoinedPath = 511;

class PathTooLong : public std::exception {};

std::string join(const char* folder, const std::string& name) {
  std::string path = std::string(folder) + "/" + name;
  if (path.size() > kMaxJoinedPath) throw PathTooLong();
  return path;
}

std::unique_ptr<engine::Indexer> open_path(const char* path) {
  if (path == nullptr) throw engine::InvalidArgument("null index path");
  return std::make_unique<engine::Indexer>(runtime_vars.schema, std::string(path), engine::Indexer::CREATE);
}

void close(engine::Indexer& indexer, bool optimize) {
  if (optimize) indexer.Optimize();
  indexer.Commit();
}

// The sub-folders of `root` in listing order, "." and ".." left out; false
// when it cannot be listed.
bool subfolders(const char* root, std::vector<std::string>* names, bool folders_only) {
  DirPtr dir(opendir(root));
  if (!dir) return false;
  while (dirent* e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (folders_only && _zel_se_checkdir(join(root, e->d_name).c_str()) != 1) continue;
    names->push_back(e->d_name);
  }
  return true;
}

int32_t ensure_index(const char* path) {
  close(*open_path(path), false);
  return 0;
}

// Adds `source` (a folder object or a path) into the index at `path`.
template <class Source>
int32_t copy_into_path(const char* path, const Source& source) {
  ensure_index(path);
  auto indexer = open_path(path);
  indexer->Add_Index(source);
  close(*indexer, true);
  return 0;
}

int32_t copy_into_ram(const std::shared_ptr<engine::RAMFolder>& folder, const char* source) {
  if (source == nullptr) throw engine::InvalidArgument("null index path");
  engine::Indexer indexer(runtime_vars.schema, folder, engine::Indexer::CREATE);
  indexer.Add_Index(std::string(source));
  close(indexer, true);
  return 0;
}

int32_t delete_matching(engine::Indexer& indexer, const char* query, const char* start, const char* end) {
  indexer.Delete_By_Query(*_zelSE_get_query(indexer.Get_Schema(), query, start, end));
  close(indexer, true);
  return 0;
}

// Runs maintenance work with the library's answers for failures.
template <class Work>
int32_t maintain(Work&& work) {
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, std::forward<Work>(work));
}

}  // namespace
}  // namespace zelse

extern "C" {

zelSE_Indexer* zelSE_get_indexer(const char* path) {
  using namespace zelse;
  if (!runtime_vars.initialised) return nullptr;
  return guarded<zelSE_Indexer*>(nullptr, [&] {
    if (path == nullptr) return static_cast<zelSE_Indexer*>(nullptr);
    return new zelSE_Indexer{engine::Indexer(runtime_vars.schema, std::string(path), engine::Indexer::CREATE)};
  });
}

int32_t zelSE_commit_index(zelSE_Indexer* indexer, int optimize) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  if (indexer == nullptr) return -1;
  std::unique_ptr<zelSE_Indexer> owned(indexer);  // gone in every case
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&] {
    close(owned->indexer, optimize != 0);
    return 0;
  });
}

int32_t zelSE_ensure_index_exists(const char* path) {
  return zelse::maintain([&] { return zelse::ensure_index(path); });
}

int32_t zelSE_ensure_folder_exists(const char* path) {
  return zelse::maintain([&]() -> int32_t {
    if (_zel_se_checkdir(path) == 1) return 0;
    return _zel_se_mkdir(path);  // -101 for a path it will not cut short
  });
}

int32_t zelSE_remove_folder(const char* path) {
  return zelse::maintain([&]() -> int32_t {
    if (path == nullptr) return -1;
    if (zelse::names_filesystem_root(path)) return -102;
    std::vector<std::string> names;
    if (!zelse::subfolders(path, &names, true)) return -2;
    std::vector<std::string> joined;
    for (const std::string& name : names) joined.push_back(zelse::join(path, name));  // all checked first
    // Each real sub-folder two levels deep, then the folder itself: a link
    // among them is removed as a link by the last step, never followed.
    for (const std::string& sub : joined) {
      struct stat st {};
      if (lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (const int32_t r = zelse::remove_index_folder(sub.c_str(), true); r < 0) return r;
    }
    return zelse::remove_index_folder(path, true);
  });
}

int32_t zelSE_main_RAM_index_to_FS_index(const char* path) {
  return zelse::maintain([&] { return zelse::copy_into_path(path, engine::FolderPtr(zelse::runtime_vars.main_folder)); });
}

int32_t zelSE_realtime_RAM_index_to_FS_index(const char* path) {
  return zelse::maintain(
      [&] { return zelse::copy_into_path(path, engine::FolderPtr(zelse::runtime_vars.realtime_folder)); });
}

int32_t zelSE_main_FS_index_to_RAM_index(const char* path) {
  return zelse::maintain([&] { return zelse::copy_into_ram(zelse::runtime_vars.main_folder, path); });
}

int32_t zelSE_realtime_FS_index_to_RAM_index(const char* path) {
  return zelse::maintain([&] { return zelse::copy_into_ram(zelse::runtime_vars.realtime_folder, path); });
}

int32_t zelSE_create_partial_index(const char* root, const char* name, const char* json) {
  return zelse::maintain([&]() -> int32_t {
    if (root == nullptr || name == nullptr) return ZEL_SE_ERR_INDEX_FAILED;
    const std::string path = zelse::join(root, name);
    if (_zel_se_checkdir(root) != 1)
      if (const int32_t r = _zel_se_mkdir(root); r < 0) return r;
    zelse::_zelSE_index_messages(path.c_str(), json);  // null or unparsable JSON still leaves an index
    return 0;
  });
}

int32_t zelSE_merge_partial_index(const char* path, const char* root) {
  return zelse::maintain([&]() -> int32_t {
    if (root == nullptr) return -1;
    std::vector<std::string> names;
    if (!zelse::subfolders(root, &names, true)) return -2;
    std::vector<std::string> partials;
    for (const std::string& name : names) partials.push_back(zelse::join(root, name));
    auto indexer = zelse::open_path(path);
    for (const std::string& partial : partials) {
      zelse::ensure_index(partial.c_str());
      indexer->Add_Index(partial);
    }
    zelse::close(*indexer, true);
    return 0;
  });
}

int32_t zelSE_merge_temp_index(const char* path, const char* temp_path) {
  return zelse::maintain([&] {
    auto indexer = zelse::open_path(path);
    if (temp_path != nullptr) {
      zelse::ensure_index(temp_path);
      indexer->Add_Index(std::string(temp_path));
    }
    zelse::close(*indexer, false);
    return 0;
  });
}

int32_t zelSE_clear_temp_index(const char* temp_path) {
  return zelse::maintain([&] {
    if (const int32_t r = zelse::remove_index_folder(temp_path, true); r < 0) return r;
    return zelse::ensure_index(temp_path);
  });
}

int32_t zelSE_clear_main_RAM_index(void) {
  return zelse::maintain([&] {
    // Made whole before it replaces the old one.
    zelse::runtime_vars.main_folder = zelse::new_committed_ram_index("mainindex");
    return 0;
  });
}

int32_t zelSE_clear_realtime_RAM_index(void) {
  return zelse::maintain([&] {
    zelse::runtime_vars.realtime_folder = zelse::new_committed_ram_index("realtimeindex");
    return 0;
  });
}

int32_t zelSE_delete_messages(const char* path, const char* query, const char* start_date, const char* end_date) {
  return zelse::maintain([&] { return zelse::delete_matching(*zelse::open_path(path), query, start_date, end_date); });
}

int32_t zelSE_delete_messages_from_RAM_index(const char* query, const char* start_date, const char* end_date) {
  return zelse::maintain([&] {
    engine::Indexer indexer(zelse::runtime_vars.schema, zelse::runtime_vars.main_folder, engine::Indexer::CREATE);
    return zelse::delete_matching(indexer, query, start_date, end_date);
  });
}

}  // extern "C"
