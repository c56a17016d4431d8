// Writing the encrypted index tree (the steps and their order in tree_writer.h).
#include "storage/tree_writer.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store/ram_folder.h"
#include "engine/util/error.h"
#include "storage/c_resources.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/paths.h"
#include "storage/sealed_file.h"
#include "storage/tree_manifest.h"

namespace zelse {
namespace {

// Names of a tree being written and of a tree being replaced; a random
// 12-digit suffix each.
constexpr std::string_view kStagedPrefix = ".mainindex.new-";
constexpr std::string_view kAsidePrefix = ".mainindex.old-";
constexpr std::size_t kSuffixDigits = 12;

std::string random_suffix() {
  unsigned char noise[kSuffixDigits / 2] = {};
  RAND_bytes(noise, sizeof noise);  // on failure the zeros still make a name; mkdir refuses a taken one
  std::string hex;
  for (unsigned char c : noise) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

bool is_leftover(const std::string& name) {
  for (std::string_view prefix : {kStagedPrefix, kAsidePrefix}) {
    if (name.size() != prefix.size() + kSuffixDigits || name.compare(0, prefix.size(), prefix) != 0) continue;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
  }
  return false;
}

// Removal that may fail without harm: what stays is removed by a later save.
void remove_quietly(engine::Folder& parent, const std::string& name) {
  try {
    parent.Local_Delete_Tree(name);
  } catch (const engine::Error&) {
  }
}

// Writes one file into `to` through `seal` (which encrypts `pieces` into
// the sink it is given); an error of the folder is -5, as a file that cannot
// be written. A container keeps its tag in its header (`tag_in_header`), a
// sealed file after each chunk. `tag`, where given, receives the final tag as
// hex.
int32_t write_tree_file(const engine::PieceList& bytes, engine::Folder& to, const std::string& name,
                        bool tag_in_header, std::string* tag_hex,
                        const std::function<int32_t(const std::vector<std::string_view>&, ContainerSink&)>& seal) {
  std::unique_ptr<engine::OutFile> out;
  auto attempt = [](auto&& step) {
    try {
      step();
      return true;
    } catch (const engine::Error&) {
      return false;
    }
  };
  ContainerSink sink{
      [&] { return attempt([&] { out = to.Local_Open_Out(name); }); },
      [&](const unsigned char* data, std::size_t n) { return attempt([&] { out->Write(data, n); }); },
      [&](const unsigned char* tag) {
        return attempt([&] {
                 if (tag != nullptr) {
                   if (tag_in_header) out->Write_At(kTagOffset, tag, kTagSize);
                   out->Sync();
                   if (tag_hex != nullptr) *tag_hex = hex_of(tag, kTagSize);
                 }
                 out->Close();
               }) &&
               tag != nullptr;
      }};
  // A file held in pieces is encrypted as they come, never gathered first.
  std::vector<std::string_view> pieces;
  pieces.reserve(bytes.Count());
  for (std::size_t i = 0; i < bytes.Count(); ++i) pieces.push_back(bytes.At(i).data);
  return seal(pieces, sink);
}

// Writes one container into `to`, bound to `aad`.
int32_t write_container(const engine::PieceList& bytes, engine::Folder& to, const std::string& name,
                        const DecodedKey& key, std::string_view aad, std::string* tag_hex = nullptr) {
  return write_tree_file(bytes, to, name, true, tag_hex,
                    [&](const std::vector<std::string_view>& pieces, ContainerSink& sink) {
                      return encrypt_pieces(pieces, key, sink, aad);
                    });
}

// Writes one file of the tree into `to`, sealed in chunks (sealed_file.h)
// for the save `save_id`, bound to `aad`.
int32_t write_sealed(const engine::PieceList& bytes, engine::Folder& to, const std::string& name,
                     const DecodedKey& key, const std::string& save_id, std::string_view aad, std::string* tag_hex) {
  return write_tree_file(bytes, to, name, false, tag_hex,
                    [&](const std::vector<std::string_view>& pieces, ContainerSink& sink) {
                      return seal_pieces(pieces, key, save_id, aad, sink);
                    });
}

// Writes the entries of `from` (at `relative` in the tree, "" for the root)
// into `to` (at `disk` on the disk), each bound to `manifest`'s save and
// listed in it, then syncs `to`: its entries become durable after their
// contents. The root's manifest is written last, before that sync. An
// empty folder (the index's "locks") has nothing to sync.
int32_t write_level(engine::Folder& from, engine::Folder& to, const std::string& disk, const std::string& relative,
                    const DecodedKey& key, TreeManifest& manifest) {
  const std::vector<engine::DirEntry> entries = from.Local_List();
  for (const engine::DirEntry& entry : entries) {
    const std::string target = join_path(disk, entry.name);
    const std::string in_tree = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.is_dir) {
      engine::FolderPtr sub = from.Local_Find_Folder(entry.name);
      if (!sub) continue;
      if (!to.Local_MkDir(entry.name)) return kOutputUnwritable;
      engine::FolderPtr made = to.Local_Find_Folder(entry.name);
      if (!made) return kOutputUnwritable;
      if (const int32_t r = write_level(*sub, *made, target, in_tree, key, manifest); r < 0) return r;
      continue;
    }
    if (relative.empty() && entry.name == kManifestName) continue;  // not an index's file
    std::unique_ptr<engine::RAMFileHandle> handle = from.Local_Open_FileHandle(entry.name, engine::FH_READ_ONLY);
    if (!handle) continue;  // a virtual file of a compound view
    const engine::PieceList& bytes = std::as_const(*handle->Get_File()).Pieces().bytes;
    TreeManifest::File& listed = manifest.files[in_tree];
    listed.size = bytes.Size();
    const int32_t r = write_sealed(bytes, to, entry.name, key, manifest.save_id,
                                   file_binding(manifest.save_id, in_tree), &listed.tag);
    if (r < 0) return r;
  }
  if (relative.empty()) {
    engine::PieceList text;
    text.Append(engine::own_piece(manifest.Dump()));
    if (const int32_t r = write_container(text, to, kManifestName, key, manifest_binding()); r < 0) return r;
    to.Local_Sync();
  } else if (!entries.empty()) {
    to.Local_Sync();
  }
  return 0;
}

// Puts the tree named `staged` in place of "mainindex". Returns the name the
// previous tree has now (empty when there was none). Throws IOError when the
// swap cannot be made; "mainindex" is then as it was.
std::string swap_in(engine::Folder& parent, const std::string& staged, bool replacing) {
  if (!replacing) {
    parent.Local_Rename(staged, kTreeRootName);
    return std::string();
  }
  if (parent.Local_Exchange(staged, kTreeRootName)) return staged;
  // No atomic exchange here: the previous tree goes aside, the new one in.
  const std::string aside = std::string(kAsidePrefix) + random_suffix();
  parent.Local_Rename(kTreeRootName, aside);
  try {
    parent.Local_Rename(staged, kTreeRootName);
  } catch (const engine::Error&) {
    parent.Local_Rename(aside, kTreeRootName);
    throw;
  }
  return aside;
}

}  // namespace

SaveLock::SaveLock(const std::string& parent_path) {
  const std::optional<std::string> path = joined_path(parent_path, kSaveLockName);
  if (!path) return;
  path_ = *path;
  // The holder removes the file as it lets go: a lock taken on a file that
  // was removed meanwhile is taken again on the file now at the path.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      ::close(fd);
      return;
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

SaveLock::~SaveLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);  // releases the lock
}

bool tree_swap_under_way(const std::string& path) {
  std::string root = path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::size_t slash = root.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
  const std::string base = slash == std::string::npos ? root : root.substr(slash + 1);
  if (base != kTreeRootName) return false;
  DirPtr dir(opendir(parent.c_str()));
  if (!dir) return false;
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (is_leftover(name) && name.compare(0, kAsidePrefix.size(), kAsidePrefix) == 0) return true;
  }
  return false;
}

int32_t write_encrypted_tree(engine::Folder& index, engine::Folder& parent, const DecodedKey& key,
                             std::uint64_t floor, std::uint64_t* written) {
  const engine::EntryKind existing = parent.Local_Kind(kTreeRootName);
  if (existing != engine::EntryKind::kNone && existing != engine::EntryKind::kFolder) return kOutputUnwritable;
  TreeManifest manifest;
  manifest.format = kSealedFormat;
  manifest.save_id = TreeManifest::New_Save_Id();
  // The tree being replaced counts only where its manifest opens: a tree
  // under another key or damaged gives no number to go on from.
  if (existing == engine::EntryKind::kFolder) {
    engine::FolderPtr tree = parent.Local_Find_Folder(kTreeRootName);
    std::optional<TreeManifest> replaced;
    if (tree && tree->Local_Kind(kManifestName) == engine::EntryKind::kFile &&
        open_manifest(tree->Local_Open_In(kManifestName).data, key, &replaced) == 0 && replaced)
      floor = std::max(floor, replaced->generation);
  }
  manifest.generation = floor + 1;

  const std::string staged = std::string(kStagedPrefix) + random_suffix();
  const std::string staged_path = join_path(parent.Get_Path(), staged);
  if (!parent.Local_MkDir(staged)) return kOutputUnwritable;
  std::string previous;
  try {
    engine::FolderPtr stage = parent.Local_Find_Folder(staged);
    const int32_t r = stage ? write_level(index, *stage, staged_path, "", key, manifest) : kOutputUnwritable;
    if (r < 0) {
      remove_quietly(parent, staged);
      return r;
    }
    previous = swap_in(parent, staged, existing == engine::EntryKind::kFolder);
  } catch (...) {
    remove_quietly(parent, staged);
    throw;
  }
  // The commit point: until this sync returns, a power cut may bring back
  // the previous tree.
  parent.Local_Sync();

  if (written != nullptr) *written = manifest.generation;
  if (!previous.empty()) remove_quietly(parent, previous);
  for (const engine::DirEntry& entry : parent.Local_List())
    if (is_leftover(entry.name)) remove_quietly(parent, entry.name);
  return 0;
}

}  // namespace zelse
