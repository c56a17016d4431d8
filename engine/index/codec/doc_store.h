// Stored documents (docs.dat and docs.idx): the writer and reader of the
// stored-document layout and of its records.
//
// docs.dat: blocks back to back; a block: u8 codec (0 raw, 1 zstd), varint
// raw length, varint stored length, the stored bytes: whole records, the
// first one a block's first document. A record: varint field count, then
// per field varint number, u8 kind (0 text, 1 blob), varint length, bytes.
// A block holds at most seg::kMaxDocBlockBytes uncompressed.
// docs.idx: fixed32 block count, then per block fixed32 first document and
// fixed64 offset in docs.dat.
// In memory docs.dat may lie in several pieces (store/pieces.h); a block
// never spans two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/codec/block_table.h"
#include "engine/index/codec/deletions.h"
#include "engine/index/segment_format.h"
#include "engine/store/pieces.h"
#include "engine/util/checksum.h"
#include "engine/util/coding.h"

namespace engine::seg {

// Lays out one record: Begin, then each stored field.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) {}
  void Begin(std::size_t fields) {
    out_.clear();
    append_varint(out_, fields);
  }
  // `kind`: 0 text, 1 blob.
  void Add_Field(std::uint64_t num, std::uint8_t kind, std::string_view value) {
    append_varint(out_, num);
    out_.push_back(static_cast<char>(kind));
    append_varint(out_, value.size());
    out_.append(value);
  }

 private:
  std::string& out_;
};

// Walks the records of a block's bytes: Begin_Record gives a record's field
// count, Next_Field each field. Damage throws CorruptionError.
class RecordReader {
 public:
  RecordReader(std::string_view records, const std::string* what) : in_(records, what) {}
  std::uint64_t Begin_Record() { return in_.varint(); }
  void Next_Field(std::uint64_t* num, std::uint8_t* kind, std::string_view* value) {
    *num = in_.varint();
    *kind = in_.u8();
    *value = in_.bytes();
  }
  void Skip_Record();
  [[noreturn]] void Fail() const { in_.fail(); }

 private:
  ByteReader in_;
};

// docs.dat and docs.idx of one segment read in place. The constructor checks
// docs.idx (block count, first documents ascending from 0 below the document
// count, block starts as every BlockTable checks them, every block in one
// piece); blocks are checked as they are decoded.
class DocStoreReader {
 public:
  DocStoreReader() = default;
  DocStoreReader(PieceList docs, std::vector<HashMark> marks, std::string_view index, std::uint32_t doc_count,
                 const std::string* what);
  // docs.idx as pieces: in memory a merged segment's entries may lie in
  // memory shared with its first input's (extend_piece).
  DocStoreReader(PieceList docs, std::vector<HashMark> marks, const PieceList& index, std::uint32_t doc_count,
                 const std::string* what);

  std::uint32_t Block_Count() const { return blocks_; }
  std::uint32_t Block_First(std::uint32_t block) const;
  // First document after the block's last.
  std::uint32_t Block_End(std::uint32_t block) const {
    return block + 1 < blocks_ ? Block_First(block + 1) : doc_count_;
  }
  // Where a block starts in docs.dat.
  std::uint64_t Block_Offset(std::uint32_t block) const;
  // The block as a piece of docs.dat, with the owner of its memory.
  Piece Block_Piece(std::uint32_t block) const;
  // The uncompressed records of a block (a view into `scratch` or the file).
  std::string_view Block_Records(std::uint32_t block, std::string& scratch) const;
  // The block holding `doc` (below the document count).
  std::uint32_t Block_Of(std::uint32_t doc) const;
  // docs.dat without its footer, and the checksum states this process knows
  // of it (a merge that keeps a prefix of it continues from them).
  const PieceList& Pieces() const { return docs_; }
  const std::vector<HashMark>& Marks() const { return marks_; }
  // The raw docs.idx entries of blocks [0, blocks), with the memory that
  // holds them (a merge keeping them extends them in place where it can).
  Piece Index_Entries(std::uint32_t blocks) const {
    return Piece{entries_.owner, entries_.data.substr(0, 12 * std::size_t{blocks}), entries_.owner_bytes,
                 entries_.room};
  }

 private:
  PieceList docs_;
  std::vector<HashMark> marks_;
  Piece entries_;  // docs.idx after its block count
  BlockTable table_;  // where each block starts in docs.dat
  std::uint32_t blocks_ = 0, doc_count_ = 0;
  const std::string* what_ = nullptr;
};

// Builds docs.dat / docs.idx: new documents' records in document order
// through Add_Record, merge inputs through Add_Segment.
// docs.dat comes out as pieces: a merge may start it with the unchanged
// blocks of its first input, shared rather than copied, and give it blocks
// shared from that input further on; everything else is written into a
// buffer of its own. The checksum of docs.dat is kept as it grows, so
// sealing it never reads shared bytes again when their checksum state is
// known (see Share_Prefix).
class DocStoreWriter {
 public:
  DocStoreWriter();
  ~DocStoreWriter();
  // The bytes of docs.dat a merge expects to write in all (its inputs'),
  // for the room the first Add_Segment makes.
  void Expect(std::uint64_t bytes) { expected_ = bytes; }
  // A merge input's stored documents: its kept documents follow those added
  // so far. A block whose documents all stay is carried over as it is,
  // compressed bytes and all (its first document re-based in docs.idx);
  // only blocks that lose documents, or whose field numbers change, are
  // decoded and their kept records written again, as blocks that may hold
  // fewer records than a full one. When the input comes first and keeps its
  // field numbers, its blocks keep their place up to its first changed
  // block: that prefix is shared with the input (when that keeps little
  // else alive) or copied, with its docs.idx entries and its checksum state.
  // `input_fields` are the input's field names, `new_nums` their numbers
  // here (-1 for a field this segment lacks: a record holding it is refused
  // with InvalidArgument).
  void Add_Segment(const DocStoreReader& input, const DocMap& map, const std::vector<std::string>& input_fields,
                   const std::vector<int>& new_nums, const std::string& what);
  // Appends one record (laid out as above, see RecordWriter).
  void Add_Record(std::string_view record);
  // Starts docs.dat with the first `bytes` bytes of another segment's
  // docs.dat body: whole blocks, `blocks` of them holding `docs` documents,
  // whose docs.idx entries are `index_entries` (they stay as they are, since
  // the blocks keep their place). `marks` are checksum states known for that
  // docs.dat; the longest one inside the prefix spares reading it. With
  // `share`, the pieces themselves are taken, else their bytes are copied.
  // Only before anything else is added.
  void Share_Prefix(const PieceList& source, std::uint64_t bytes, const std::vector<HashMark>& marks,
                    const Piece& index_entries, std::uint32_t blocks, std::uint32_t docs, bool share);
  // Appends a whole block copied from another segment; its documents follow
  // the records added so far. With `share`, the block's piece is taken as it
  // is (its owner kept alive), else its bytes are copied.
  void Add_Raw_Block(const Piece& block, std::uint32_t docs_in_block, bool share);
  // Makes room for `bytes` more of docs.dat in the builder's own buffer.
  void Reserve(std::size_t bytes);
  // docs.dat sealed (checksum footer appended, marked as written by the
  // engine, with the checksum state of its body as a mark) and docs.idx
  // (not yet sealed).
  void Finish(FilePieces* docs, std::string* index);
  // The same with docs.idx as pieces: its block count, then its entries
  // (a shared prefix's extended in place where its memory has room).
  void Finish(FilePieces* docs, PieceList* index);

 private:
  void flush();
  // Compresses `records` (whole records, the first one document `first_doc`)
  // into a new block.
  void write_block(std::uint32_t first_doc, std::string_view records);
  // A docs.idx entry for a block starting at `first_doc`, at the end of docs.dat.
  void add_index_entry(std::uint32_t first_doc);
  // Bytes of docs.dat so far.
  std::uint64_t size() const { return shared_.Size() + tail_.size(); }
  // Moves the builder's own buffer into the piece list.
  void freeze_tail();
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  PieceList shared_;       // docs.dat up to tail_
  std::string tail_;       // the builder's own bytes after shared_
  StreamingChecksum sum_;  // of every byte so far
  std::vector<HashMark> marks_;
  Piece index_prefix_;  // docs.idx entries kept from a shared prefix
  std::string index_, pending_;  // entries after it; records of the block being filled
  std::uint32_t blocks_ = 0, next_doc_ = 0, pending_first_ = 0, pending_count_ = 0;
  std::uint64_t expected_ = 64 << 10;
  std::string scratch_, record_;
};

}  // namespace engine::seg
