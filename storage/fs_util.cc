// Small POSIX folder helpers used wherever the library touches the disk
// outside the engine's own folders: make a folder with its parents, test for
// a folder or an empty folder, remove an index folder two levels deep, and
// write a file.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "capi/boundary.h"
#include "zelse.h"
#include "storage/c_resources.h"
#include "storage/fs_util.h"

namespace zelse {
namespace {

enum FsCode : int32_t {
  kFsNullPath = -101,
  kFsAbsolutePath = -102,
  kFsRemoveFile = -103,
  kFsRemoveFolder = -104,
  kFsNotAFolder = -105,
  kFsCreateFile = -106,
};

// Folder creation works on a copy of at most this many bytes of a path; a
// longer path is refused rather than cut into a folder nobody named.
constexpr size_t kMkdirBuffer = 256;
// Entry paths built while removing must fit this buffer; longer ones are
// refused, since a cut path would name a different entry.
constexpr size_t kEntryBuffer = 512;

bool is_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void make_if_missing(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) mkdir(path, 0755);
}

// Joins folder "/" name into `buffer`; false when it would not fit.
bool join(char (&buffer)[kEntryBuffer], const char* folder, const char* name) {
  const int n = std::snprintf(buffer, sizeof buffer, "%s/%s", folder, name);
  return n >= 0 && static_cast<size_t>(n) < sizeof buffer;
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

// Removes the files and links of `folder`, then the folder itself; a folder
// inside it stays, and then the folder cannot go (-104).
int32_t remove_leaf_folder(const char* folder) {
  {
    DirPtr dir(opendir(folder));
    if (!dir) return kFsRemoveFolder;
    while (dirent* entry = readdir(dir.get())) {
      if (is_dot(entry->d_name)) continue;
      char path[kEntryBuffer];
      if (!join(path, folder, entry->d_name)) return kFsRemoveFile;
      const EntryKind kind = entry_kind(path);
      if ((kind == EntryKind::kFile || kind == EntryKind::kLink) && std::remove(path) != 0) return kFsRemoveFile;
    }
  }
  return std::remove(folder) == 0 ? 0 : kFsRemoveFolder;
}

}  // namespace

bool names_filesystem_root(const char* path) {
  struct stat st {}, root {};
  return path != nullptr && stat(path, &st) == 0 && stat("/", &root) == 0 && root.st_dev == st.st_dev &&
         root.st_ino == st.st_ino;
}

int32_t remove_index_folder(const char* path, bool allow_absolute) {
  if (path == nullptr) return kFsNullPath;
  if (path[0] == '/' && !allow_absolute) return kFsAbsolutePath;
  // The folder named is followed when it is a link (the caller named it);
  // nothing below it is.
  struct stat st {};
  if (stat(path, &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return kFsNotAFolder;
  if (!S_ISDIR(st.st_mode)) return 0;
  if (names_filesystem_root(path)) return kFsAbsolutePath;
  {
    DirPtr dir(opendir(path));
    if (!dir) return kFsRemoveFolder;
    while (dirent* entry = readdir(dir.get())) {
      if (is_dot(entry->d_name)) continue;
      char entry_path[kEntryBuffer];
      if (!join(entry_path, path, entry->d_name)) return kFsRemoveFile;
      switch (entry_kind(entry_path)) {
        case EntryKind::kFolder:
          if (const int32_t r = remove_leaf_folder(entry_path); r < 0) return r;
          break;
        case EntryKind::kFile:
        case EntryKind::kLink:
          if (std::remove(entry_path) != 0) return kFsRemoveFile;
          break;
        case EntryKind::kOther:
          break;
      }
    }
  }
  return std::remove(path) == 0 ? 0 : kFsRemoveFolder;
}

}  // namespace zelse

extern "C" {

int32_t _zel_se_mkdir(const char* path) {
  if (path == nullptr) return zelse::kFsNullPath;
  size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/') --length;  // one trailing "/" is dropped anyway
  if (length >= zelse::kMkdirBuffer) return zelse::kFsNullPath;
  char copy[zelse::kMkdirBuffer];
  std::memcpy(copy, path, length);
  copy[length] = '\0';
  // From the second character on, so that the root of an absolute path is
  // never a prefix to create.
  for (size_t i = 1; i < length; ++i) {
    if (copy[i] != '/') continue;
    copy[i] = '\0';
    zelse::make_if_missing(copy);
    copy[i] = '/';
  }
  if (length > 0) zelse::make_if_missing(copy);
  return 0;
}

int32_t _zel_se_checkdir(const char* path) {
  if (path == nullptr) return zelse::kFsNullPath;
  struct stat st {};
  if (stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int32_t _zel_se_is_folder_empty(const char* path) {
  if (path == nullptr) return zelse::kFsNullPath;
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return zelse::kFsNotAFolder;
  zelse::DirPtr dir(opendir(path));
  if (!dir) return zelse::kFsNotAFolder;
  while (dirent* entry = readdir(dir.get())) {
    if (!zelse::is_dot(entry->d_name)) return 0;
  }
  return 1;
}

int32_t _zel_se_rmdir(const char* path) {
  return zelse::guarded<int32_t>(zelse::kFsRemoveFolder,
                                 [&] { return zelse::remove_index_folder(path, false); });
}

int32_t _zel_se_create_file(const char* path, const void* data, size_t length) {
  if (path == nullptr) return zelse::kFsNullPath;
  zelse::FilePtr file(std::fopen(path, "wb"));
  if (!file) return zelse::kFsCreateFile;
  if (data != nullptr && length != 0) std::fwrite(data, 1, length, file.get());
  return 0;
}

}  // extern "C"
