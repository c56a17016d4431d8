// Why an encrypted tree did not load, in the words of the one who saved it.
// The loader answers a container code and the first file it stopped at; a
// removed manifest, a file dropped into the tree or the folder a save was
// given (instead of the tree inside it) all surface there as a file that
// does not authenticate or a folder without an index. These look again at
// the tree, after the failure only, and say which it was.
#pragma once

#include <cstdint>
#include <string>

namespace zelse {

class DecodedKey;

// What the failure `code` of reading the tree at `root` under `key`, which
// stopped at `failed` (a path, empty when none), means in the tree's terms:
// "<path>": what happened, without the code; an empty text when the code's
// own words say it (a damaged container, a wrong key). Reads the manifest
// again where it needs to.
std::string explain_tree_failure(const char* root, const DecodedKey& key, int32_t code, const std::string& failed);

// The tree inside `path` when `path` is the folder a save was given
// (`path`/mainindex a folder), else an empty text.
std::string tree_inside(const char* path);

}  // namespace zelse
