// Reading what a damaged encrypted tree still holds, for salvage: every
// file, or every chunk of a sealed file (sealed_file.h), that authenticates
// under the key as a file of the tree's save at its place, and an account
// of what did not. A normal load (encrypted_tree.h) never does this: it
// refuses a tree that is not whole.
//
// The save is the manifest's where it opens and names the save most sealed
// files' headers name; otherwise (removed, damaged, another save's) the
// save those headers name, so that a tree that lost its manifest still
// authenticates file by file. Nothing that fails
// to authenticate under that save and the file's path is used: a file from
// another save, another tree or another place is left out and reported.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/store/ram_folder.h"
#include "storage/tree_manifest.h"

namespace zelse {

class DecodedKey;

struct SalvagedTree {
  // What a file of the tree lost: `what` in a few words ("missing",
  // "damaged: 2 of 31 chunks", "cut short", "not part of the save" ...).
  struct Damage {
    std::string file;  // relative path in the tree
    std::string what;
  };
  // Plaintext ranges [first, second) of a file that did not authenticate;
  // they hold zeros in `folder`. A file whose end is unknown (cut short,
  // no manifest to give its length) is listed, perhaps with no range.
  using Holes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  std::shared_ptr<engine::RAMFolder> folder;  // named "mainindex"; segments not mounted
  std::optional<TreeManifest> manifest;       // where it opened
  std::string save_id;                        // of the save the files were read as
  std::map<std::string, Holes> holes;         // files read in part, by relative path
  std::vector<Damage> damaged;
  std::size_t files_whole = 0;                // files that authenticated in full
};

// Reads the tree at `root` under `key` into `out`, whatever is damaged.
// 0 when anything authenticated; kFsNotAFolder for a root that is not a
// folder; kKeyMismatch when no file of the tree was made under `key`;
// kAuthFailed when files match the key but nothing authenticated.
int32_t salvage_encrypted_tree(const char* root, const DecodedKey& key, SalvagedTree* out);

}  // namespace zelse
