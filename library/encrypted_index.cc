// The main RAM index saved as an encrypted tree and loaded back.
#include "library/encrypted_index.h"

#include "engine/index/index_reader.h"
#include "library/lucy_indexes.h"
#include "library/runtime.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"

namespace zelse {

int32_t save_main_index(const char* path, const char* key_text) {
  return save_encrypted_tree(*runtime_vars.main_folder, path, DecodedKey(key_text));
}

int32_t load_main_index(const char* root, const char* key_text, std::string* failed) {
  const DecodedKey key(key_text);
  std::shared_ptr<engine::RAMFolder> folder;
  if (const int32_t r = read_encrypted_tree(root, key, &folder, failed); r < 0) return r;
  convert_lucy_folder(folder);        // a tree of a Lucy index, converted in memory only
  engine::IndexReader::Open(folder);  // must open as an index, or nothing changes
  runtime_vars.main_folder = std::move(folder);
  return 0;
}

}  // namespace zelse
