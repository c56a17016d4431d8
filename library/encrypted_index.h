// The encrypted tree's use of the library's main RAM index: saving it to
// disk and loading a saved tree in its place. The key text is decoded once
// per operation and wiped afterwards (storage/crypto.h); results and the
// optional `failed` path are those of storage/encrypted_tree.h.
#pragma once

#include <cstdint>
#include <string>

namespace zelse {

// Writes the main RAM index as `path`/mainindex under the Base64 key
// `key_text` (save_encrypted_tree), numbered above the tree it was last
// loaded from or saved as. While another save of that tree is under way
// (in this process or another): kOutputUnwritable, the save lock's path in
// `failed`.
int32_t save_main_index(const char* path, const char* key_text, std::string* failed = nullptr);

// Reads the tree whose root folder is `root` under `key_text` and, when it
// loads whole and opens as an index, puts it in place of the main RAM
// index (a tree of an index Lucy wrote is converted in memory first, see
// index_stores.h); otherwise the main RAM index stays as it was. 0, kFsNotAFolder or
// the first negative container code; throws StorageError and engine::Error
// (a tree that is not an index).
// With `min_generation`, a tree whose generation (0 without a manifest) is
// below it is kTreeRolledBack and not loaded.
int32_t load_main_index(const char* root, const char* key_text, std::string* failed = nullptr,
                        std::int64_t min_generation = 0);

// The generation of the tree at `root` (tree_generation in
// storage/encrypted_tree.h).
std::int64_t main_tree_generation(const char* root, const char* key_text, std::string* failed = nullptr);

}  // namespace zelse
