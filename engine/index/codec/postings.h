// Postings (postings.dat) and positions (positions.dat): their writers and
// their one reader, the cursor over a term's documents. A term's positions
// are written as its documents are, so the two layouts share a unit.
//
// postings.dat, per term, documents ascending: varint (delta << 1 |
// freq == 1), then varint freq unless it is 1; the first delta is the
// document number itself.
// positions.dat, per term and document (full-text fields only): freq varints
// of position deltas, the first from 0.
// Where a term's bytes lie is the lexicon's to say (codec/lexicon.h).
//
// Runs (segment layouts 2 and 3): a term's postings may be a list of runs, each
// laid out as above (its first entry an absolute document number) with its
// positions in a span of their own. A merge whose first input has no
// deletions keeps that input's two bodies as they are, so its terms keep
// their bytes, and appends per term of the later inputs one run of their
// documents, re-based by rewriting the run's first entry only. Documents
// ascend strictly across a term's runs; a run lies inside the component and
// within one piece of it (a segment held in memory may be several pieces).
// A term is rewritten as one run before it would have more than
// seg::kMaxRuns, and trailing runs no larger than what follows them are
// folded into it as it grows, so a term has few runs; the bytes folded runs
// leave behind are counted in segmeta.json, and a merge rewrites the whole
// segment once they pass half of its bodies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/codec/deletions.h"
#include "engine/index/segment_format.h"
#include "engine/store/pieces.h"
#include "engine/util/coding.h"

namespace engine::seg {

// The bodies of a segment's postings.dat and positions.dat, which the runs
// of its terms point into.
struct PostingsFiles {
  PieceList postings, positions;
};

// Walks one term's postings in document order, with positions on request.
// Whatever the bytes say, the documents it yields ascend strictly and stay
// below the segment's document count, and a frequency is at least 1 (and no
// more than the position bytes left, when positions are read): damage is
// reported as CorruptionError, never used to index past per-document data
// (norms, sort ordinals, deletion bits).
class PostingsReader {
 public:
  PostingsReader() = default;
  PostingsReader(std::string_view postings, std::string_view positions, std::uint32_t doc_freq,
                 std::uint32_t doc_count, const std::string* what)
      : post_(postings, what), pos_(positions, what), what_(what), left_(doc_freq), doc_count_(doc_count),
        has_positions_(!positions.empty()) {}
  // The term's further runs after the one given above: `count` entries of
  // the lexicon's run list `more`, pointing into `files` (which must
  // outlive the cursor). Positions are read when `with_positions`.
  void Add_Runs(const PostingsFiles* files, std::string_view more, std::uint32_t count, bool with_positions) {
    files_ = files;
    runs_ = ByteReader(more, what_);
    runs_left_ = count;
    want_positions_ = with_positions;
  }
  // Advances to the next document; false at the end. Inlined into the
  // matchers' loops, where it is the hot path of every search.
  [[gnu::always_inline]] bool Next() {
    if (left_ == 0) [[unlikely]] {
      if (runs_left_ == 0 || !next_run()) return false;
    }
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
  // Stops at the end of a run: 0 only at the end of the term.
  std::uint32_t Next_Docs(std::uint32_t* docs, std::uint32_t* freqs, std::uint32_t max) {
    if (left_ == 0 && (runs_left_ == 0 || !next_run())) return 0;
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
  // Moves to the next run (out of line: once per run); false when none is left.
  bool next_run();
  ByteReader post_, pos_, runs_;
  const PostingsFiles* files_ = nullptr;
  const std::string* what_ = nullptr;
  std::uint32_t runs_left_ = 0;
  std::uint32_t left_ = 0, doc_ = 0, freq_ = 0, pending_positions_ = 0;
  std::uint64_t doc_count_ = 0, next_min_ = 0;
  // Positions are read where the span has some (fields without positions
  // have none), and in later runs only when asked for.
  bool has_positions_ = false, want_positions_ = false;
};

// One merge input's postings of a term, as its reader checked them: the
// bytes the term's lexicon entry spans and the input's document count.
struct SegmentPostings {
  std::string_view postings, positions;
  std::uint32_t doc_count = 0;
  const std::string* what = nullptr;
};

// Writes the postings and positions of one segment, term after term (all
// fields into the same two files): new documents through Add_Doc, a merge
// input's postings of the term through Add_Segment_Term.
class PostingsWriter {
 public:
  // Room for this many bytes in all, so that the buffers never grow by copying.
  void Reserve(std::size_t postings, std::size_t positions);
  // Starts a term; `with_positions` for full-text fields.
  void Start_Term(bool with_positions);
  // The next document of the term (ascending), with its `freq` positions
  // (ascending; ignored without positions).
  void Add_Doc(std::uint32_t doc, std::uint32_t freq, const std::uint32_t* positions) {
    append_varint(postings_, (std::uint64_t{doc - last_doc_} << 1) | (freq == 1 ? 1 : 0));
    if (freq != 1) append_varint(postings_, freq);
    last_doc_ = doc;
    ++doc_freq_;
    if (!with_positions_) return;
    std::uint32_t previous = 0;
    for (std::uint32_t p = 0; p < freq; ++p) {
      append_varint(positions_, positions[p] - previous);
      previous = positions[p];
    }
  }
  // A merge input's postings of the term, documents mapped through `map`
  // (they follow those added so far). Without deletions they are copied
  // with only the first document re-based; else every kept document is
  // written again. `need_last`: another input follows with the same term,
  // so the last document must be known (found by walking the list).
  // Document numbers read are checked as a cursor checks them; damage throws
  // CorruptionError.
  void Add_Segment_Term(const SegmentPostings& in, const seg::TermInfo& info, const DocMap& map, bool need_last);
  // The documents `cursor` yields, mapped through `map` (deleted ones
  // dropped), each written again: for inputs with deletions or with runs,
  // and for runs a merge folds together.
  void Add_Cursor(PostingsReader& cursor, const DocMap& map);
  // Where the bytes written here will start in the finished components:
  // a merge that keeps its first input's bodies appends after them.
  void Set_Base(std::uint64_t postings, std::uint64_t positions) {
    post_base_ = postings;
    pos_base_ = positions;
  }
  // Ends the term: false when it has no document (every one was deleted;
  // its bytes are taken back), else fills `info` (doc freq and spans).
  bool Finish_Term(seg::TermInfo* info);
  std::string& Postings() { return postings_; }
  std::string& Positions() { return positions_; }

 private:
  std::string postings_, positions_;
  std::uint64_t post_start_ = 0, pos_start_ = 0, post_base_ = 0, pos_base_ = 0;
  std::uint32_t doc_freq_ = 0, last_doc_ = 0;
  bool with_positions_ = false;
};

}  // namespace engine::seg
