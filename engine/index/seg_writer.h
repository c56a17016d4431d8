// SegWriter: inverts documents into an in-memory segment and writes it out
// as component files (layout in segment_format.h). One SegWriter becomes one
// segment at commit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/analysis_run.h"
#include "engine/analysis/analyzer.h"
#include "engine/index/codec/doc_store.h"
#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/norms.h"
#include "engine/index/codec/postings.h"
#include "engine/index/codec/sort_column.h"
#include "engine/index/codec/words.h"
#include "engine/index/doc.h"
#include "engine/index/segment_format.h"
#include "engine/index/term_table.h"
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

// Assembles component files from the parts the codec writers made (see
// segment_format.h); shared by the writer of new documents and the merger.
class SegmentAssembler {
 public:
  explicit SegmentAssembler(const Schema& schema);
  const Schema& schema() const { return schema_; }
  // Every field's postings and positions (PostingsWriter).
  void Set_Postings(PostingsWriter& writer);
  // Postings and positions already sealed, as pieces (a merge that keeps
  // its first input's bodies), with the segment layout they need and the
  // bytes of them no run holds.
  void Set_Postings(FilePieces postings, FilePieces positions, int layout, std::uint64_t postings_garbage,
                    std::uint64_t positions_garbage);
  void Add_Lexicon(int field, std::string bytes);
  void Add_Norms(int field, std::string bytes);
  // A field's norms as a piece, which may share memory with an input's
  // (extend_piece).
  void Add_Norms(int field, Piece bytes);
  void Add_Sort(int field, std::string bytes);
  // A field's sort column as pieces, each region of it in one piece.
  void Add_Sort(int field, const PieceList& bytes);
  // A full-text field's word-list section (codec/words.h);
  // fields must come in ascending order.
  void Add_Words(int field, std::string bytes);
  // Stored documents, already laid out as docs.dat / docs.idx blocks;
  // docs.dat sealed already (DocStoreBuilder::Finish).
  void Set_Docs(FilePieces docs, PieceList index);
  SegmentFiles Finish(const std::string& name, std::uint32_t doc_count);

 private:
  const Schema& schema_;
  std::string postings_, positions_;
  // Components made of the fields' parts, each part in pieces of its own
  // (packed as they are, never copied into one buffer).
  PieceList lexicon_, norms_, sort_, docs_index_;
  FilePieces docs_;
  std::optional<FilePieces> postings_pieces_, positions_pieces_;
  int layout_ = seg::kPlainLayout;
  std::uint64_t postings_garbage_ = 0, positions_garbage_ = 0;
  std::vector<FieldSpans> spans_;
  std::vector<std::pair<std::uint32_t, std::string>> words_;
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
  struct FieldBuf {
    TermTable terms;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> positions;
    seg::NormsWriter norms;
    SortColumnWriter sort;
    // Surface words whose term differs from them, with each one's term id
    // in word_terms; and per term id, whether some token spells the term as
    // it is.
    TermTable words;
    std::vector<std::uint32_t> word_terms;
    std::vector<std::uint8_t> spelled;
    // The field's analyser, prepared at the field's first value.
    std::optional<AnalysisRun> analysis;
  };
  std::uint32_t term_id(FieldBuf& f, std::string_view term);
  // Adds one document's entries and positions for a full-text field from its
  // term ids in token order, grouped by term, positions ascending.
  void invert(FieldBuf& f, std::uint32_t doc, const std::vector<std::uint32_t>& ids);
  // Records a token's surface word for prefixes (field number `num`).
  void note_surface(FieldBuf& f, std::size_t num, const AnalyzedToken& token, std::uint32_t id);
  // The word-list section of a field whose term ids, in lexicon order, are `sorted`.
  static std::string word_list(const FieldBuf& f, const std::vector<std::uint32_t>& sorted);

  std::shared_ptr<const Schema> schema_;
  std::vector<FieldBuf> fields_;
  DocStoreBuilder docs_;
  std::uint32_t doc_count_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> scratch_;  // (term id, position) of one field
  // Per field of the document being added: term ids in token order; and the
  // term and surface word counts of every field before it (to take back a
  // failed document's).
  std::vector<std::vector<std::uint32_t>> analysed_;
  std::vector<std::size_t> known_terms_, known_words_;
  // Spelled flags the document being added set, taken back when it fails.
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
