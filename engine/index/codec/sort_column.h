// Sort columns (sort.dat): the writer and reader of the sort-column layout.
//
// Layout, per sortable field (at the span segmeta.json names): fixed32 value
// count, fixed32 offsets (count + 1) into the values, the distinct values in
// ascending byte order back to back, then fixed32 ordinal per document
// (seg::kNoOrd when the document has no value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/codec/deletions.h"
#include "engine/store/pieces.h"

namespace engine::seg {

// One sortable field's column read in place: distinct values in ascending
// byte order and an ordinal per document. The constructor checks offsets
// and ordinals against the bytes; damage throws CorruptionError.
class SortColumnReader {
 public:
  SortColumnReader() = default;
  SortColumnReader(std::string_view bytes, std::uint32_t doc_count, const std::string* what);
  // The column as pieces: in memory a merged column's regions may each lie
  // in memory shared with an input's column (a region spanning pieces is
  // read from a copy of its own).
  SortColumnReader(const PieceList& bytes, std::uint32_t doc_count, const std::string* what);
  std::uint32_t Value_Count() const { return count_; }
  std::string_view Value(std::uint32_t ord) const;
  // The document's ordinal, or seg::kNoOrd when it has no value.
  std::uint32_t Ord(std::uint32_t doc) const;
  // First ordinal whose value is >= `value` (Value_Count() when none).
  std::uint32_t Lower_Bound(std::string_view value) const;
  // True when ordinals never decrease from one document to the next
  // (documents without a value counting as lowest), as when documents are
  // added in the order of the field, like messages by ingestion date.
  bool Ascending() const { return ascending_; }
  // True when some document has no value.
  bool Has_Missing() const { return has_missing_; }
  // The layout's regions as they are, for a merge that copies them.
  std::string_view Offset_Bytes() const { return offsets_.data; }
  std::string_view Value_Bytes() const { return values_.data; }
  std::string_view Ord_Bytes() const { return ords_.data; }
  // The same regions with the memory that holds them, for a merge that
  // extends them in place (extend_piece).
  const Piece& Offset_Piece() const { return offsets_; }
  const Piece& Value_Piece() const { return values_; }
  const Piece& Ord_Piece() const { return ords_; }

 private:
  std::uint32_t fixed(std::string_view region, std::size_t index) const;
  std::uint32_t count_ = 0;
  bool ascending_ = true;
  bool has_missing_ = false;
  Piece offsets_, values_, ords_;
};

// Builds one field's column. Either new documents' values come through
// Set_Doc, or merge inputs through Add_Segment, in document order; the two
// are not mixed. Only values some kept document uses are written.
class SortColumnWriter {
 public:
  // Document `doc`'s value (documents never given one have none).
  void Set_Doc(std::uint32_t doc, std::string_view value);
  // A merge input's column (null when the input has none for the field):
  // its kept documents follow the documents added so far. The column must
  // stay alive until Finish.
  void Add_Segment(const SortColumnReader* column, const DocMap& map);
  // The column of `doc_count` documents.
  std::string Finish(std::uint32_t doc_count) { return Finish_Pieces(doc_count).Flatten(); }
  // The same bytes as pieces, each region of the layout in one piece.
  PieceList Finish_Pieces(std::uint32_t doc_count);

 private:
  std::string finish_new(std::uint32_t doc_count);
  std::string finish_merged(std::uint32_t doc_count);
  // The merge when the first input has no deletions and every value the
  // later inputs use sorts after its last one (messages by date): its
  // offsets, values and ordinals are kept, extended in place where their
  // memory has room (extend_piece), and only the later inputs' are written.
  // False when it does not apply.
  bool finish_appended(std::uint32_t doc_count, PieceList* out);

  std::vector<std::string> values_;
  std::vector<bool> has_value_;
  struct Source {
    const SortColumnReader* column;
    const DocMap* map;
  };
  std::vector<Source> sources_;
};

}  // namespace engine::seg
