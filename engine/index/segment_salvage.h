// SegmentSalvage: the stored documents of a segment whose files are partly
// lost, read from what is left, for rebuilding an index from a damaged copy.
//
// The caller hands over the bytes it trusts (authenticated by other means,
// as the encrypted tree's chunks are) with the ranges it could not read
// ("holes"); nothing inside a hole is ever used. The stored documents are
// found without relying on any other component:
//  - docs.dat and docs.idx lie where cfmeta.json says; without it, docs.dat
//    comes first in cf.dat (components are packed in name order) and its end
//    is where a docs.idx follows that checks against its own footer;
//  - with docs.idx readable, every block is where it says and holds the
//    documents it says; blocks touching a hole are lost, the rest decoded;
//  - without it, blocks are walked by their self-described lengths: a block
//    whose header lies in a hole ends the walk there, and it resumes at the
//    first place after the hole where a whole block decodes and is followed
//    by another (or by the end of docs.dat).
// A block is used only when it decodes exactly (its length, its zstd frame,
// its records, field numbers within the field list, text in UTF-8).
// Document numbers are known from docs.idx, else counted from the start up
// to the first gap and back from the document count after the last one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/index/codec/deletions.h"
#include "engine/index/doc.h"

namespace engine {

// Byte ranges [first, second) of a file whose bytes are not known.
using ByteHoles = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// What is left of one segment. Views must outlive Salvage_Segment.
struct SegmentRemains {
  std::string name;                        // "seg_<n>", for notes
  std::optional<std::string_view> cf;      // cf.dat, holes holding anything; nothing when lost whole
  ByteHoles cf_holes;                      // sorted, not overlapping
  std::optional<std::string_view> cfmeta;  // cfmeta.json when read whole
  std::optional<std::string_view> segmeta; // segmeta.json when read whole
  std::optional<std::uint32_t> doc_count;  // as the commit recorded it, when known
  // Deleted documents: their bits when read; else, with `deletions_lost`,
  // the segment had a deletion file that could not be read, and
  // `deleted_count` is the commit's count of them where known.
  const Deletions* deletions = nullptr;
  bool deletions_lost = false;
  std::optional<std::uint32_t> deleted_count;
  // Field names in the schema's declaration order, used when segmeta.json
  // is lost (a segment's field list is the schema's).
  std::vector<std::string> schema_fields;
  // The sortable field whose values date the lost documents.
  std::string date_field;
};

struct SegmentSalvage {
  std::uint32_t recovered = 0;  // documents given, deleted ones never among them where that is known
  // Live documents not given, when that can be told exactly.
  std::optional<std::uint32_t> lost;
  // Documents were given whose deletion could not be told, in a segment
  // that had deletions: some of them may have been deleted.
  bool deletions_unknown = false;
  // The least and greatest `date_field` value of the lost documents, when
  // every lost document is known and its value readable (none when
  // nothing was lost).
  std::optional<std::string> lost_first, lost_last;
  // What could not be read, in a few words each.
  std::vector<std::string> notes;
};

// Reads every stored document of `remains` that can be read and gives it
// to `each`, deleted documents left out where deletions are known. Never
// throws for damage: what cannot be read is counted and noted. Throws what
// `each` throws, and std::bad_alloc.
SegmentSalvage Salvage_Segment(const SegmentRemains& remains, const std::function<void(Doc&&)>& each);

}  // namespace engine
