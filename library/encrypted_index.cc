// The main RAM index saved as an encrypted tree and loaded back.
#include "library/encrypted_index.h"

#include "engine/index/index_reader.h"
#include "library/index_stores.h"
#include "library/result_codes.h"
#include "library/runtime.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"

namespace zelse {

int32_t save_main_index(const char* path, const char* key_text, std::string* failed) {
  std::uint64_t written = 0;
  const int32_t r = save_encrypted_tree(*runtime_vars.main_folder, path, DecodedKey(key_text),
                                        runtime_vars.tree_generation, &written, failed);
  if (r == 0) runtime_vars.tree_generation = written;
  return r;
}

std::int64_t main_tree_generation(const char* root, const char* key_text, std::string* failed) {
  return tree_generation(root, DecodedKey(key_text), failed);
}

int32_t load_main_index(const char* root, const char* key_text, std::string* failed, std::int64_t min_generation) {
  const DecodedKey key(key_text);
  std::shared_ptr<engine::RAMFolder> folder;
  std::uint64_t generation = 0;
  if (const int32_t r = read_encrypted_tree(root, key, &folder, failed, &generation); r < 0) return r;
  if (min_generation > 0 && generation < static_cast<std::uint64_t>(min_generation)) return kTreeRolledBack;
  {
    // A tree of a Lucy index is converted in memory only.
    engine::FolderPtr loaded = std::move(folder);
    std::shared_ptr<engine::RAMFolder> converted = import_lucy(loaded);
    folder = converted ? std::move(converted) : std::static_pointer_cast<engine::RAMFolder>(loaded);
  }
  engine::IndexReader::Open(folder);  // must open as an index, or nothing changes
  runtime_vars.main_folder = std::move(folder);
  runtime_vars.tree_generation = generation;
  return 0;
}

}  // namespace zelse
