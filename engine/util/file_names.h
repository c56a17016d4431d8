// Every name the engine gives to files in an index folder, and the
// generation numbers inside them:
//   snapshot_<gen>.json       the live files of commit <gen>
//   schema_<gen>.json         the schema as of commit <gen>
//   seg_<n>/                  a segment folder
//   seg_<n>/deletions_<gen>.bin  the segment's deletions as of commit <gen>
//   locks/write.lock          the write lock
// Numbers are decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::file_names {

inline std::string snapshot(std::uint64_t gen) { return "snapshot_" + std::to_string(gen) + ".json"; }
inline std::string schema(std::uint64_t gen) { return "schema_" + std::to_string(gen) + ".json"; }
inline std::string segment(std::uint64_t n) { return "seg_" + std::to_string(n); }
inline std::string deletions(std::uint64_t gen) { return "deletions_" + std::to_string(gen) + ".bin"; }
inline constexpr const char* kLocks = "locks";

// The number in `name` between `prefix` and `suffix`, or nothing when the
// name is not of that form.
inline std::optional<std::uint64_t> number_in(std::string_view name, std::string_view prefix,
                                              std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// True for the paths a snapshot may name: "schema_<gen>.json", and inside a
// segment folder "seg_<n>/" its "segmeta.json", "cfmeta.json" and deletion
// files. A damaged snapshot must never lead a reader or a writer anywhere
// else ("..", absolute paths, other files).
inline bool is_segment(std::string_view name) { return number_in(name, "seg_", "").has_value(); }
inline bool is_index_path(std::string_view path) {
  if (number_in(path, "schema_", ".json")) return true;
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !is_segment(path.substr(0, slash))) return false;
  const std::string_view file = path.substr(slash + 1);
  return file == "segmeta.json" || file == "cfmeta.json" || number_in(file, "deletions_", ".bin").has_value();
}

// A file an interrupted write left behind: directories write "<name>.part-<pid>-<n>"
// and rename it into place (see FSFolder::Local_Write).
inline bool is_partial_write(std::string_view name) {
  return name.find(".part-") != std::string_view::npos;
}

}  // namespace engine::file_names
