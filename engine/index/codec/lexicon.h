// Lexicon (lexicon.dat): the writer and reader of the term-dictionary layout,
// and the k-way term merge a merge feeds the writer from.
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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/segment_format.h"
#include "engine/util/coding.h"

namespace engine::seg {

// The next run of `more` (TermInfo::more), as the lexicon checked it.
Run next_run(ByteReader& more);
// All runs of a term, the first one included.
void runs_of(const TermInfo& info, std::vector<Run>* out, const std::string* what);

// Builds one field's lexicon; terms must come in ascending byte order.
class LexiconBuilder {
 public:
  // A term as a lexicon entry describes it: one run, or (run_count > 1) its
  // first run and the entries of the others in `info.more`.
  void Add(std::string_view term, const TermInfo& info);
  // A term kept as runs: the first lies where the previous term's bytes end
  // (it may be empty), the others anywhere. One run is added as by Add.
  void Add_Runs(std::string_view term, std::uint32_t doc_freq, const std::vector<Run>& runs);
  std::string Finish();

 private:
  // Starts a block when the last is full (its bases the entry's first run)
  // and writes the term front-coded.
  void start_entry(std::string_view term, std::uint64_t post_off, std::uint64_t pos_off);
  ByteWriter out_;
  std::string previous_;
  std::string block_offsets_;
  std::size_t in_block_ = 0;
  std::uint32_t blocks_ = 0, terms_ = 0;
};

// Reads one field's lexicon in place.
class FieldLexicon {
 public:
  FieldLexicon() = default;
  FieldLexicon(std::string_view bytes, const std::string* what);

  std::uint32_t Size() const { return terms_; }

  class Iterator {
   public:
    bool Valid() const { return valid_; }
    // Valid until the next call to Next.
    const std::string& Term() const { return term_; }
    const TermInfo& Info() const { return info_; }
    // The term's place in the lexicon, counting from 0. A block that does
    // not hold kBlockTerms terms (the last one excepted) is damage.
    std::uint32_t Ordinal() const { return ord_; }
    void Next();

   private:
    friend class FieldLexicon;
    void start_block(std::uint32_t block);
    const FieldLexicon* lex_ = nullptr;
    ByteReader in_;
    std::uint32_t block_ = 0;
    std::size_t block_end_ = 0;
    bool valid_ = false;
    std::string term_;
    TermInfo info_;
    std::uint64_t post_next_ = 0, pos_next_ = 0;
    std::uint32_t ord_ = 0, next_ord_ = 0;
  };

  Iterator Begin() const;
  // Positioned on the first term at or after `target`.
  Iterator Seek(std::string_view target) const;
  // Positioned on the term with ordinal `ord` (invalid when ord >= Size()).
  Iterator At(std::uint32_t ord) const;
  bool Find(std::string_view term, TermInfo* info) const;
  // True when the block count is the one kBlockTerms terms per block give.
  bool Ordinals_Consistent() const {
    return blocks_ == (std::uint64_t{terms_} + kBlockTerms - 1) / kBlockTerms;
  }

 private:
  std::size_t block_offset(std::uint32_t b) const;
  std::string_view first_term(std::uint32_t b) const;

  std::string_view terms_region_;
  std::string_view offsets_;
  std::uint32_t blocks_ = 0, terms_ = 0;
  const std::string* what_ = nullptr;
};

// The terms of several lexicons in merged order: each distinct term once,
// with every input holding it in input order (so that documents ascend when
// the inputs' postings are appended in that order). The lexicons must stay
// alive while the merge is used.
class LexiconMerge {
 public:
  // Adds the next input's lexicon; `input` is the caller's number for it.
  void Add_Segment(std::size_t input, const FieldLexicon& lexicon);
  // Moves to the next merged term; false at the end.
  bool Next();
  // Valid until the next call to Next.
  const std::string& Term() const { return *term_; }
  struct Holder {
    std::size_t input;
    const TermInfo* info;
    std::uint32_t ordinal;  // the term's ordinal in that input's lexicon
  };
  // The inputs holding the current term, in input order.
  const std::vector<Holder>& Holders() const { return holders_; }

 private:
  struct Source {
    std::size_t input;
    FieldLexicon::Iterator it;
  };
  bool after(std::size_t a, std::size_t b) const;
  // Next() for at most two inputs (a merge of a batch into a big segment,
  // the common case): one comparison per term, no heap.
  bool next_of_two();

  std::vector<Source> sources_;
  // A heap of sources by (current term, source order): many inputs merge in
  // O(log k) per term.
  std::vector<std::size_t> heap_;
  std::vector<std::size_t> current_;  // sources of the current term, to advance
  std::vector<Holder> holders_;
  const std::string* term_ = nullptr;  // the first holder's, not copied
  bool started_ = false;
};

}  // namespace engine::seg
