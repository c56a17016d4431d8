// The encrypted index tree: the main RAM index written to disk as a folder
// tree that mirrors it entry for entry, one encrypted container per real
// file (virtual files of compound views are not written), and read back.
//
// Saving is storage/tree_writer.h's work: the tree is staged beside
// P/mainindex, swapped in and synced, so a failure, a crash or a power cut
// leaves the previous tree whole and no file of an earlier save survives to
// be read again. Loading builds a new RAM folder and installs it only when
// every container authenticated, every segment folder mounted and the result
// opens as an index.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/store/fs_folder.h"
#include "engine/store/ram_folder.h"
#include "engine/util/file_sync.h"
#include "capi/boundary.h"
#include "library/runtime.h"
#include "zelse.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/c_resources.h"
#include "capi/handles.h"
#include "storage/tree_writer.h"

namespace zelse {
namespace {

constexpr const char* kRootName = "mainindex";
// Every path formed here must fit the 512-byte buffers of the design.
constexpr std::size_t kMaxPath = 511;

class PathTooLong : public std::exception {};

std::string join(const std::string& a, const std::string& b) {
  std::string out = a.empty() ? b : a + "/" + b;
  if (out.size() > kMaxPath) throw PathTooLong();
  return out;
}

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Creates the folder `path` with its missing parents, and makes each folder
// it creates durable in the folder above it, so that a saved tree is not
// lost with the folder that holds it.
void make_folder_durably(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<std::string> created;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) created.push_back(prefix);
  }
  _zel_se_mkdir(path.c_str());
  for (const std::string& folder : created) {
    const std::size_t slash = folder.find_last_of('/');
    const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    engine::sync_directory(above);
  }
}

// Reads one level of the tree at `disk` into `folder`; `root` receives the
// mounts of segment folders.
int32_t read_level(engine::Folder& root, engine::Folder& folder, const std::string& disk, const DecodedKey& key,
                   bool at_root) {
  DirPtr dir(opendir(disk.c_str()));
  if (!dir) return -105;
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    const std::string name = e->d_name;
    const std::string path = join(disk, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      std::unique_ptr<engine::RAMFileHandle> handle =
          folder.Local_Open_FileHandle(name, engine::FH_WRITE_ONLY | engine::FH_CREATE);
      if (!handle) return ZEL_SE_ERR_INDEX_FAILED;
      const int32_t r = decrypt_to_ram_file(*handle, path.c_str(), key);
      handle->Close();
      if (r < 0) return r;
    } else if (S_ISDIR(st.st_mode)) {
      folder.Local_MkDir(name);
      engine::FolderPtr sub = folder.Local_Find_Folder(name);
      if (!sub) return ZEL_SE_ERR_INDEX_FAILED;
      if (const int32_t r = read_level(root, *sub, path, key, false); r < 0) return r;
      // Segment folders are mounted as compound views; one that is not
      // directly in the root cannot be, which the engine reports.
      if (name.compare(0, 3, "seg") == 0) {
        if (!at_root) return ZEL_SE_ERR_INDEX_FAILED;
        root.Generate_Virtual_Files(name);
      }
    }
  }
  return 0;
}

}  // namespace

namespace {

// True when some file of the tree at `disk` starts with `digest`, that is, was
// made under the key the digest belongs to. Walks as read_level does, at
// most kScanDepth folders down.
bool tree_holds_digest(const std::string& disk, const unsigned char* digest, int depth = 0) {
  constexpr int kScanDepth = 8;
  DirPtr dir(opendir(disk.c_str()));
  if (!dir) return false;
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    std::string path;
    try {
      path = join(disk, e->d_name);
    } catch (const PathTooLong&) {
      continue;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      unsigned char head[kDigestSize];
      FilePtr file(std::fopen(path.c_str(), "rb"));
      if (file && std::fread(head, 1, kDigestSize, file.get()) == kDigestSize &&
          std::memcmp(head, digest, kDigestSize) == 0)
        return true;
    } else if (S_ISDIR(st.st_mode) && depth < kScanDepth && tree_holds_digest(path, digest, depth + 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t load_tree(const char* root, const char* key_text) {
  if (root == nullptr || _zel_se_checkdir(root) != 1) return -105;
  const DecodedKey key(key_text);
  auto folder = std::make_shared<engine::RAMFolder>(kRootName);
  int32_t r = read_level(*folder, *folder, root, key, true);
  // A container whose digest does not match, in a tree whose other
  // containers were made under this key, is damaged: calling it a key
  // mismatch would have a host re-key or discard a tree that the right key
  // opens. A mismatch stays a mismatch only when nothing matches.
  if (r == kKeyMismatch && key.digest() != nullptr && tree_holds_digest(root, key.digest())) r = kAuthFailed;
  if (r < 0) return r;
  engine::IndexReader::Open(folder);  // must open as an index, or nothing changes
  runtime_vars.main_folder = std::move(folder);
  return 0;
}

int32_t crypto_tree(const std::string& source, const std::string& target, const DecodedKey& key, int32_t mode) {
  DirPtr dir(opendir(source.c_str()));
  if (!dir) return -105;
  _zel_se_mkdir(target.c_str());
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    std::string from, to;
    try {
      from = join(source, e->d_name);
      to = join(target, e->d_name);
    } catch (const PathTooLong&) {
      return -105;
    }
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) continue;
    int32_t r = 0;
    if (S_ISREG(st.st_mode)) {
      r = mode == 1 ? file_encrypt(from.c_str(), to.c_str(), key) : file_decrypt(from.c_str(), to.c_str(), key);
    } else if (S_ISDIR(st.st_mode)) {
      _zel_se_mkdir(to.c_str());
      r = crypto_tree(from, to, key, mode);
    }
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace zelse

extern "C" {

int32_t zelSE_serialize_main_index_to_encrypted_folders(const char* path, const char* key_text) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  if (path == nullptr) return -105;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&]() -> int32_t {
    join(path, kRootName);  // refuses a path past the limit before anything is made
    make_folder_durably(path);
    auto parent = std::make_shared<engine::FSFolder>(path);
    // A folder that was not created shows up as the container code -5.
    if (!parent->Check()) return kOutputUnwritable;
    return write_encrypted_tree(*runtime_vars.main_folder, *parent, DecodedKey(key_text));
  });
}

int32_t zelSE_deserialize_main_index_from_encrypted_folders(const char* root, const char* key_text) {
  using namespace zelse;
  if (!runtime_vars.initialised) return ZEL_SE_ERR_NOT_INITIALIZED;
  return guarded<int32_t>(ZEL_SE_ERR_INDEX_FAILED, [&] { return load_tree(root, key_text); });
}

int32_t zelSE_validate_encrypted_index_healthy(const char* root, const char* key_text) {
  return zelSE_deserialize_main_index_from_encrypted_folders(root, key_text);
}

int32_t zelSE_crypto_FS_index(const char* source, const char* target, const char* key_text, int32_t mode) {
  using namespace zelse;
  if (source == nullptr || target == nullptr) {
    std::puts("\ninput folder is null");
    return -101;
  }
  return guarded<int32_t>(-105, [&] { return crypto_tree(source, target, DecodedKey(key_text), mode); });
}

}  // extern "C"
