// Joining paths. Every path the library builds from a folder and a name is
// limited to 511 bytes (it must fit a 512-byte buffer with its terminator);
// a longer one is refused, never cut, since a cut path names another entry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelse {

inline constexpr std::size_t kMaxJoinedPath = 511;

// `folder` "/" `name`, or `name` alone when `folder` is empty (a relative
// path below the working directory, never one from the file-system root);
// nullopt when the result is longer than kMaxJoinedPath bytes.
std::optional<std::string> joined_path(std::string_view folder, std::string_view name);

// As joined_path; throws StorageError naming the path when it is too long.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace zelse
