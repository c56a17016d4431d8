// Folder helpers for every place the library touches the disk outside the
// engine's own folders: make a folder with its parents (durably, for a
// saved tree), test for a folder or an empty one, list sub-folders, remove
// an index folder to a fixed depth without following links, write a file.
//
// Results are 32-bit codes: 1 yes, 0 no or success, FsCode for a failure.
// Operations that can say which entry failed take an optional `failed`,
// which then receives its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelse {

enum FsCode : int32_t {
  kFsNullPath = -101,      // null path, or one too long to make or to join
  kFsAbsolutePath = -102,  // an absolute path where none is taken, or the file-system root
  kFsRemoveFile = -103,    // a file (or link) could not be removed
  kFsRemoveFolder = -104,  // a folder could not be removed
  kFsNotAFolder = -105,    // not an existing folder
  kFsCreateFile = -106,    // a file could not be opened for writing
};

// What a failure code of this family means, in a few words.
const char* fs_code_text(int32_t code);

// Folder creation works on a copy of at most 255 bytes of a path (one
// trailing "/" aside); a longer path is refused whole (kFsNullPath), never
// cut into a folder nobody named. Makes each missing folder of `path` with
// mode 0755; a folder it could not make is not reported (test with
// is_folder). 0, or kFsNullPath for a null or too long path.
int32_t make_folders(const char* path);

// As make_folders, and each folder it creates is synced into the folder
// above it, so that what is saved inside is not lost with its folder.
void make_folders_durably(const char* path);

// 1 for an existing folder (a link to one included), 0 otherwise,
// kFsNullPath for null.
int32_t is_folder(const char* path);

// 1 empty folder, 0 a folder with entries, kFsNotAFolder when it is not a
// folder or cannot be listed, kFsNullPath for null.
int32_t is_folder_empty(const char* path);

// The entries of `root` that are folders (links to folders included), in
// listing order, "." and ".." left out; false when `root` cannot be listed.
// Throws StorageError for an entry whose path would pass 511 bytes.
bool list_subfolders(const char* root, std::vector<std::string>* names);

// Removes the index folder at `path` two levels deep: its files, its
// sub-folders' files, those sub-folders, itself. The folder named is
// followed when it is a link; nothing below it is: a link inside is removed
// as an entry of its own and what it names stays. 0 (also when nothing is
// there), kFsNullPath, kFsAbsolutePath (an absolute path without
// `allow_absolute`, or the file-system root however it is spelt),
// kFsNotAFolder (a file), kFsRemoveFile / kFsRemoveFolder for the first
// entry that could not go (what came before it is gone; a path past 511
// bytes counts as a file that could not go).
int32_t remove_index_folder(const char* path, bool allow_absolute, std::string* failed = nullptr);

// Removes a folder (relative or absolute) three levels deep: each real
// sub-folder as remove_index_folder removes it, then the folder itself the
// same way. Links inside are removed as links. 0; -1 null path; -2 not
// listable; kFsAbsolutePath for the file-system root; the first
// kFsRemoveFile / kFsRemoveFolder. Throws StorageError, before removing
// anything, when a sub-folder's path would pass 511 bytes.
int32_t remove_folder_tree(const char* path, std::string* failed = nullptr);

// True when `path` names the file-system root (however it is spelt), which
// no removal may start from.
bool names_filesystem_root(const char* path);

// Creates or truncates the file at `path` and writes `length` bytes of
// `data` into it (nothing for null data). 0, kFsNullPath, kFsCreateFile.
int32_t create_file(const char* path, const void* data, std::size_t length);

}  // namespace zelse
