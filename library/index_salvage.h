// Salvage of a damaged encrypted tree into a new index: every message whose
// stored bytes still authenticate under the key, whatever else of the tree
// is lost (storage/tree_salvage.h reads what authenticates,
// engine/index/segment_salvage.h finds the stored messages in it), with an
// account of what was lost so that a host can fetch just that again.
// A normal load never salvages (encrypted_index.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/store/ram_folder.h"

namespace zelse {

struct SalvageReport {
  struct Damage {
    std::string file;  // relative path in the tree, or a segment's folder
    std::string what;
  };
  std::uint64_t recovered = 0;
  std::optional<std::uint64_t> lost;  // nothing when it cannot be told
  // Ingestion dates (as stored) of the first and last lost message, when
  // every lost message's date can be told.
  std::optional<std::string> lost_first, lost_last;
  std::vector<Damage> damaged;
  std::uint64_t generation = 0;  // the tree's, from its manifest (0 without one)

  // {"recovered": n, "lost": n|null, "lostDates": [first, last]|null,
  //  "damaged": [{"file": ..., "what": ...}, ...]}
  std::string Json() const;
};

// Reads the tree at `root` under `key_text` into a new RAM index named
// "mainindex", one segment, holding every message that can be recovered.
// A tree that loads whole is taken as it stands. Nothing else changes.
// 0, or the negative code of storage/tree_salvage.h when nothing could be
// read (kKeyMismatch, kFsNotAFolder, kAuthFailed). Throws engine::Error and
// StorageError for failures of the machine (memory, the engine refusing
// what it wrote itself).
int32_t salvage_tree(const char* root, const char* key_text, std::shared_ptr<engine::RAMFolder>* index,
                     SalvageReport* report);

// salvage_tree, the index then put in place of the main RAM index (as a
// load does); on a negative result the main index stays as it was.
int32_t salvage_main_index(const char* root, const char* key_text, SalvageReport* report);

}  // namespace zelse
