// The encrypted index tree: the main RAM index written to disk as a folder
// tree that mirrors it entry for entry, one encrypted container per real
// file (virtual files of compound views are not written), and read back.
//
// Saving writes the whole tree into a fresh sibling of P/mainindex and then
// swaps it in, so a failure leaves the previous tree whole and no file of an
// earlier save survives to be read again. Loading builds a new RAM folder and
// installs it only when every container authenticated, every segment folder
// mounted and the result opens as an index.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include <openssl/rand.h>

#include "engine/index/index_reader.h"
#include "engine/store/ram_folder.h"
#include "search/boundary.h"
#include "search/runtime.h"
#include "search/zelse.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/file_ptr.h"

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

// Removes a folder tree of plain files and folders (a staged or replaced tree).
void remove_tree(const std::string& path) {
  {
    DirPtr dir(opendir(path.c_str()));
    if (dir) {
      while (dirent* e = readdir(dir.get())) {
        if (is_dot(e->d_name)) continue;
        const std::string child = path + "/" + e->d_name;
        struct stat st {};
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(child);
        else ::unlink(child.c_str());
      }
    }
  }
  ::rmdir(path.c_str());
}

std::string random_suffix() {
  unsigned char noise[6] = {};
  RAND_bytes(noise, sizeof noise);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", noise[0], noise[1], noise[2], noise[3], noise[4],
                noise[5]);
  return hex;
}

// Writes one level of `folder` (at `relative` inside the tree) below `disk`.
int32_t write_level(engine::Folder& folder, const std::string& disk, const DecodedKey& key) {
  for (const engine::DirEntry& entry : folder.Local_List()) {
    const std::string target = join(disk, entry.name);
    if (entry.is_dir) {
      if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return -5;
      engine::FolderPtr sub = folder.Local_Find_Folder(entry.name);
      if (!sub) continue;
      if (const int32_t r = write_level(*sub, target, key); r < 0) return r;
      continue;
    }
    std::unique_ptr<engine::RAMFileHandle> handle = folder.Local_Open_FileHandle(entry.name, engine::FH_READ_ONLY);
    if (!handle) continue;  // a virtual file of a compound view
    const std::string& bytes = handle->Get_File()->Get_Contents();
    const int32_t r = encrypt_bytes_to_file(bytes.data(), bytes.size(), target.c_str(), key);
    if (r < 0) return r;
  }
  return 0;
}

// Puts `staged` in place of `final_path` (exchanging them when the final one
// exists) and removes what was there before.
bool swap_in(const std::string& staged, const std::string& final_path) {
  struct stat st {};
  if (::stat(final_path.c_str(), &st) != 0) return ::rename(staged.c_str(), final_path.c_str()) == 0;
#if defined(__linux__) && defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
  if (::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) == 0) {
    remove_tree(staged);  // now the previous tree
    return true;
  }
#endif
  // No atomic exchange here: move the old tree aside, then the new one in.
  const std::string aside = final_path + ".old-" + random_suffix();
  if (::rename(final_path.c_str(), aside.c_str()) != 0) return false;
  if (::rename(staged.c_str(), final_path.c_str()) != 0) {
    ::rename(aside.c_str(), final_path.c_str());
    return false;
  }
  remove_tree(aside);
  return true;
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

int32_t _zelSE_serialize_index_rec(const std::string& disk_root, const char* key_text) {
  return write_level(*runtime_vars.main_folder, disk_root, DecodedKey(key_text));
}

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
    const std::string final_path = join(path, kRootName);
    const std::string staged = join(path, std::string(".") + kRootName + ".new-" + random_suffix());
    _zel_se_mkdir(path);
    if (::mkdir(staged.c_str(), 0755) != 0) return -5;
    int32_t r = ZEL_SE_ERR_INDEX_FAILED;
    try {
      r = _zelSE_serialize_index_rec(staged, key_text);
    } catch (...) {
      remove_tree(staged);
      throw;
    }
    if (r < 0 || !swap_in(staged, final_path)) {
      remove_tree(staged);
      return r < 0 ? r : ZEL_SE_ERR_INDEX_FAILED;
    }
    return 0;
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
