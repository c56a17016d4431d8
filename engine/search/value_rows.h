// Value rows: one segment's exact-value fields (a field whose whole value is
// one term, like a thread or sender id) read per document, for grouping and
// counting matches by value without reading a stored document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/seg_reader.h"

namespace engine {

// One segment's exact-value fields as rows: per document, the ordinal of
// its value in each field, side by side, so that the values of one match
// are read together. Ordinals number a field's terms in ascending byte
// order; Value_Count(field) stands for a document without a term. Rows are
// 2 bytes a field when every field has fewer than 65,535 values, else 4.
// Deleted documents keep theirs.
class ValueRows {
 public:
  // Reads `fields` of `reader` from their lexicons and postings (a field
  // without terms: no document has a value). Throws CorruptionError on
  // damaged postings, std::bad_alloc.
  ValueRows(const SegReader& reader, const std::vector<std::string>& fields);
  std::uint32_t Value_Count(std::size_t field) const { return static_cast<std::uint32_t>(values_[field].size()); }
  const std::string& Value(std::size_t field, std::uint32_t ord) const { return values_[field][ord]; }
  // `doc` is the segment's own number (below its document count).
  std::uint32_t Ord(std::uint32_t doc, std::size_t field) const {
    const std::size_t at = std::size_t{doc} * width_ + field;
    return narrow_.empty() ? wide_[at] : narrow_[at];
  }
  // Per field: how many of the segment's documents (deleted ones included)
  // hold each ordinal, the value count standing for none; so that the
  // matches of a large share are counted from the documents they leave out.
  const std::vector<std::uint32_t>& Totals(std::size_t field) const { return totals_[field]; }
  // The rows themselves, for loops over many documents: Fields() ordinals
  // a document, as 2-byte cells (Narrow, null when the rows are 4 bytes a
  // cell) or 4-byte ones (Wide, null when they are 2).
  std::size_t Fields() const { return width_; }
  const std::uint16_t* Narrow() const { return narrow_.empty() ? nullptr : narrow_.data(); }
  const std::uint32_t* Wide() const { return wide_.empty() ? nullptr : wide_.data(); }
  // Memory held, for the cache's bound.
  std::size_t Bytes() const;

 private:
  std::size_t width_;
  std::vector<std::vector<std::string>> values_;  // per field
  std::vector<std::uint16_t> narrow_;             // rows of 2-byte ordinals, or empty
  std::vector<std::uint32_t> wide_;               // rows of 4-byte ordinals, or empty
  std::vector<std::vector<std::uint32_t>> totals_;  // per field, per ordinal (none last)
};

// The rows of `fields` in `reader`, from a process-wide cache (one of those
// ProcessCaches owns, kept while the reader lives) or read now. Throws what
// the constructor throws.
std::shared_ptr<const ValueRows> value_rows(const std::shared_ptr<const SegReader>& reader,
                                            const std::vector<std::string>& fields);

}  // namespace engine
