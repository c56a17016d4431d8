// Reading the encrypted index tree and converting folder trees (contracts in
// encrypted_tree.h). Loading builds a new RAM folder and hands it over only
// when every container authenticated and every segment folder mounted.
#include "storage/encrypted_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/store/fs_folder.h"
#include "engine/store/ram_folder.h"
#include "storage/c_resources.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/error.h"
#include "storage/fs_util.h"
#include "storage/paths.h"
#include "storage/tree_writer.h"

namespace zelse {
namespace {

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

int32_t failure(int32_t code, const std::string& path, std::string* failed) {
  if (failed != nullptr && failed->empty()) *failed = path;
  return code;
}

// Reads one level of the tree at `disk` into `folder`; `root` receives the
// mounts of segment folders.
int32_t read_level(engine::Folder& root, engine::Folder& folder, const std::string& disk, const DecodedKey& key,
                   bool at_root, std::string* failed) {
  DirPtr dir(opendir(disk.c_str()));
  if (!dir) return failure(kFsNotAFolder, disk, failed);
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    const std::string name = e->d_name;
    const std::string path = join_path(disk, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      std::unique_ptr<engine::RAMFileHandle> handle =
          folder.Local_Open_FileHandle(name, engine::FH_WRITE_ONLY | engine::FH_CREATE);
      if (!handle) throw StorageError("cannot create " + name + " in the loaded folder " + folder.Get_Path());
      const int32_t r = decrypt_to_ram_file(*handle, path.c_str(), key);
      handle->Close();
      if (r < 0) return failure(r, path, failed);
    } else if (S_ISDIR(st.st_mode)) {
      folder.Local_MkDir(name);
      engine::FolderPtr sub = folder.Local_Find_Folder(name);
      if (!sub) throw StorageError("cannot create the folder " + name + " in the loaded folder " + folder.Get_Path());
      if (const int32_t r = read_level(root, *sub, path, key, false, failed); r < 0) return r;
      // Segment folders are mounted as compound views; one that is not
      // directly in the root cannot be.
      if (name.compare(0, 3, "seg") == 0) {
        if (!at_root) throw StorageError("segment folder not directly in the tree's root: " + path);
        root.Generate_Virtual_Files(name);
      }
    }
  }
  return 0;
}

// True when some file of the tree at `disk` starts with `digest`, that is, was
// made under the key the digest belongs to. Walks as read_level does, at
// most kScanDepth folders down.
bool tree_holds_digest(const std::string& disk, const unsigned char* digest, int depth = 0) {
  constexpr int kScanDepth = 8;
  DirPtr dir(opendir(disk.c_str()));
  if (!dir) return false;
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    const std::optional<std::string> path = joined_path(disk, e->d_name);
    if (!path) continue;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      unsigned char head[kDigestSize];
      FilePtr file(std::fopen(path->c_str(), "rb"));
      if (file && std::fread(head, 1, kDigestSize, file.get()) == kDigestSize &&
          std::memcmp(head, digest, kDigestSize) == 0)
        return true;
    } else if (S_ISDIR(st.st_mode) && depth < kScanDepth && tree_holds_digest(*path, digest, depth + 1)) {
      return true;
    }
  }
  return false;
}

int32_t convert_level(const std::string& source, const std::string& target, const DecodedKey& key, int32_t mode,
                      std::string* failed) {
  DirPtr dir(opendir(source.c_str()));
  if (!dir) return failure(kFsNotAFolder, source, failed);
  make_folders(target.c_str());
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    const std::optional<std::string> from = joined_path(source, e->d_name);
    const std::optional<std::string> to = joined_path(target, e->d_name);
    if (!from || !to) return failure(kFsNotAFolder, source + "/" + e->d_name, failed);
    struct stat st {};
    if (::stat(from->c_str(), &st) != 0) continue;
    int32_t r = 0;
    if (S_ISREG(st.st_mode)) {
      r = mode == 1 ? file_encrypt(from->c_str(), to->c_str(), key) : file_decrypt(from->c_str(), to->c_str(), key);
      if (r < 0) return failure(r, *from, failed);
    } else if (S_ISDIR(st.st_mode)) {
      make_folders(to->c_str());
      r = convert_level(*from, *to, key, mode, failed);
    }
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace

int32_t save_encrypted_tree(engine::Folder& index, const char* path, const DecodedKey& key) {
  if (path == nullptr) return kFsNotAFolder;
  join_path(path, kTreeRootName);  // refuses a path past the limit before anything is made
  make_folders_durably(path);
  auto parent = std::make_shared<engine::FSFolder>(path);
  // A folder that was not created shows up as the container code -5.
  if (!parent->Check()) return kOutputUnwritable;
  return write_encrypted_tree(index, *parent, key);
}

int32_t read_encrypted_tree(const char* root, const DecodedKey& key, std::shared_ptr<engine::RAMFolder>* out,
                            std::string* failed) {
  if (root == nullptr || is_folder(root) != 1) return failure(kFsNotAFolder, root ? root : "(null)", failed);
  auto folder = std::make_shared<engine::RAMFolder>(kTreeRootName);
  int32_t r = read_level(*folder, *folder, root, key, true, failed);
  // A container whose digest does not match, in a tree whose other
  // containers were made under this key, is damaged: calling it a key
  // mismatch would have a host re-key or discard a tree that the right key
  // opens. A mismatch stays a mismatch only when nothing matches.
  if (r == kKeyMismatch && key.digest() != nullptr && tree_holds_digest(root, key.digest())) r = kAuthFailed;
  if (r < 0) return r;
  *out = std::move(folder);
  return 0;
}

int32_t convert_tree(const char* source, const char* target, const DecodedKey& key, int32_t mode,
                     std::string* failed) {
  if (source == nullptr || target == nullptr) {
    std::puts("\ninput folder is null");
    return kFsNullPath;
  }
  return convert_level(source, target, key, mode, failed);
}

}  // namespace zelse
