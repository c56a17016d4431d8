// Lexicon (lexicon.dat): the writer and reader of the term-dictionary layout
// (a merge feeds the writer through the term merge, codec/term_merge.h).
//
// Layout, per indexed field (at the span segmeta.json names): blocks of up
// to seg::kBlockTerms terms in ascending byte order; a block: varint postings
// base, varint positions base, then per term: varint shared prefix length,
// varint suffix length, suffix, varint doc freq, varint postings length,
// varint positions length (the first term of a block shares nothing); then
// fixed32 block offsets, fixed32 block count, fixed32 term count. A term's
// postings and positions start where the previous term's end (the block's
// bases for its first term).
//
// A term kept as runs (segment layout 2, see codec/postings.h) has postings
// length 0 (no term of one run has an empty list), then: varint run count
// (2 to seg::kMaxRuns), the first run as varint postings length, varint
// positions length, varint doc freq (all 0 when the first run is empty; it
// lies where the previous term's bytes end, as a one-run term does), then
// per further run: varint postings offset, varint postings length, varint
// positions offset, varint positions length, varint doc freq (at least 1
// each, offsets absolute in the component). Doc freqs add up to the term's.
// Terms of one run are written exactly as before, so segments without runs
// keep their bytes.
//
// Counted blocks (segment layout 3, written by merges that keep their first
// input's postings): a block holds 1 to kBlockTerms terms, and the block
// offsets are followed by a fixed32 per block, the ordinal of its first
// term, before the block and term counts. Readers check that the table
// starts at 0 and ascends by 1 to kBlockTerms per block, that the last block
// holds 1 to kBlockTerms terms, that each block holds as many terms as the
// table says, and that each block's first term sorts after the previous
// block's last. Such a merge copies the first input's blocks that no other
// input's term falls into (between their first term and the next block's)
// as bytes, runs of them at once; a block others' terms fall into is decoded
// and written again with them, as blocks of equal size (at most
// kBlockTerms). Segments of layouts 1 and 2 keep full blocks, whose first
// ordinals follow from their place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/codec/block_table.h"
#include "engine/index/segment_format.h"
#include "engine/util/coding.h"

namespace engine::seg {

// The next run of `more` (TermInfo::more), as the lexicon checked it.
Run next_run(ByteReader& more);
// All runs of a term, the first one included.
void runs_of(const TermInfo& info, std::vector<Run>* out, const std::string* what);

class LexiconReader;

// Builds one field's lexicon; terms must come in ascending byte order.
class LexiconWriter {
 public:
  // `counted`: blocks of any size from 1 to kBlockTerms with the table of
  // their first ordinals (segment layout 3); else every block but the last
  // holds kBlockTerms terms.
  explicit LexiconWriter(bool counted = false) : counted_(counted) {}

  // A term as a lexicon entry describes it: one run, or (run_count > 1) its
  // first run and the entries of the others in `info.more`.
  void Add(std::string_view term, const TermInfo& info);
  // A term kept as runs: the first lies where the previous term's bytes end
  // (it may be empty), the others anywhere. One run is added as by Add.
  void Add_Runs(std::string_view term, std::uint32_t doc_freq, const std::vector<Run>& runs);

  // Counted blocks only. Terms added between Begin_Group and End_Group are
  // laid out in as few blocks as hold them, of sizes differing by at most
  // one: a block that a merge fills term by term splits in halves rather
  // than leaving a block of one term behind it.
  void Begin_Group();
  void End_Group();
  // Counted blocks only: copies blocks [from, to) of `lexicon` as bytes
  // (their offsets stay absolute in the postings, so they must still hold).
  // The next term starts a new block. Terms must still ascend across it.
  void Add_Blocks(const LexiconReader& lexicon, std::uint32_t from, std::uint32_t to);

  // Room for `bytes` of output, so that a large lexicon is not copied as
  // its buffer grows.
  void Reserve(std::size_t bytes) { out_.buffer().reserve(bytes); }
  std::uint32_t Size() const { return terms_ + static_cast<std::uint32_t>(pending_.size()); }
  std::string Finish();

 private:
  // A term held for the group: its bytes in pending_terms_, its entry (all
  // after the front-coded term) in pending_entries_.
  struct Pending {
    std::size_t term_at, term_len, entry_at, entry_len;
    std::uint64_t post_off, pos_off;
  };
  // Writes the entry after the term's front-coded bytes.
  static void put_entry(ByteWriter& out, const TermInfo& info);
  static void put_runs_entry(ByteWriter& out, std::uint32_t doc_freq, const std::vector<Run>& runs);
  // Doc freq, the 0 escape, run count and the first run: the start of every
  // entry of a term kept as runs.
  static void put_runs_head(ByteWriter& out, std::uint32_t doc_freq, std::uint64_t run_count, const Run& first);
  void hold(std::string_view term, std::uint64_t post_off, std::uint64_t pos_off, std::size_t entry_at);
  // Starts a block when the last is full or `fresh` (its bases the entry's
  // first run) and writes the term front-coded.
  void start_entry(std::string_view term, std::uint64_t post_off, std::uint64_t pos_off, bool fresh = false);
  void new_block(std::uint64_t post_off, std::uint64_t pos_off);

  const bool counted_;
  ByteWriter out_;
  std::string previous_;
  std::string block_offsets_, block_ords_;
  std::size_t in_block_ = 0;
  std::uint32_t blocks_ = 0, terms_ = 0;
  bool grouping_ = false, block_closed_ = false;
  std::vector<Pending> pending_;
  std::string pending_terms_;
  ByteWriter pending_entries_;
};

// Reads one field's lexicon in place.
class LexiconReader {
 public:
  LexiconReader() = default;
  // `counted`: the lexicon has the table of block first ordinals (segment
  // layout 3).
  LexiconReader(std::string_view bytes, const std::string* what, bool counted = false);

  std::uint32_t Size() const { return terms_; }
  std::uint32_t Blocks() const { return blocks_; }
  bool Counted() const { return counted_; }
  // The ordinal of block b's first term (Size() for b == Blocks()).
  std::uint32_t Block_First_Ordinal(std::uint32_t b) const;
  // The block holding ordinal `ord` (< Size()).
  std::uint32_t Block_Of(std::uint32_t ord) const;
  // The first term of block b, read without decoding the block.
  std::string_view First_Term(std::uint32_t b) const;
  // The last block whose first term is at or before `term`, or block 0.
  std::uint32_t Block_At_Or_Before(std::string_view term) const;

  class Iterator {
   public:
    bool Valid() const { return valid_; }
    // Valid until the next call to Next.
    const std::string& Term() const { return term_; }
    const TermInfo& Info() const { return info_; }
    // The term's place in the lexicon, counting from 0. A block holding
    // another number of terms than its place says is damage, and so is a
    // block whose first term does not follow the previous block's last.
    std::uint32_t Ordinal() const { return ord_; }
    void Next();

   private:
    friend class LexiconReader;
    void start_block(std::uint32_t block);
    const LexiconReader* lex_ = nullptr;
    ByteReader in_;
    std::uint32_t block_ = 0;
    std::size_t block_end_ = 0;
    bool valid_ = false;
    std::string term_;
    TermInfo info_;
    std::uint64_t post_next_ = 0, pos_next_ = 0;
    std::uint32_t ord_ = 0, next_ord_ = 0, block_limit_ = 0;
  };

  Iterator Begin() const;
  // Positioned on the first term of block b (invalid when b >= Blocks()).
  Iterator Block_Begin(std::uint32_t b) const;
  // Positioned on the first term at or after `target`.
  Iterator Seek(std::string_view target) const;
  // Positioned on the term with ordinal `ord` (invalid when ord >= Size()).
  Iterator At(std::uint32_t ord) const;
  bool Find(std::string_view term, TermInfo* info) const;
  // True when every block's place gives its first ordinal: counted blocks
  // always (checked on open), else kBlockTerms terms per block.
  bool Ordinals_Consistent() const {
    return counted_ || blocks_ == (std::uint64_t{terms_} + kBlockTerms - 1) / kBlockTerms;
  }
  // The bytes of blocks [from, to).
  std::string_view Block_Bytes(std::uint32_t from, std::uint32_t to) const;
  // Where block b starts among the blocks' bytes (where they end for
  // b == Blocks()).
  std::size_t Block_Offset(std::uint32_t b) const;

 private:
  std::string_view terms_region_;
  BlockTable table_;  // where each block starts in terms_region_
  std::string_view ords_;
  std::uint32_t blocks_ = 0, terms_ = 0;
  bool counted_ = false;
  const std::string* what_ = nullptr;
};

}  // namespace engine::seg
