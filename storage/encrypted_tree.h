// The encrypted index tree: an index folder written to disk as a folder tree
// that mirrors it entry for entry, one encrypted container per real file
// (virtual files of compound views are not written), read back into a new
// RAM folder, and the converter of a whole on-disk folder tree between plain
// and encrypted form. Writing is tree_writer.h's work.
//
// Results: 0, kFsNotAFolder (-105) for a folder that is missing or cannot be
// listed, or the first negative ContainerCode. Where given, `failed`
// receives the path of the folder or file that gave a negative result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/store/folder.h"
#include "engine/store/ram_folder.h"

namespace zelse {

class DecodedKey;

// Writes `index` as `path`/mainindex under `key`: `path` and its missing
// parents are made, each folder made is synced into the one above it, and
// the tree is saved as write_encrypted_tree saves it. kFsNotAFolder for a
// null path; kOutputUnwritable when `path` is not a folder afterwards; the
// other results and throws as write_encrypted_tree's. Throws StorageError,
// before anything is made, when `path`/mainindex would pass 511 bytes.
// The save is bound and numbered as write_encrypted_tree says; `floor` and
// `written` as there.
// Holds the save lock of `path` (tree_writer.h) throughout: while another
// save of the tree is under way it gives kOutputUnwritable at once, with
// the lock file's path in `failed` where given, and changes nothing.
int32_t save_encrypted_tree(engine::Folder& index, const char* path, const DecodedKey& key,
                            std::uint64_t floor = 0, std::uint64_t* written = nullptr,
                            std::string* failed = nullptr);

// Reads the tree whose root folder is `root` under `key` into a new RAM
// folder named "mainindex", each folder directly in the root whose name
// begins with "seg" mounted as a compound-file view (unless the tree is an
// index Lucy wrote, whose segments its importer reads as they are); on 0
// `out` holds it.
// kFsNotAFolder when `root` is null, missing or not a folder, or a folder
// of the tree cannot be listed. A container under another key is
// kKeyMismatch only when no container of the tree was made under this key;
// in a tree whose other containers match, it is damaged: kAuthFailed.
// Throws StorageError for a path past 511 bytes or a segment folder that is
// not directly in the root, engine::Error for one that cannot be mounted
// and for a damaged Lucy index.
// A tree with a manifest (tree_manifest.h) loads only whole and as saved:
// a file it does not list, of another size, missing, moved to another
// place or from another save, a manifest removed or damaged, is
// kAuthFailed, the path of the file concerned in `failed`. On 0
// `generation`, where given, receives the tree's generation (0 for a tree
// without a manifest).
// A save in another process meanwhile: the reader holds the root folder it
// started from open, and when reading fails it looks whether the name now
// leads to another folder (a save swapped a new tree in, and may be
// removing the one being read); if so it reads again from the start, at
// most kTreeReadAttempts times in all. The manifest binds every file to its
// save, so a read that mixed two saves fails and never passes as whole; a
// failure with the root unchanged is the tree's own. A reader that finds
// the root missing while a save is between its two renames (systems without
// an atomic exchange) waits for the second one, a few milliseconds at a
// time and at most kTreeReadAttempts times. So a tree is read as one
// save left it, the previous or the new, and a reader never waits for a
// saver that died.
inline constexpr int kTreeReadAttempts = 32;
int32_t read_encrypted_tree(const char* root, const DecodedKey& key, std::shared_ptr<engine::RAMFolder>* out,
                            std::string* failed = nullptr, std::uint64_t* generation = nullptr);

// The generation of the tree at `root` from its manifest alone (no other
// file is read), read again as read_encrypted_tree does when a save swapped
// the tree meanwhile: 0 for a tree without one; kFsNotAFolder for a missing
// root; a negative container code for a manifest that does not open under
// `key` (kKeyMismatch only when no container of the tree was made under it).
int64_t tree_generation(const char* root, const DecodedKey& key, std::string* failed = nullptr);

// Mirrors the folder tree `source` into `target` (made with its parents),
// each regular file encrypted into a container (mode 1) or each container
// decrypted into a plain file (any other mode). A null source or target
// prints "\ninput folder is null" with puts and gives kFsNullPath;
// kFsNotAFolder when a source folder cannot be listed or a path would pass
// 511 bytes; the first negative container result otherwise.
int32_t convert_tree(const char* source, const char* target, const DecodedKey& key, int32_t mode,
                     std::string* failed = nullptr);

}  // namespace zelse
