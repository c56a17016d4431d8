// LucyIndex: an index folder written by Apache Lucy 0.6, read for its live
// stored documents so that it can be indexed again in this engine's format
// (a one-way import; nothing here writes Lucy's format).
//
// What is read, and in what order:
//   snapshot_<gen>.json   the newest by generation (base 36, digits 0-9a-z):
//                         {"entries": [schema file, segment folders], "format": "2", ...}
//   schema_<gen>.json     field name -> type ("string", "fulltext", "blob";
//                         numeric types are refused)
//   seg_<n>/segmeta.json  the segment's document count, its stored-document
//                         format, and the deletion files it holds for others
//   seg_<n>/cfmeta.json   where each packed file lies in seg_<n>/cf.dat
//   documents.ix          (count + 2) big-endian 8-byte offsets into documents.dat
//   documents.dat         per document: C32 field count, then per field a
//                         C32 name length, the name, and the value (C32
//                         length and bytes for text and blobs)
//   deletions-<seg>.bv    a bitset of the target segment's deleted documents
//                         (bit d of byte d >> 3, least significant first); the
//                         holder with the highest segment number counts
// C32 is Lucy's variable-length integer: 7-bit groups, most significant
// first, the top bit set on every byte but the last.
//
// Lucy's files carry no checksums, so every count, offset and length is
// checked against the bytes there: damage, a future format or a schema this
// engine cannot hold is CorruptionError naming the file, never a crash, a
// hang or an allocation larger than the files themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/doc.h"
#include "engine/plan/schema.h"
#include "engine/store/folder.h"

namespace engine {

class LucyIndex {
 public:
  enum class ValueKind { kText, kBlob };
  struct Field {
    std::string name;
    ValueKind kind = ValueKind::kText;
  };

  // The Lucy index in `folder`, or nothing when the folder's newest snapshot
  // (its highest generation, read in base 36) is not one Lucy wrote: this
  // engine's own, or none. Reads the snapshot, the schema and each listed
  // segment's metadata, compound directory and deletions; the stored
  // documents are read by For_Each_Live_Doc. Throws CorruptionError for a
  // Lucy index that is damaged or of a format this reader does not know,
  // IOError when a file cannot be read.
  static std::optional<LucyIndex> Find(FolderPtr folder);

  // True when `entry` of an index folder is named as Lucy names its
  // snapshot and schema files and segment folders (numbers in base 36).
  static bool Is_Lucy_Entry(const DirEntry& entry);

  // The highest number among the folder's snapshot, schema and segment
  // names, read in base 36 and in decimal alike: an index written in its
  // place with higher generation and segment numbers is the newest under
  // either reading, and none of its names is one of Lucy's.
  std::uint64_t Highest_Number() const { return highest_number_; }
  std::uint64_t Generation() const { return generation_; }
  std::uint32_t Live_Count() const { return live_count_; }
  // The schema's fields (stored or not), in the schema file's order.
  const std::vector<Field>& Fields() const { return fields_; }
  const std::string& Where() const { return where_; }
  // The identities of the files read (known for files on disk): the same
  // identities mean the same index.
  const std::vector<FileIdentity>& Files_Read() const { return files_read_; }

  // Throws CorruptionError unless every field of the Lucy schema is a field
  // of `schema` holding the same kind of value (text in a string or
  // full-text field, bytes in a blob field).
  void Check_Fits(const Schema& schema) const;

  // Calls `take` with every live document, segments in ascending number and
  // documents in ascending number within each (Lucy's document order),
  // fields in the order the record holds them. Text values are checked to
  // be UTF-8. Throws CorruptionError at the first damaged record.
  // The documents are read once: each segment's bytes are let go as soon as
  // its documents are read, so that a large index is not held whole beside
  // what is made of it (the folder it was found in may hold them still).
  void For_Each_Live_Doc(const std::function<void(Doc&)>& take);

 private:
  struct Segment {
    std::string name;
    std::uint64_t number = 0;
    std::uint32_t count = 0;
    FileBytes ix, dat;                   // empty for a segment of no documents
    std::vector<unsigned char> deleted;  // the valid deletions bitset, if any
  };
  std::string where_;
  std::uint64_t generation_ = 0;
  std::uint64_t highest_number_ = 0;
  std::uint32_t live_count_ = 0;
  std::vector<Field> fields_;
  std::vector<Segment> segments_;
  std::vector<FileIdentity> files_read_;
};

}  // namespace engine
