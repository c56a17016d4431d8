// POSIX folder helpers (contracts in fs_util.h).
#include "storage/fs_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/util/file_sync.h"
#include "storage/c_resources.h"
#include "storage/paths.h"

namespace zelse {
namespace {

// Folder creation works on a copy of at most this many bytes of a path.
constexpr size_t kMkdirBuffer = 256;

bool is_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void make_if_missing(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) mkdir(path, 0755);
}

// What removal does with one entry of a folder, read without following a
// link: a regular file goes; a link goes itself when it names a file or a
// folder (what it names stays where it is); a folder is for the caller to
// decide; anything else (a dangling link too) is passed over.
enum class EntryKind { kFile, kLink, kFolder, kOther };

EntryKind entry_kind(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0) return EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(st.st_mode) && stat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return EntryKind::kLink;
  return EntryKind::kOther;
}

int32_t failure(int32_t code, const std::string& path, std::string* failed) {
  if (failed != nullptr) *failed = path;
  return code;
}

// Removes the files and links of `folder` and, `depth` levels further
// down, its real sub-folders the same way; then the folder itself. A
// sub-folder below the depth stays, and then its folder cannot go.
int32_t remove_levels(const std::string& folder, int depth, std::string* failed) {
  {
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) return failure(kFsRemoveFolder, folder, failed);
    while (dirent* entry = readdir(dir.get())) {
      if (is_dot(entry->d_name)) continue;
      const std::optional<std::string> path = joined_path(folder, entry->d_name);
      if (!path) return failure(kFsRemoveFile, folder + "/" + entry->d_name, failed);
      switch (entry_kind(path->c_str())) {
        case EntryKind::kFolder:
          if (depth > 0)
            if (const int32_t r = remove_levels(*path, depth - 1, failed); r < 0) return r;
          break;
        case EntryKind::kFile:
        case EntryKind::kLink:
          if (std::remove(path->c_str()) != 0) return failure(kFsRemoveFile, *path, failed);
          break;
        case EntryKind::kOther:
          break;
      }
    }
  }
  return std::remove(folder.c_str()) == 0 ? 0 : failure(kFsRemoveFolder, folder, failed);
}

}  // namespace

const char* fs_code_text(int32_t code) {
  switch (code) {
    case kFsNullPath: return "null path, or a path too long to use";
    case kFsAbsolutePath: return "absolute path or file-system root refused";
    case kFsRemoveFile: return "a file could not be removed";
    case kFsRemoveFolder: return "a folder could not be removed";
    case kFsNotAFolder: return "not an existing folder";
    case kFsCreateFile: return "the file could not be opened for writing";
    default: return "folder operation failed";
  }
}

int32_t make_folders(const char* path) {
  if (path == nullptr) return kFsNullPath;
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/') --length;  // one trailing "/" is dropped anyway
  if (length >= kMkdirBuffer) return kFsNullPath;
  char copy[kMkdirBuffer];
  std::memcpy(copy, path, length);
  copy[length] = '\0';
  // From the second character on, so that the root of an absolute path is
  // never a prefix to create.
  for (size_t i = 1; i < length; ++i) {
    if (copy[i] != '/') continue;
    copy[i] = '\0';
    make_if_missing(copy);
    copy[i] = '/';
  }
  if (length > 0) make_if_missing(copy);
  return 0;
}

void make_folders_durably(const char* path) {
  std::string whole = path;
  while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  std::vector<std::string> created;
  for (std::size_t i = 1; i <= whole.size(); ++i) {
    if (i < whole.size() && whole[i] != '/') continue;
    const std::string prefix = whole.substr(0, i);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) created.push_back(prefix);
  }
  make_folders(whole.c_str());
  for (const std::string& folder : created) {
    const std::size_t slash = folder.find_last_of('/');
    const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    engine::sync_directory(above);
  }
}

int32_t is_folder(const char* path) {
  if (path == nullptr) return kFsNullPath;
  struct stat st {};
  if (stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int32_t is_folder_empty(const char* path) {
  if (path == nullptr) return kFsNullPath;
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return kFsNotAFolder;
  DirPtr dir(opendir(path));
  if (!dir) return kFsNotAFolder;
  while (dirent* entry = readdir(dir.get())) {
    if (!is_dot(entry->d_name)) return 0;
  }
  return 1;
}

bool list_subfolders(const char* root, std::vector<std::string>* names) {
  DirPtr dir(opendir(root));
  if (!dir) return false;
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    if (is_folder(join_path(root, e->d_name).c_str()) == 1) names->push_back(e->d_name);
  }
  return true;
}

bool names_filesystem_root(const char* path) {
  struct stat st {}, root {};
  return path != nullptr && stat(path, &st) == 0 && stat("/", &root) == 0 && root.st_dev == st.st_dev &&
         root.st_ino == st.st_ino;
}

int32_t remove_index_folder(const char* path, bool allow_absolute, std::string* failed) {
  if (path == nullptr) return kFsNullPath;
  if (path[0] == '/' && !allow_absolute) return failure(kFsAbsolutePath, path, failed);
  // The folder named is followed when it is a link (the caller named it);
  // nothing below it is.
  struct stat st {};
  if (stat(path, &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return failure(kFsNotAFolder, path, failed);
  if (!S_ISDIR(st.st_mode)) return 0;
  if (names_filesystem_root(path)) return failure(kFsAbsolutePath, path, failed);
  return remove_levels(path, 1, failed);
}

int32_t remove_folder_tree(const char* path, std::string* failed) {
  if (path == nullptr) return -1;
  if (names_filesystem_root(path)) return failure(kFsAbsolutePath, path, failed);
  std::vector<std::string> names;
  if (!list_subfolders(path, &names)) return failure(-2, path, failed);
  std::vector<std::string> joined;
  for (const std::string& name : names) joined.push_back(join_path(path, name));  // all checked first
  // Each real sub-folder two levels deep, then the folder itself: a link
  // among them is removed as a link by the last step, never followed.
  for (const std::string& sub : joined) {
    struct stat st {};
    if (lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (const int32_t r = remove_index_folder(sub.c_str(), true, failed); r < 0) return r;
  }
  return remove_index_folder(path, true, failed);
}

int32_t create_file(const char* path, const void* data, std::size_t length) {
  if (path == nullptr) return kFsNullPath;
  FilePtr file(std::fopen(path, "wb"));
  if (!file) return kFsCreateFile;
  if (data != nullptr && length != 0) std::fwrite(data, 1, length, file.get());
  return 0;
}

}  // namespace zelse
