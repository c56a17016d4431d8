/*
 * Keeps one bit per document of a segment together with a count of set bits. Serialize writes the
 * bits under a checksum footer. Load checks the stored count against the bytes present before
 * allocating, and rejects bits set past the last document. DocMap::Make then renumbers the live
 * documents densely from base.
 */
#include "engine/index/codec/deletions.h"

#include <bit>

#include "engine/util/checksum.h"
#include "engine/util/bit_count.h"
#include "engine/util/coding.h"

namespace engine {

bool Deletions::Set(std::uint32_t doc) {
  // Document 70 maps to word 1 (70 >> 6) and bit 6 (70 & 63).
  std::uint64_t& w = words_[doc >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (doc & 63);
  // Returning early on an already set bit keeps deleted_ counting each document once.
  if (w & bit) return false;
  w |= bit;
  ++deleted_;
  return true;
}

std::string Deletions::Serialize() const {
  ByteWriter out;
  out.put_fixed32(count_);
  for (std::uint64_t w : words_) out.put_fixed64(w);
  std::string bytes = out.take();
  seal(bytes);
  return bytes;
}

Deletions Deletions::Load(std::string_view file, const std::string& what) {
  ByteReader in(unseal(file, what), &what);
  const std::uint32_t count = in.fixed32();
  // Every word the count calls for must be in the file before room is made
  // for them: a damaged count must not allocate gigabytes.
  if (in.remaining() != (std::uint64_t{count} + 63) / 64 * 8) in.fail();
  Deletions d(count);
  for (std::uint64_t& w : d.words_) {
    w = in.fixed64();
    d.deleted_ += count_bits(w);
  }
  // With a count of 100, 100 % 64 = 36, so bits 36 to 63 of the last word must be zero.
  if (d.count_ % 64 && !d.words_.empty() && (d.words_.back() >> (d.count_ % 64)) != 0) in.fail();
  return d;
}

DocMap DocMap::Make(std::uint32_t base, std::uint32_t doc_count, const Deletions* deletions) {
  DocMap m;
  m.base = base;
  m.count = doc_count;
  m.has_deletions = deletions && deletions->Count() > 0;
  if (m.has_deletions) {
    m.remap.assign(doc_count, seg::kNoOrd);
    // With base 10 and document 1 deleted out of 3, document 0 maps to 10, document 1 to kNoOrd
    // and document 2 to 11, leaving live at 2.
    for (std::uint32_t d = 0; d < doc_count; ++d)
      if (!deletions->Get(d)) m.remap[d] = base + m.live++;
  } else {
    m.live = doc_count;
  }
  return m;
}

}  // namespace engine
