// SegReader: read access to one committed segment, decoded in place from the
// component files (zero-copy views into a RAM buffer or a mapping). Every
// component's checksum is verified when the segment is opened, so damaged
// bytes are reported as corruption and never read as data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/index/doc.h"
#include "engine/index/segment_format.h"
#include "engine/store/folder.h"

namespace engine {

// One sortable field's column: distinct values in ascending byte order and an
// ordinal per document.
class SortColumn {
 public:
  SortColumn() = default;
  SortColumn(std::string_view bytes, std::uint32_t doc_count, const std::string* what);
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

 private:
  std::uint32_t fixed(std::string_view region, std::size_t index) const;
  std::uint32_t count_ = 0;
  bool ascending_ = true;
  bool has_missing_ = false;
  std::string_view offsets_, values_, ords_;
};

// Walks one term's postings in document order, with positions on request.
// Whatever the bytes say, the documents it yields ascend strictly and stay
// below the segment's document count, and a frequency is at least 1 (and no
// more than the position bytes left, when positions are read): damage is
// reported as CorruptionError, never used to index past per-document data
// (norms, sort ordinals, deletion bits).
class PostingsCursor {
 public:
  PostingsCursor() = default;
  PostingsCursor(std::string_view postings, std::string_view positions, std::uint32_t doc_freq,
                 std::uint32_t doc_count, const std::string* what)
      : post_(postings, what), pos_(positions, what), left_(doc_freq), doc_count_(doc_count),
        has_positions_(!positions.empty()) {}
  // Advances to the next document; false at the end. Inlined into the
  // matchers' loops, where it is the hot path of every search.
  [[gnu::always_inline]] bool Next() {
    if (left_ == 0) return false;
    skip_positions();
    const std::uint64_t v = post_.varint();
    // The first delta is the document itself; later ones are at least 1:
    // one unsigned comparison checks doc in [next_min_, doc_count_).
    const std::uint64_t doc = std::uint64_t{doc_} + (v >> 1);
    if (doc - next_min_ >= doc_count_ - next_min_) [[unlikely]] damaged();
    doc_ = static_cast<std::uint32_t>(doc);
    next_min_ = doc + 1;
    if (v & 1) {
      freq_ = 1;
    } else {
      freq_ = post_.varint32();
      if (freq_ == 0 || (has_positions_ && freq_ > pos_.remaining())) [[unlikely]] damaged();
    }
    pending_positions_ = has_positions_ ? freq_ : 0;
    --left_;
    return true;
  }
  // Up to `max` further documents and their frequencies, with Next's
  // checks; returns how many (0 at the end). A tight loop of its own for
  // cursors made without positions (the term matchers' batches).
  std::uint32_t Next_Docs(std::uint32_t* docs, std::uint32_t* freqs, std::uint32_t max) {
    if (has_positions_) {
      std::uint32_t n = 0;
      for (; n < max && Next(); ++n) {
        docs[n] = doc_;
        freqs[n] = freq_;
      }
      return n;
    }
    const std::uint32_t n = max < left_ ? max : left_;
    std::uint64_t doc = doc_, next_min = next_min_;
    const std::uint64_t count = doc_count_;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t v = post_.varint();
      doc += v >> 1;
      if (doc - next_min >= count - next_min) [[unlikely]] damaged();
      next_min = doc + 1;
      std::uint32_t freq = 1;
      if (!(v & 1)) {
        freq = post_.varint32();
        if (freq == 0) [[unlikely]] damaged();
      }
      docs[i] = static_cast<std::uint32_t>(doc);
      freqs[i] = freq;
    }
    left_ -= n;
    doc_ = static_cast<std::uint32_t>(doc);
    next_min_ = next_min;
    if (n > 0) freq_ = freqs[n - 1];
    return n;
  }
  std::uint32_t Doc() const { return doc_; }
  std::uint32_t Freq() const { return freq_; }
  // Positions of the current document (must be called at most once per doc).
  void Positions(std::vector<std::uint32_t>& out) {
    out.clear();
    std::uint32_t p = 0;
    for (; pending_positions_ > 0; --pending_positions_) {
      p += pos_.varint32();
      out.push_back(p);
    }
  }
  // The raw position bytes of the current document.
  std::string_view Raw_Positions() {
    const std::size_t start = pos_.position();
    skip_positions();
    ByteReader copy = pos_;
    copy.seek(start);
    return copy.raw(pos_.position() - start);
  }

 private:
  void skip_positions() {
    for (; pending_positions_ > 0; --pending_positions_) pos_.varint();
  }
  // Out of line, so that the loop around Next stays small.
  [[noreturn]] void damaged() const;
  ByteReader post_, pos_;
  std::uint32_t left_ = 0, doc_ = 0, freq_ = 0, pending_positions_ = 0;
  std::uint64_t doc_count_ = 0, next_min_ = 0;
  bool has_positions_ = false;
};

class SegReader {
 public:
  // Opens segment `name` of the index in `index`; throws CorruptionError or
  // NotFound.
  static std::shared_ptr<const SegReader> Open(Folder& index, const std::string& name);

  const std::string& Name() const { return name_; }
  std::uint32_t Doc_Count() const { return doc_count_; }
  const std::vector<std::string>& Field_Names() const { return fields_; }
  int Field_Num(const std::string& field) const;

  // The field's lexicon, or nullptr when the segment holds no term for it.
  const seg::FieldLexicon* Lexicon(int field) const;
  // A cursor over a term's postings; without positions when they will not
  // be read (they are then never decoded).
  PostingsCursor Postings(const seg::TermInfo& info, bool with_positions = true) const;
  std::string_view Postings_Bytes(const seg::TermInfo& info) const;
  std::string_view Positions_Bytes(const seg::TermInfo& info) const;
  // The field's surface words (segment_format.h, words.dat), or nullptr when
  // they are not known: a field without them, or a segment written before
  // word lists existed. Prefixes then scan the lexicon alone.
  const seg::FieldWords* Words(int field) const;
  // True when the segment has a word-list component at all.
  bool Has_Words() const { return has_words_; }
  // One norm byte per document, or nullptr for a field without norms.
  const std::uint8_t* Norms(int field) const;
  const SortColumn* Sort(int field) const;
  // The stored fields of a document.
  Doc Fetch_Doc(std::uint32_t doc) const;

  // Stored-document blocks, for copying whole blocks when merging.
  std::uint32_t Doc_Block_Count() const { return doc_blocks_; }
  std::uint32_t Doc_Block_First(std::uint32_t block) const;
  std::string_view Doc_Block_Bytes(std::uint32_t block) const { return Doc_Block_Piece(block).data; }
  // The block as a piece of docs.dat, with the owner of its memory (a block
  // never spans two pieces).
  Piece Doc_Block_Piece(std::uint32_t block) const;
  // Where a block starts in docs.dat.
  std::uint64_t Doc_Block_Offset(std::uint32_t block) const;
  // docs.dat without its footer, and the checksum states this process knows
  // of it (a merge that keeps a prefix of it continues from them).
  const PieceList& Docs_Pieces() const { return docs_; }
  const std::vector<HashMark>& Docs_Marks() const { return docs_marks_; }
  // The raw docs.idx entries of blocks [0, blocks).
  std::string_view Doc_Index_Entries(std::uint32_t blocks) const {
    return docs_index_.substr(4, 12 * std::size_t{blocks});
  }
  // The uncompressed records of a block (a view into `scratch` or the file).
  std::string_view Doc_Block_Records(std::uint32_t block, std::string& scratch) const;

  const std::string& What() const { return what_; }

  // Bytes of the components, footers left out: a merge sizes its output
  // buffers from its inputs' so that they never grow by copying.
  std::size_t Postings_Size() const { return postings_.size(); }
  std::size_t Positions_Size() const { return positions_.size(); }
  std::size_t Docs_Size() const { return static_cast<std::size_t>(docs_.Size()); }

 private:
  SegReader() = default;

  std::string name_, what_;
  std::uint32_t doc_count_ = 0;
  std::vector<std::string> fields_;
  std::unordered_map<std::string, int> field_nums_;
  std::vector<FileBytes> holders_;
  std::string_view lexicon_, postings_, positions_, norms_, sort_, docs_index_, words_;
  // docs.dat may lie in several pieces (a RAM segment sharing another's
  // blocks); every other component is one piece.
  PieceList docs_;
  std::vector<HashMark> docs_marks_;
  std::vector<std::unique_ptr<seg::FieldLexicon>> lexicons_;
  std::vector<std::unique_ptr<seg::FieldWords>> words_by_field_;
  bool has_words_ = false;
  std::vector<const std::uint8_t*> norms_by_field_;
  std::vector<std::unique_ptr<SortColumn>> sorts_;
  std::uint32_t doc_blocks_ = 0;

  // The most recently decompressed stored-document blocks: a page of hits
  // often falls in few blocks (always so when sorted by ingestion date).
  // Changes no result. Not synchronised: like every engine object a segment
  // reader is used by one thread at a time (the library takes one call at a
  // time), which may change between calls.
  struct CachedBlock {
    std::uint32_t block = 0xffffffffu;
    std::shared_ptr<const std::string> records;
  };
  static constexpr std::size_t kCachedBlocks = 8;
  mutable CachedBlock cache_[kCachedBlocks];
  mutable std::size_t cache_next_ = 0;
};

// Deleted documents of one segment: a bit per document. Stored as
// "deletions_<gen>.bin" in the segment's folder: fixed32 document count, then
// the bits in little-endian 64-bit words, then the checksum footer.
class Deletions {
 public:
  explicit Deletions(std::uint32_t doc_count = 0)
      : count_(doc_count), words_(static_cast<std::size_t>((std::uint64_t{doc_count} + 63) / 64)) {}
  bool Get(std::uint32_t doc) const { return (words_[doc >> 6] >> (doc & 63)) & 1; }
  // True when the bit was newly set.
  bool Set(std::uint32_t doc);
  std::uint32_t Count() const { return deleted_; }
  std::uint32_t Doc_Count() const { return count_; }
  std::string Serialize() const;
  // Throws CorruptionError unless the file holds exactly the bits its count
  // needs (nothing is allocated on a count the bytes cannot back).
  static Deletions Load(std::string_view file, const std::string& what);

 private:
  std::uint32_t count_ = 0, deleted_ = 0;
  std::vector<std::uint64_t> words_;
};

}  // namespace engine
