// Snapshot: the record of one commit, "snapshot_<gen>.json". It names the
// schema file and the live segments with their deletion files, and records
// the checksum of every metadata file it relies on. Its own checksum is its
// last member: XXH3 of the text before `,"checksum"`.
// A commit writes the snapshot under a temporary name and renames it, so a
// reader always finds either the previous snapshot or the new one whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/store/folder.h"

namespace engine {

struct SegmentEntry {
  std::string name;
  std::uint32_t doc_count = 0;
  std::string deletions;  // "seg_<n>/deletions_<gen>.bin", or empty
  std::uint32_t del_count = 0;
};

struct Snapshot {
  std::uint64_t generation = 0;
  std::string schema_file;
  std::vector<SegmentEntry> segments;
  std::map<std::string, std::string> checksums;  // metadata file path -> XXH3 hex

  std::string Dump() const;
  // Throws CorruptionError when the text is not a whole, intact snapshot.
  static Snapshot Load(std::string_view text, const std::string& what);
  // The newest generation of a snapshot file in the folder, if any.
  static std::optional<std::uint64_t> Latest_Generation(Folder& folder);
  // Reads snapshot `generation` and checks the metadata files it lists;
  // `schema`, where given, receives the bytes of its schema file as
  // checked. Throws NotFound when a file is missing (a later commit may
  // have removed it, see IndexReader::Open), CorruptionError when one is
  // damaged.
  static Snapshot Read(Folder& folder, std::uint64_t generation, FileBytes* schema = nullptr);
  // Reads the newest snapshot as Read does.
  static std::optional<Snapshot> Read_Latest(Folder& folder);
};

}  // namespace engine
