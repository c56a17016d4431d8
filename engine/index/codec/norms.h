// Norms (norms.dat): the writer and reader of the length-norm layout.
//
// Layout: per full-text field (at the span segmeta.json names), one byte per
// document, the length norm 1/sqrt(tokens) as a float byte with a 3-bit
// mantissa (encode_norm); 0 for a document without tokens in the field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/index/codec/deletions.h"

namespace engine::seg {

std::uint8_t encode_norm(float value);
float decode_norm(std::uint8_t byte);

// Builds one field's norms: new documents through Set_Doc, a merge
// input's as a whole through Add_Segment.
class NormsWriter {
 public:
  // Room for `docs` documents in all.
  void Reserve(std::size_t docs) { bytes_.reserve(docs); }
  // The norm of document `doc` from its token count (documents before it
  // that were not set have none: 0).
  void Set_Doc(std::uint32_t doc, std::size_t tokens);
  // Norms of documents the writer has not been given are 0 (no tokens).
  void Pad_To(std::uint32_t docs);
  // A merge input's norms (`norms` of `map.count` documents, or null when
  // the input has none for the field): whole without deletions, else the
  // kept documents' bytes.
  void Add_Segment(const std::uint8_t* norms, const DocMap& map);
  std::string Finish() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// One field's norms read in place; the span must hold one byte per document.
class NormsReader {
 public:
  // Throws CorruptionError naming `what` when the span's size is not `doc_count`.
  static const std::uint8_t* Open(std::string_view span, std::uint32_t doc_count, const std::string& what);
};

}  // namespace engine::seg
