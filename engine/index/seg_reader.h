// SegReader: read access to one committed segment, decoded in place from the
// component files (zero-copy views into a RAM buffer or a mapping). Every
// component's checksum is verified when the segment is opened, so damaged
// bytes are reported as corruption and never read as data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/index/codec/deletions.h"
#include "engine/index/codec/doc_store.h"
#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/norms.h"
#include "engine/index/codec/postings.h"
#include "engine/index/codec/sort_column.h"
#include "engine/index/codec/words.h"
#include "engine/index/doc.h"
#include "engine/index/segment_format.h"
#include "engine/store/folder.h"

namespace engine {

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
  const seg::LexiconReader* Lexicon(int field) const;
  // A cursor over a term's postings; without positions when they will not
  // be read (they are then never decoded).
  seg::PostingsReader Postings(const seg::TermInfo& info, bool with_positions = true) const;
  // The bytes of a term's first (or only) run, checked to lie inside the
  // component and in one piece of it.
  std::string_view Postings_Bytes(const seg::TermInfo& info) const;
  std::string_view Positions_Bytes(const seg::TermInfo& info) const;
  // The field's surface words (codec/words.h), or nullptr when
  // they are not known: a field without them, or a segment written before
  // word lists existed. Prefixes then scan the lexicon alone.
  const seg::WordListReader* Words(int field) const;
  // True when the segment has a word-list component at all.
  bool Has_Words() const { return has_words_; }
  // One norm byte per document, or nullptr for a field without norms.
  const std::uint8_t* Norms(int field) const;
  // The same bytes as a piece with the memory that holds them, for a merge
  // that extends them in place (extend_piece); nullptr without norms.
  const Piece* Norms_Piece(int field) const;
  const seg::SortColumnReader* Sort(int field) const;
  // The stored fields of a document.
  Doc Fetch_Doc(std::uint32_t doc) const;

  // The stored documents (codec/doc_store.h), for merging.
  const seg::DocStoreReader& Docs() const { return docs_; }
  std::uint32_t Doc_Block_Count() const { return docs_.Block_Count(); }
  std::uint32_t Doc_Block_First(std::uint32_t block) const { return docs_.Block_First(block); }
  std::string_view Doc_Block_Bytes(std::uint32_t block) const { return docs_.Block_Piece(block).data; }
  Piece Doc_Block_Piece(std::uint32_t block) const { return docs_.Block_Piece(block); }
  std::uint64_t Doc_Block_Offset(std::uint32_t block) const { return docs_.Block_Offset(block); }
  const PieceList& Docs_Pieces() const { return docs_.Pieces(); }
  const std::vector<HashMark>& Docs_Marks() const { return docs_.Marks(); }

  const std::string& What() const { return what_; }

  // Bytes of the components, footers left out: a merge sizes its output
  // buffers from its inputs' so that they never grow by copying.
  std::size_t Postings_Size() const { return static_cast<std::size_t>(files_.postings.Size()); }
  std::size_t Positions_Size() const { return static_cast<std::size_t>(files_.positions.Size()); }

  // Postings and positions as pieces, for a merge that keeps them; with the
  // checksum states this process knows of them (see store/pieces.h).
  const seg::PostingsFiles& Postings_Files() const { return files_; }
  const std::vector<HashMark>& Postings_Marks() const { return postings_marks_; }
  const std::vector<HashMark>& Positions_Marks() const { return positions_marks_; }
  // The segment's layout (seg::kPlainLayout or seg::kRunsLayout), and the
  // bytes of its postings and positions that no term's run holds any more.
  int Layout() const { return layout_; }
  std::uint64_t Postings_Garbage() const { return postings_garbage_; }
  std::uint64_t Positions_Garbage() const { return positions_garbage_; }
  std::size_t Docs_Size() const { return static_cast<std::size_t>(docs_.Pieces().Size()); }

 private:
  SegReader() = default;

  std::string name_, what_;
  std::uint32_t doc_count_ = 0;
  std::vector<std::string> fields_;
  std::unordered_map<std::string, int> field_nums_;
  std::vector<FileBytes> holders_;
  // Components as pieces (each field's part in one piece, as the writer
  // lays them out; on disk each component is one piece), and copies made
  // of parts that were not.
  PieceList lexicon_, norms_, sort_;
  std::vector<Piece> kept_;
  std::string_view words_;
  // Postings and positions may lie in several pieces (a RAM segment keeping
  // another's bodies and runs appended to them).
  seg::PostingsFiles files_;
  std::vector<HashMark> postings_marks_, positions_marks_;
  int layout_ = seg::kPlainLayout;
  std::uint64_t postings_garbage_ = 0, positions_garbage_ = 0;
  // docs.dat may lie in several pieces (a RAM segment sharing another's
  // blocks); every other component is one piece.
  seg::DocStoreReader docs_;
  std::vector<std::unique_ptr<seg::LexiconReader>> lexicons_;
  std::vector<std::unique_ptr<seg::WordListReader>> words_by_field_;
  bool has_words_ = false;
  std::vector<std::optional<Piece>> norms_by_field_;
  std::vector<std::unique_ptr<seg::SortColumnReader>> sorts_;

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

}  // namespace engine
