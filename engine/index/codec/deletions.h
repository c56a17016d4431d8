// Deletions ("deletions_<gen>.bin" in a segment's folder): the writer and
// reader of the deleted-documents layout, and the document map a merge
// derives from them.
//
// Layout: fixed32 document count, then one bit per document (bit d & 63 of
// word d >> 6) in little-endian 64-bit words, then the checksum footer
// (util/checksum.h). Serialize() writes it, Load() reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/segment_format.h"

namespace engine {

// Deleted documents of one segment: a bit per document.
class Deletions {
 public:
  explicit Deletions(std::uint32_t doc_count = 0)
      : count_(doc_count), words_(static_cast<std::size_t>((std::uint64_t{doc_count} + 63) / 64)) {}
  bool Get(std::uint32_t doc) const { return (words_[doc >> 6] >> (doc & 63)) & 1; }
  // True when the bit was newly set.
  bool Set(std::uint32_t doc);
  std::uint32_t Count() const { return deleted_; }
  // The bits, (Doc_Count() + 63) / 64 words.
  const std::uint64_t* Words() const { return words_.data(); }
  std::uint32_t Doc_Count() const { return count_; }
  std::string Serialize() const;
  // Throws CorruptionError unless the file holds exactly the bits its count
  // needs (nothing is allocated on a count the bytes cannot back).
  static Deletions Load(std::string_view file, const std::string& what);

 private:
  std::uint32_t count_ = 0, deleted_ = 0;
  std::vector<std::uint64_t> words_;
};

// Where one merge input's live documents land in the merged segment: every
// component's Add_Segment takes it, so deleted documents are dropped and the
// rest renumbered the same way everywhere.
struct DocMap {
  std::uint32_t base = 0;   // the merged number of the input's first live document
  std::uint32_t live = 0;   // live documents of the input
  std::uint32_t count = 0;  // documents of the input, deleted ones included
  std::vector<std::uint32_t> remap;  // old -> new (seg::kNoOrd when deleted); only with deletions
  bool has_deletions = false;

  // The map of an input of `doc_count` documents whose live ones start at
  // `base`; `deletions` may be null.
  static DocMap Make(std::uint32_t base, std::uint32_t doc_count, const Deletions* deletions);
  std::uint32_t map(std::uint32_t doc) const { return has_deletions ? remap[doc] : base + doc; }
  bool kept(std::uint32_t doc) const { return !has_deletions || remap[doc] != seg::kNoOrd; }
};

}  // namespace engine
