// Index stores and maintenance (contracts in index_stores.h).
#include "library/index_stores.h"

#include <string>
#include <vector>

#include "engine/index/lucy_import.h"
#include "engine/index/snapshot.h"
#include "engine/search/delete_by_query.h"
#include "engine/store/fs_folder.h"
#include "library/ingestion.h"
#include "library/query_builder.h"
#include "library/result_codes.h"
#include "storage/fs_util.h"
#include "storage/paths.h"

namespace zelse {
namespace {

std::unique_ptr<engine::Indexer> open_path(const char* path) {
  if (path == nullptr) throw engine::InvalidArgument("null index path");
  return std::make_unique<engine::Indexer>(runtime_vars.schema, std::string(path), engine::Indexer::kCreate);
}

// The RAM copy of the Lucy index in the folder at `path`, or null when the
// folder holds none (or is missing).
std::shared_ptr<engine::RAMFolder> lucy_copy(const std::string& path) {
  auto disk = std::make_shared<engine::FSFolder>(path);
  if (!disk->Check()) return nullptr;
  engine::FolderPtr folder = std::move(disk);
  return import_lucy(folder);
}

int32_t delete_matching(engine::Indexer& indexer, const char* query, const char* start, const char* end) {
  engine::Delete_By_Query(indexer, *get_query(indexer.Get_Schema(), query, start, end));
  commit_indexer(indexer, true);
  return 0;
}

}  // namespace

std::shared_ptr<engine::RAMFolder> import_lucy(engine::FolderPtr& folder) {
  return engine::import_lucy_index(folder, runtime_vars.schema);
}

std::shared_ptr<engine::IndexReader> open_disk_index(const std::string& path) {
  try {
    return engine::IndexReader::Open(path);
  } catch (const engine::Error&) {
    // This engine's reader fails on a Lucy folder (a snapshot without its
    // checksum, or none it can name); only then is the folder looked at as one.
    if (std::shared_ptr<engine::RAMFolder> copy = lucy_copy(path)) return engine::IndexReader::Open(copy);
    throw;
  }
}

void add_disk_index(engine::Indexer& indexer, const std::string& path, bool ensure) {
  if (std::shared_ptr<engine::RAMFolder> copy = lucy_copy(path)) {
    indexer.Add_Index(engine::FolderPtr(copy));
    return;
  }
  // Only a folder without a commit is made an index: one with a commit is
  // read as it stands, without its write lock, so a source that another
  // process is writing meanwhile is merged as one whole commit of it.
  if (ensure) {
    auto disk = std::make_shared<engine::FSFolder>(path);
    if (!disk->Check() || !engine::Snapshot::Latest_Generation(*disk)) ensure_index(path.c_str());
  }
  indexer.Add_Index(path);
}

engine::Indexer open_indexer(const char* path) {
  return engine::Indexer(runtime_vars.schema, std::string(path), engine::Indexer::kCreate);
}

void commit_indexer(engine::Indexer& indexer, bool optimize) {
  if (optimize) indexer.Optimize();
  indexer.Commit();
}

int32_t ensure_index(const char* path) {
  // A Lucy index is an index: it is converted by the first call that writes
  // to it, not by one that only asks for an index.
  if (path != nullptr) {
    auto disk = std::make_shared<engine::FSFolder>(path);
    if (disk->Check() && engine::holds_lucy_index(disk)) return 0;
  }
  commit_indexer(*open_path(path), false);
  return 0;
}

int32_t ensure_folder(const char* path) {
  if (is_folder(path) == 1) return 0;
  return make_folders(path);  // kFsNullPath for a path it will not cut short
}

int32_t ram_index_to_fs(RamIndex which, const char* path) {
  ensure_index(path);
  auto indexer = open_path(path);
  indexer->Add_Index(engine::FolderPtr(ram_folder(which)));
  commit_indexer(*indexer, true);
  return 0;
}

int32_t fs_index_to_ram(RamIndex which, const char* path) {
  if (path == nullptr) throw engine::InvalidArgument("null index path");
  engine::Indexer indexer(runtime_vars.schema, ram_folder(which), engine::Indexer::kCreate);
  add_disk_index(indexer, path, false);
  commit_indexer(indexer, true);
  return 0;
}

int32_t create_partial_index(const char* root, const char* name, const char* json) {
  if (root == nullptr || name == nullptr) return kIndexFailed;
  const std::string path = join_path(root, name);
  if (is_folder(root) != 1)
    if (const int32_t r = make_folders(root); r < 0) return r;
  index_messages(path.c_str(), json);  // null or unparsable JSON still leaves an index
  return 0;
}

int32_t merge_partial_index(const char* path, const char* root) {
  if (root == nullptr) return -1;
  std::vector<std::string> names;
  if (!list_subfolders(root, &names)) return -2;
  std::vector<std::string> partials;
  for (const std::string& name : names) partials.push_back(join_path(root, name));
  auto indexer = open_path(path);
  for (const std::string& partial : partials) add_disk_index(*indexer, partial, true);
  commit_indexer(*indexer, true);
  return 0;
}

int32_t merge_temp_index(const char* path, const char* temp_path) {
  auto indexer = open_path(path);
  if (temp_path != nullptr) add_disk_index(*indexer, temp_path, true);
  commit_indexer(*indexer, false);
  return 0;
}

int32_t clear_temp_index(const char* temp_path, std::string* failed) {
  if (const int32_t r = remove_index_folder(temp_path, true, failed); r < 0) return r;
  return ensure_index(temp_path);
}

int32_t delete_messages(const char* path, const char* query, const char* start_date, const char* end_date) {
  return delete_matching(*open_path(path), query, start_date, end_date);
}

int32_t delete_ram_messages(const char* query, const char* start_date, const char* end_date) {
  engine::Indexer indexer(runtime_vars.schema, runtime_vars.main_folder, engine::Indexer::kCreate);
  return delete_matching(indexer, query, start_date, end_date);
}

}  // namespace zelse
