// Naming a tree's failure after the fact (contracts in tree_diagnosis.h).
#include "storage/tree_diagnosis.h"

#include <unistd.h>

#include <optional>

#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/fs_util.h"
#include "storage/paths.h"
#include "storage/tree_manifest.h"
#include "storage/tree_writer.h"

namespace zelse {
namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// `failed` as a path inside the tree ("seg_1/cf.dat"), or empty when it is
// not below `root`.
std::string in_tree(const std::string& root, const std::string& failed) {
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += "/";
  return failed.compare(0, prefix.size(), prefix) == 0 ? failed.substr(prefix.size()) : std::string();
}

}  // namespace

std::string explain_tree_failure(const char* root, const DecodedKey& key, int32_t code, const std::string& failed) {
  if (root == nullptr || code != kAuthFailed || is_folder(root) != 1) return {};
  const std::string manifest_path = join_path(root, kManifestName);
  const std::string relative = in_tree(root, failed);
  if (relative.empty() || relative == kManifestName) return {};
  // A save binds every file to its manifest: without one, no file of it
  // authenticates, whichever comes first.
  if (!exists(manifest_path))
    return quoted(manifest_path) + ": the tree's manifest is missing, and the files a save binds to it do not " +
           "authenticate without it (the first: " + quoted(failed) + ")";
  std::optional<TreeManifest> manifest;
  if (read_manifest(root, key, &manifest) != 0 || !manifest) return {};
  const auto listed = manifest->files.find(relative);
  if (listed == manifest->files.end())
    return quoted(failed) + ": a file the save did not write (the tree's manifest does not list it)";
  if (!exists(failed)) return quoted(failed) + ": missing: the save wrote it (the tree's manifest lists it)";
  return {};
}

std::string tree_inside(const char* path) {
  if (path == nullptr) return {};
  const std::string inner = join_path(path, kTreeRootName);
  return is_folder(inner.c_str()) == 1 ? inner : std::string();
}

}  // namespace zelse
