// Lucy index folders, imported (contracts in lucy_indexes.h).
#include "library/lucy_indexes.h"

#include <algorithm>

#include "engine/index/lucy_index.h"
#include "engine/index/snapshot.h"
#include "engine/store/fs_folder.h"
#include "engine/util/error.h"
#include "library/index_stores.h"
#include "library/runtime.h"

namespace zelse {
namespace {

// Copies kept at once: a search spans at most two on-disk indexes.
constexpr std::size_t kKeptCopies = 2;

bool all_known(const std::vector<engine::FileIdentity>& files) {
  return std::all_of(files.begin(), files.end(), [](const engine::FileIdentity& f) { return f.known; });
}

}  // namespace

bool convert_lucy_folder(std::shared_ptr<engine::RAMFolder>& folder) {
  std::optional<engine::LucyIndex> lucy = engine::LucyIndex::Find(folder);
  if (!lucy) return false;
  // Imported into a folder of its own, with the loaded one let go first:
  // each Lucy segment's bytes are then freed as soon as it is read, and the
  // import's segments are merged into one (as the main index always is)
  // once nothing of Lucy's is held any more.
  auto converted = std::make_shared<engine::RAMFolder>(folder->Get_Path());
  engine::Indexer indexer(runtime_vars.schema, converted, engine::Indexer::CREATE);
  folder.reset();
  indexer.Add_Lucy_Index(*lucy);
  lucy.reset();
  indexer.Optimize();
  indexer.Commit();
  folder = std::move(converted);
  return true;
}

std::shared_ptr<engine::RAMFolder> lucy_copy(const std::string& path) {
  auto disk = std::make_shared<engine::FSFolder>(path);
  if (!disk->Check()) return nullptr;
  std::optional<engine::LucyIndex> lucy = engine::LucyIndex::Find(disk);
  if (!lucy) return nullptr;
  std::vector<LucyCopy>& copies = runtime_vars.lucy_copies;
  for (auto it = copies.begin(); it != copies.end(); ++it) {
    if (it->path != path || it->files != lucy->Files_Read()) continue;
    LucyCopy hit = std::move(*it);  // the most recently used goes last
    copies.erase(it);
    copies.push_back(std::move(hit));
    return copies.back().folder;
  }
  auto copy = std::make_shared<engine::RAMFolder>(path);
  {
    engine::Indexer indexer(runtime_vars.schema, copy, engine::Indexer::CREATE);
    indexer.Add_Lucy_Index(*lucy);
    indexer.Optimize();
    indexer.Commit();
  }
  if (all_known(lucy->Files_Read())) {
    copies.erase(std::remove_if(copies.begin(), copies.end(), [&](const LucyCopy& c) { return c.path == path; }),
                 copies.end());
    if (copies.size() >= kKeptCopies) copies.erase(copies.begin());
    copies.push_back(LucyCopy{path, lucy->Files_Read(), copy});
  }
  return copy;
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

}  // namespace zelse
