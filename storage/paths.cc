/*
 * Joins a folder and a name under the kMaxJoinedPath limit; joined_path reports an over-long
 * result as nullopt, join_path throws it as a StorageError.
 */
#include "storage/paths.h"

#include "storage/error.h"

namespace zelse {

std::optional<std::string> joined_path(std::string_view folder, std::string_view name) {
  std::string path;
  if (!folder.empty()) {
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder).push_back('/');
  }
  path.append(name);
  // The separator counts: a 500-byte folder and an 11-byte name make 512 bytes, one too many.
  if (path.size() > kMaxJoinedPath) return std::nullopt;
  return path;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::optional<std::string> path = joined_path(folder, name);
  if (!path) {
    throw StorageError("path longer than " + std::to_string(kMaxJoinedPath) + " bytes: " + std::string(folder) +
                       "/" + std::string(name));
  }
  return *std::move(path);
}

}  // namespace zelse
