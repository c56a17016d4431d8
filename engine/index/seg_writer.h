// SegWriter: inverts documents into an in-memory segment and writes it out
// as component files (layout in segment_format.h). One SegWriter becomes one
// segment at commit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/index/doc.h"
#include "engine/index/segment_format.h"
#include "engine/plan/schema.h"
#include "engine/store/pieces.h"
#include "engine/util/checksum.h"

namespace engine {

// A finished segment before it is stored: its component files (to be packed
// into cf.dat, each sealed with its checksum footer and marked as written by
// the engine) and its segmeta.json text.
struct SegmentFiles {
  std::string name;
  std::uint32_t doc_count = 0;
  std::map<std::string, FilePieces> components;
  std::string meta;
};

// Where a field's part lies inside a component; saved in segmeta.json.
struct Span {
  bool present = false;
  std::uint64_t off = 0, len = 0;
};

struct FieldSpans {
  Span lexicon, norms, sort;
};

// Assembles component files from per-field parts; shared by the writer of new
// documents and the merger.
class SegmentAssembler {
 public:
  explicit SegmentAssembler(const Schema& schema);
  const Schema& schema() const { return schema_; }
  std::string& postings() { return postings_; }
  std::string& positions() { return positions_; }
  void Add_Lexicon(int field, std::string bytes);
  void Add_Norms(int field, std::string bytes);
  void Add_Sort(int field, std::string bytes);
  // A full-text field's word-list section (segment_format.h, words.dat);
  // fields must come in ascending order.
  void Add_Words(int field, std::string bytes);
  // Stored documents, already laid out as docs.dat / docs.idx blocks;
  // docs.dat sealed already (DocStoreBuilder::Finish).
  void Set_Docs(FilePieces docs, std::string index);
  SegmentFiles Finish(const std::string& name, std::uint32_t doc_count);

 private:
  const Schema& schema_;
  std::string postings_, positions_, lexicon_, norms_, sort_, docs_index_;
  FilePieces docs_;
  std::vector<FieldSpans> spans_;
  std::vector<std::pair<std::uint32_t, std::string>> words_;
};

// Builds docs.dat / docs.idx from records appended in document order.
// docs.dat comes out as pieces: a merge may start it with the unchanged
// blocks of its first input, shared rather than copied, and give it blocks
// shared from that input further on; everything else is written into a
// buffer of its own. The checksum of docs.dat is kept as it grows, so
// sealing it never reads shared bytes again when their checksum state is
// known (see Share_Prefix).
class DocStoreBuilder {
 public:
  DocStoreBuilder();
  ~DocStoreBuilder();
  // Appends one record (the bytes of a record as segment_format.h lays it out).
  void Add_Record(std::string_view record);
  // Starts docs.dat with the first `bytes` bytes of another segment's
  // docs.dat body: whole blocks, `blocks` of them holding `docs` documents,
  // whose docs.idx entries are `index_entries` (they stay as they are, since
  // the blocks keep their place). `marks` are checksum states known for that
  // docs.dat; the longest one inside the prefix spares reading it. With
  // `share`, the pieces themselves are taken, else their bytes are copied.
  // Only before anything else is added.
  void Share_Prefix(const PieceList& source, std::uint64_t bytes, const std::vector<HashMark>& marks,
                    std::string_view index_entries, std::uint32_t blocks, std::uint32_t docs, bool share);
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
  std::string index_, pending_;
  std::uint32_t blocks_ = 0, next_doc_ = 0, pending_first_ = 0, pending_count_ = 0;
};

class SegWriter {
 public:
  explicit SegWriter(std::shared_ptr<const Schema> schema);
  // Analyses and buffers a document. Throws InvalidArgument for a field the
  // schema lacks, a value of the wrong kind, or stored fields too large for
  // one block (seg::kMaxDocBlockBytes); nothing is added then.
  void Add_Doc(const Doc& doc);
  std::uint32_t Doc_Count() const { return doc_count_; }
  SegmentFiles Finish(const std::string& name);

 private:
  // One (term, document) pair; its positions are positions[pos_start ..
  // pos_start + freq) of the field's flat position list. Kept flat, in
  // document order, and grouped by term only when the segment is written.
  struct Entry {
    std::uint32_t term, doc, freq, pos_start;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct FieldBuf {
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ids;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> positions;
    std::vector<std::uint8_t> norms;
    std::vector<std::string> sort_values;
    std::vector<bool> has_sort_value;
    // Surface words whose term differs from them, to their term id; and per
    // term id, whether some token spells the term as it is.
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> words;
    std::vector<std::uint8_t> spelled;
  };
  std::uint32_t term_id(FieldBuf& f, std::string_view term);
  // Adds one document's entries and positions for a full-text field from its
  // term ids in token order, grouped by term, positions ascending.
  void invert(FieldBuf& f, std::uint32_t doc, const std::vector<std::uint32_t>& ids);
  // Records a token's surface word for prefixes (field number `num`).
  void note_surface(FieldBuf& f, std::size_t num, const AnalyzedToken& token, std::uint32_t id);
  // The word-list section of a field whose terms, in lexicon order, are `sorted`.
  static std::string word_list(const FieldBuf& f,
                               const std::vector<std::pair<std::string_view, std::uint32_t>>& sorted);

  std::shared_ptr<const Schema> schema_;
  std::vector<FieldBuf> fields_;
  DocStoreBuilder docs_;
  std::uint32_t doc_count_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> scratch_;  // (term id, position) of one field
  // Per field of the document being added: term ids in token order; and the
  // term count of every field before it (to take back a failed document's).
  std::vector<std::vector<std::uint32_t>> analysed_;
  std::vector<std::size_t> known_terms_;
  // Surface words and spelled flags the document being added brought in,
  // taken back when it fails.
  std::vector<std::pair<std::size_t, std::string>> new_words_;
  std::vector<std::pair<std::size_t, std::uint32_t>> new_spelled_;
  std::string record_;
};

// Writes a finished segment into sub-folder `files.name` of `index`: cf.dat
// and cfmeta.json directly (synced), then segmeta.json, syncs the segment
// folder, then mounts it as a compound view. Syncing `index` itself, where
// the segment folder's name lives, is left to the caller (the commit).
class Folder;
void store_segment(Folder& index, SegmentFiles files);

}  // namespace engine
