// SegmentAssembler: the end of every new segment, whether written from new
// documents (seg_writer.h) or merged (merger.h). It packs the parts the codec
// writers made into component files, seals each with its checksum footer,
// writes segmeta.json, and store_segment puts the result into an index folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/codec/doc_store.h"
#include "engine/index/codec/postings.h"
#include "engine/index/segment_format.h"
#include "engine/plan/schema.h"
#include "engine/store/pieces.h"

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
  void Set_Postings(seg::PostingsWriter& writer);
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
  // The finished segment: every part added so far, and the stored
  // documents `docs` holds, finished here (DocStoreWriter::Finish).
  SegmentFiles Finish(const std::string& name, std::uint32_t doc_count, seg::DocStoreWriter& docs);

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

// Writes a finished segment into sub-folder `files.name` of `index`: cf.dat
// and cfmeta.json directly (synced), then segmeta.json, syncs the segment
// folder, then mounts it as a compound view. Syncing `index` itself, where
// the segment folder's name lives, is left to the caller (the commit).
class Folder;
void store_segment(Folder& index, SegmentFiles files);

}  // namespace engine
