// Lucy index folders imported for reading (contracts in lucy_import.h).
#include "engine/index/lucy_import.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/index/lucy_index.h"
#include "engine/util/lru_cache.h"
#include "engine/util/process_caches.h"

namespace engine {
namespace {

// Copies kept at once: a search spans at most two on-disk indexes.
constexpr std::size_t kKeptCopies = 2;

// A converted copy, by the path of the folder it came from, with what it was
// made of: the same files under the same schema give the same copy.
struct LucyCopy {
  std::vector<FileIdentity> files;
  std::shared_ptr<const Schema> schema;
  std::shared_ptr<RAMFolder> folder;
};

using LucyCopies = LruCache<std::string, LucyCopy>;

LucyCopies& lucy_copies() {
  static auto& cache = ProcessCaches::Get().Own(std::make_unique<LucyCopies>(kKeptCopies));
  return cache;
}

bool all_known(const std::vector<FileIdentity>& files) {
  return std::all_of(files.begin(), files.end(), [](const FileIdentity& f) { return f.known; });
}

}  // namespace

bool holds_lucy_index(const FolderPtr& folder) { return LucyIndex::Find(folder).has_value(); }

std::shared_ptr<RAMFolder> import_lucy_index(FolderPtr& folder, const std::shared_ptr<const Schema>& schema) {
  std::optional<LucyIndex> lucy = LucyIndex::Find(folder);
  if (!lucy) return nullptr;
  const std::string path = folder->Get_Path();
  const bool keep = all_known(lucy->Files_Read());
  if (keep) {
    std::optional<LucyCopy> hit = lucy_copies().Find(path);
    if (hit && hit->files == lucy->Files_Read() && hit->schema == schema) {
      folder.reset();
      return std::move(hit->folder);
    }
  }
  // Imported into a folder of its own, with the one it was found in let go
  // first: each Lucy segment's bytes are then freed as soon as it is read,
  // and the import's segments are merged into one (as the main index always
  // is) once nothing of Lucy's is held any more.
  auto copy = std::make_shared<RAMFolder>(path);
  folder.reset();
  {
    Indexer indexer(schema, copy, Indexer::kCreate);
    indexer.Add_Lucy_Index(*lucy);
    std::vector<FileIdentity> files = lucy->Files_Read();
    lucy.reset();
    indexer.Optimize();
    indexer.Commit();
    if (keep) lucy_copies().Put(path, LucyCopy{std::move(files), schema, copy});
  }
  return copy;
}

}  // namespace engine
