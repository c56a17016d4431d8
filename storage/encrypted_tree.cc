// Reading the encrypted index tree and converting folder trees (contracts in
// encrypted_tree.h). Loading builds a new RAM folder and hands it over only
// when every container authenticated and every segment folder mounted.
#include "storage/encrypted_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/lucy_import.h"
#include "engine/store/fs_folder.h"
#include "engine/store/ram_folder.h"
#include "storage/c_resources.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/error.h"
#include "storage/fs_util.h"
#include "storage/paths.h"
#include "storage/sealed_file.h"
#include "storage/tree_manifest.h"
#include "storage/tree_writer.h"

namespace zelse {
namespace {

bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

int32_t failure(int32_t code, const std::string& path, std::string* failed) {
  if (failed != nullptr && failed->empty()) *failed = path;
  return code;
}

// What reading a tree keeps across its levels: the root's segment folders,
// mounted once the whole tree is in, and, for a tree with a manifest, the
// files it lists and how many of them were found.
struct TreeRead {
  std::vector<std::string> segments;
  const TreeManifest* manifest = nullptr;
  std::size_t found = 0;
};

// Reads one level of the tree at `disk` (at `relative` in the tree, "" for
// the root) into `folder`.
int32_t read_level(engine::Folder& folder, const std::string& disk, const std::string& relative,
                   const DecodedKey& key, TreeRead& read, std::string* failed) {
  const bool at_root = relative.empty();
  DirPtr dir(opendir(disk.c_str()));
  if (!dir) return failure(kFsNotAFolder, disk, failed);
  while (dirent* e = readdir(dir.get())) {
    if (is_dot(e->d_name)) continue;
    const std::string name = e->d_name;
    const std::string path = join_path(disk, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    const std::string in_tree = at_root ? name : relative + "/" + name;
    if (S_ISREG(st.st_mode)) {
      if (at_root && name == kManifestName) continue;  // read before the walk
      // In a tree with a manifest, every file is one it lists, of the size
      // it gives, bound to its save and its place.
      std::string binding;
      const TreeManifest::File* listed = nullptr;
      if (read.manifest != nullptr) {
        auto it = read.manifest->files.find(in_tree);
        if (it == read.manifest->files.end()) return failure(kAuthFailed, path, failed);
        listed = &it->second;
        binding = file_binding(read.manifest->save_id, in_tree);
      }
      // A tree saved in chunks holds sealed files; older trees containers.
      const bool sealed = read.manifest != nullptr && read.manifest->format == kSealedFormat;
      std::unique_ptr<engine::RAMFileHandle> handle =
          folder.Local_Open_FileHandle(name, engine::FH_WRITE_ONLY | engine::FH_CREATE);
      if (!handle) throw StorageError("cannot create " + name + " in the loaded folder " + folder.Get_Path());
      const int32_t r = sealed
                            ? decrypt_to_ram_file_with(*handle, [&](PlainSink& sink) {
                                return open_sealed_file(path.c_str(), key, binding, sink);
                              })
                            : decrypt_to_ram_file(*handle, path.c_str(), key, binding);
      handle->Close();
      if (r < 0) return failure(r, path, failed);
      if (listed != nullptr) {
        if (static_cast<std::uint64_t>(r) != listed->size) return failure(kAuthFailed, path, failed);
        ++read.found;
      }
    } else if (S_ISDIR(st.st_mode)) {
      // A saved tree inside a folder given as a tree without a manifest
      // (its parent, say) is not part of it: that folder is then no index,
      // rather than a damaged one.
      if (read.manifest == nullptr && ::access(join_path(path, kManifestName).c_str(), F_OK) == 0) continue;
      folder.Local_MkDir(name);
      engine::FolderPtr sub = folder.Local_Find_Folder(name);
      if (!sub) throw StorageError("cannot create the folder " + name + " in the loaded folder " + folder.Get_Path());
      if (const int32_t r = read_level(*sub, path, in_tree, key, read, failed); r < 0) return r;
      // Segment folders are mounted as compound views; one that is not
      // directly in the root cannot be.
      if (name.compare(0, 3, "seg") == 0) {
        if (!at_root) throw StorageError("segment folder not directly in the tree's root: " + path);
        read.segments.push_back(name);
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

// Converts one level of a folder tree (at `relative` in it, "" for the
// root). Decrypting a tree with a manifest reads each container bound as
// the manifest says and leaves the manifest itself out of the plain folder.
int32_t convert_level(const std::string& source, const std::string& target, const std::string& relative,
                      const DecodedKey& key, int32_t mode, const TreeManifest* manifest, std::string* failed) {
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
    const std::string in_tree = relative.empty() ? std::string(e->d_name) : relative + "/" + e->d_name;
    if (S_ISREG(st.st_mode)) {
      if (mode != 1 && manifest != nullptr && in_tree == kManifestName) continue;
      const std::string binding = mode != 1 && manifest != nullptr ? file_binding(manifest->save_id, in_tree) : "";
      if (mode == 1)
        r = file_encrypt(from->c_str(), to->c_str(), key);
      else if (manifest != nullptr && manifest->format == kSealedFormat)
        r = file_decrypt_with(
            [&](PlainSink& sink) { return open_sealed_file(from->c_str(), key, binding, sink); }, to->c_str());
      else
        r = file_decrypt(from->c_str(), to->c_str(), key, binding);
      if (r < 0) return failure(r, *from, failed);
    } else if (S_ISDIR(st.st_mode)) {
      make_folders(to->c_str());
      r = convert_level(*from, *to, in_tree, key, mode, manifest, failed);
    }
    if (r < 0) return r;
  }
  return 0;
}

// The folder a tree's root names, held open while the tree is read so that
// its identity cannot pass to another folder meanwhile.
class HeldRoot {
 public:
  explicit HeldRoot(const char* root) : fd_(::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~HeldRoot() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;
  bool Open() const { return fd_ >= 0; }
  // True when `root` no longer names the folder held (or names nothing).
  bool Replaced(const char* root) const {
    struct stat held {}, now {};
    if (::fstat(fd_, &held) != 0 || ::stat(root, &now) != 0) return true;
    return held.st_dev != now.st_dev || held.st_ino != now.st_ino;
  }

 private:
  int fd_;
};

// Runs `read` (which answers a result code and may throw) over the tree at
// `root` as read_encrypted_tree's note says: again from the start while a
// save changed the tree under it. `failed` receives the failing path of the
// read whose result is given.
template <class Read>
auto read_whole(const char* root, std::string* failed, Read read) -> decltype(read(failed)) {
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt >= kTreeReadAttempts;
    HeldRoot held(root);
    if (!held.Open()) {
      if (!last && tree_swap_under_way(root)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      return failure(kFsNotAFolder, root, failed);
    }
    std::string failed_here;
    decltype(read(failed)) r = 0;
    try {
      r = read(&failed_here);
    } catch (...) {
      if (last || !held.Replaced(root)) throw;
      continue;
    }
    if (r >= 0 || last || !held.Replaced(root)) {
      if (r < 0 && !failed_here.empty()) failure(0, failed_here, failed);
      return r;
    }
  }
}

// One read of the tree, as read_encrypted_tree describes apart from its
// reading again.
int32_t read_tree_once(const char* root, const DecodedKey& key, std::shared_ptr<engine::RAMFolder>* out,
                       std::string* failed, std::uint64_t* generation) {
  auto folder = std::make_shared<engine::RAMFolder>(kTreeRootName);
  std::optional<TreeManifest> manifest;
  TreeRead read;
  int32_t r = read_manifest(root, key, &manifest);
  if (r < 0) {
    failure(r, join_path(root, kManifestName), failed);
  } else {
    read.manifest = manifest ? &*manifest : nullptr;
    r = read_level(*folder, root, "", key, read, failed);
    // Every file the manifest lists must be there.
    if (r == 0 && manifest && read.found != manifest->files.size()) {
      r = kAuthFailed;
      for (const auto& entry : manifest->files)
        if (::access(join_path(root, entry.first).c_str(), F_OK) != 0) {
          failure(r, join_path(root, entry.first), failed);
          break;
        }
    }
  }
  // A container whose digest does not match, in a tree whose other
  // containers were made under this key, is damaged: calling it a key
  // mismatch would have a host re-key or discard a tree that the right key
  // opens. A mismatch stays a mismatch only when nothing matches.
  if (r == kKeyMismatch && key.digest() != nullptr && tree_holds_digest(root, key.digest())) r = kAuthFailed;
  if (r < 0) return r;
  // An index Lucy wrote keeps its own compound files, read by its importer;
  // only this engine's segments are mounted.
  if (!engine::holds_lucy_index(folder))
    for (const std::string& name : read.segments) folder->Generate_Virtual_Files(name);
  *out = std::move(folder);
  if (generation != nullptr) *generation = manifest ? manifest->generation : 0;
  return 0;
}

}  // namespace

int32_t save_encrypted_tree(engine::Folder& index, const char* path, const DecodedKey& key, std::uint64_t floor,
                            std::uint64_t* written, std::string* failed) {
  if (path == nullptr) return kFsNotAFolder;
  join_path(path, kTreeRootName);  // refuses a path past the limit before anything is made
  make_folders_durably(path);
  auto parent = std::make_shared<engine::FSFolder>(path);
  // A folder that was not created shows up as the container code -5.
  if (!parent->Check()) return kOutputUnwritable;
  const SaveLock lock(path);
  if (!lock.Held()) return failure(kOutputUnwritable, join_path(path, kSaveLockName), failed);
  return write_encrypted_tree(index, *parent, key, floor, written);
}

int32_t read_encrypted_tree(const char* root, const DecodedKey& key, std::shared_ptr<engine::RAMFolder>* out,
                            std::string* failed, std::uint64_t* generation) {
  if (root == nullptr) return failure(kFsNotAFolder, "(null)", failed);
  if (is_folder(root) != 1 && !tree_swap_under_way(root)) return failure(kFsNotAFolder, root, failed);
  return read_whole(root, failed,
                    [&](std::string* failed_here) { return read_tree_once(root, key, out, failed_here, generation); });
}

int64_t tree_generation(const char* root, const DecodedKey& key, std::string* failed) {
  if (root == nullptr) return failure(kFsNotAFolder, "(null)", failed);
  if (is_folder(root) != 1 && !tree_swap_under_way(root)) return failure(kFsNotAFolder, root, failed);
  return read_whole(root, failed, [&](std::string* failed_here) -> int64_t {
    std::optional<TreeManifest> manifest;
    int32_t r = read_manifest(root, key, &manifest);
    if (r == kKeyMismatch && key.digest() != nullptr && tree_holds_digest(root, key.digest())) r = kAuthFailed;
    if (r < 0) return failure(r, join_path(root, kManifestName), failed_here);
    return manifest ? static_cast<int64_t>(manifest->generation) : 0;
  });
}

int32_t convert_tree(const char* source, const char* target, const DecodedKey& key, int32_t mode,
                     std::string* failed) {
  if (source == nullptr || target == nullptr) {
    std::puts("\ninput folder is null");
    return kFsNullPath;
  }
  std::optional<TreeManifest> manifest;
  if (mode != 1) {
    if (const int32_t r = read_manifest(source, key, &manifest); r < 0)
      return failure(r, join_path(source, kManifestName), failed);
  }
  return convert_level(source, target, "", key, mode, manifest ? &*manifest : nullptr, failed);
}

}  // namespace zelse
