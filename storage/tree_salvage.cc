// Reading what a damaged tree still holds (contracts in tree_salvage.h).
#include "storage/tree_salvage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/error.h"
#include "storage/fs_util.h"
#include "storage/paths.h"
#include "storage/sealed_file.h"
#include "storage/tree_writer.h"

namespace zelse {
namespace {

namespace fs = std::filesystem;

// The regular files below `root` (links not followed), as relative paths
// with "/" between folders, the manifest left out.
std::vector<std::string> files_below(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string relative = fs::relative(it->path(), root, ec).generic_string();
    if (!ec && relative != kManifestName) out.push_back(relative);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The folder of `tree` that a file at `relative` goes in, made as needed.
engine::FolderPtr folder_for(const std::shared_ptr<engine::RAMFolder>& tree, const std::string& relative,
                             std::string* name) {
  engine::FolderPtr at = tree;
  std::size_t from = 0;
  for (std::size_t slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1) {
    const std::string part = relative.substr(from, slash - from);
    at->Local_MkDir(part);
    at = at->Local_Find_Folder(part);
    if (!at) return nullptr;
  }
  *name = relative.substr(from);
  return at;
}

// The save id most sealed files below `root` name in their headers.
std::string most_named_save(const std::string& root, const std::vector<std::string>& files) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& f : files) {
    std::string save;
    if (sealed_file_save_id(join_path(root, f).c_str(), &save)) ++counts[save];
  }
  std::string best;
  std::size_t most = 0;
  for (const auto& [save, n] : counts)
    if (n > most) {
      best = save;
      most = n;
    }
  return best;
}

}  // namespace

int32_t salvage_encrypted_tree(const char* root_path, const DecodedKey& key, SalvagedTree* out) {
  *out = SalvagedTree{};
  if (root_path == nullptr || is_folder(root_path) != 1) return kFsNotAFolder;
  const std::string root = root_path;
  out->folder = std::make_shared<engine::RAMFolder>(kTreeRootName);
  std::optional<TreeManifest> manifest;
  const int32_t m = read_manifest(root, key, &manifest);
  bool key_matched = m == 0 && manifest.has_value();
  if (m < 0) out->damaged.push_back({kManifestName, m == kKeyMismatch ? "made under another key" : "damaged"});
  if (m == 0 && !manifest) out->damaged.push_back({kManifestName, "missing"});
  const std::vector<std::string> files = files_below(root);
  // A manifest of another save (another tree's, an earlier one put back)
  // binds none of these files: the files' own save is read instead.
  if (manifest && manifest->format == kSealedFormat) {
    const std::string named = most_named_save(root, files);
    if (!named.empty() && named != manifest->save_id) {
      out->damaged.push_back({kManifestName, "of another save"});
      manifest.reset();
    }
  }
  if (manifest) {
    out->manifest = manifest;
    out->save_id = manifest->save_id;
  } else {
    out->save_id = most_named_save(root, files);
  }
  // Without a manifest the files speak for their own form: a sealed file
  // has its magic; anything else is read as a container (a converted tree
  // binds nothing).
  const bool sealed_tree = manifest ? manifest->format == kSealedFormat : !out->save_id.empty();
  std::size_t authenticated = 0;

  for (const std::string& relative : files) {
    const std::string path = join_path(root, relative);
    const TreeManifest::File* listed = nullptr;
    if (manifest) {
      auto it = manifest->files.find(relative);
      if (it == manifest->files.end()) {
        out->damaged.push_back({relative, "not part of the save"});
        continue;
      }
      listed = &it->second;
    }
    std::string name;
    engine::FolderPtr folder = folder_for(out->folder, relative, &name);
    if (!folder) throw StorageError("cannot create the folder of " + relative + " in the salvaged folder");
    const std::string binding = manifest || sealed_tree ? file_binding(out->save_id, relative) : "";
    if (sealed_tree) {
      std::string plain;
      SalvagedTree::Holes holes;
      SalvageSummary summary;
      const int32_t r = salvage_sealed_file(
          path.c_str(), key, binding,
          [&](const SalvagedChunk& chunk) {
            if (chunk.plain == nullptr) {
              holes.push_back({chunk.offset, chunk.offset + kSealChunkSize});
              return;
            }
            if (plain.size() < chunk.offset + chunk.size) plain.resize(chunk.offset + chunk.size);
            std::memcpy(plain.data() + chunk.offset, chunk.plain, chunk.size);
          },
          &summary);
      if (r < 0) {
        out->damaged.push_back({relative, r == kKeyMismatch ? "made under another key" : "unreadable header"});
        continue;
      }
      key_matched = true;
      // The length the file had: the manifest's, else as far as the chunks
      // that authenticated reach (where no last chunk did, what followed
      // is unknown, and is not made up: a file's length on disk is no
      // measure of what it held).
      const std::uint64_t length = listed ? listed->size : summary.plain_length;
      if (plain.size() > length) plain.resize(static_cast<std::size_t>(length));
      for (auto& hole : holes) hole.second = std::min(hole.second, length);
      if (plain.size() < length) {
        if (holes.empty() || holes.back().second < length)
          holes.push_back({std::max<std::uint64_t>(plain.size(), holes.empty() ? 0 : holes.back().second), length});
        plain.resize(static_cast<std::size_t>(length));
      }
      holes.erase(std::remove_if(holes.begin(), holes.end(), [](const auto& h) { return h.first >= h.second; }),
                  holes.end());
      if (summary.damaged == summary.chunks) {
        out->damaged.push_back({relative, "damaged: every chunk"});
        continue;
      }
      ++authenticated;
      if (!holes.empty()) {
        std::uint64_t lost = 0;
        for (const auto& h : holes) lost += h.second - h.first;
        out->damaged.push_back({relative, "damaged: " + std::to_string(lost) + " of " + std::to_string(length) + " bytes"});
        out->holes[relative] = std::move(holes);
      } else if (!summary.last_seen) {
        out->damaged.push_back({relative, "cut short after " + std::to_string(length) + " bytes"});
        out->holes[relative];  // read in part, its end unknown
      } else {
        ++out->files_whole;
      }
      folder->Local_Write(name, std::move(plain), false);
      continue;
    }
    // A container authenticates whole or not at all.
    std::unique_ptr<engine::RAMFileHandle> handle =
        folder->Local_Open_FileHandle(name, engine::FH_WRITE_ONLY | engine::FH_CREATE);
    if (!handle) throw StorageError("cannot create " + relative + " in the salvaged folder");
    const int32_t r = decrypt_to_ram_file(*handle, path.c_str(), key, binding);
    handle->Close();
    if (r >= 0 || r == kAuthFailed) key_matched = true;
    if (r < 0 || (listed && static_cast<std::uint64_t>(r) != listed->size)) {
      folder->Local_Delete(name);
      out->damaged.push_back({relative, r == kKeyMismatch ? "made under another key" : "damaged"});
      continue;
    }
    ++authenticated;
    ++out->files_whole;
  }
  if (manifest)
    for (const auto& entry : manifest->files)
      if (!std::binary_search(files.begin(), files.end(), entry.first)) out->damaged.push_back({entry.first, "missing"});
  if (authenticated == 0) return key_matched ? kAuthFailed : kKeyMismatch;
  return 0;
}

}  // namespace zelse
