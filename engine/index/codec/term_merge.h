// The term merge: one field's terms of several segments, in merged order,
// written into one lexicon (codec/lexicon.h) with their postings and
// positions (codec/postings.h). The merger (merger.h) runs one per indexed
// field.
//
// A term's postings are added input by input, copied where the input has no
// deletions and one run (only the first document number rewritten). When the
// merge keeps its first input's postings and positions (RunsPlan), a term
// keeps its runs there (the first run in place, so one-run terms keep their
// entries), and the later inputs' documents become one new run. Trailing runs
// are folded into it (written again) when they are small (kSmallRun), at most
// a third of what follows them, or beyond seg::kMaxRuns: a term that grows
// batch by batch has its postings rewritten a few times in all, not at every
// batch, and few runs. Keeping the bodies keeps the first input's lexicon
// offsets too: its blocks that no other input's term falls into are copied as
// bytes, and only the blocks the others touch are decoded and written again
// (counted blocks, segment layout 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/codec/deletions.h"
#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/postings.h"

namespace engine {
class SegReader;
}

namespace engine::seg {

// How a merge lays out postings and positions: written anew, or keeping
// the first input's bodies and appending runs (codec/postings.h).
struct RunsPlan {
  bool keep_first = false;
  // Bytes of the kept bodies no run holds any more (folded runs add theirs).
  std::uint64_t postings_garbage = 0, positions_garbage = 0;
};

class TermMerge {
 public:
  // The terms of several lexicons in merged order: each distinct term once,
  // with every input holding it in input order (so that documents ascend
  // when the inputs' postings are appended in that order). The lexicons must
  // stay alive while the walk is used.
  class Terms {
   public:
    // Adds the next input's lexicon; `input` is the caller's number for it.
    void Add_Segment(std::size_t input, const LexiconReader& lexicon);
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
      LexiconReader::Iterator it;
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

  // The inputs in merge order with where their live documents land; every
  // field's postings go to `postings`, laid out as `plan` says (its garbage
  // counts grow by the runs folded). All must outlive the merge.
  TermMerge(const std::vector<const SegReader*>& inputs, const std::vector<DocMap>& maps,
            PostingsWriter& postings, RunsPlan& plan);

  // Merges the terms of the field named `name` in every input; their
  // postings go to the postings writer, the lexicon to `*lexicon` (left
  // alone when no term is written). Returns the number of terms written:
  // none when every document holding a term was deleted. `new_ords`, when
  // given, receives per input the new ordinal of each of its terms
  // (seg::kNoOrd for a term dropped because its documents were all deleted,
  // and for inputs not read).
  std::size_t Merge_Field(const std::string& name, bool with_positions,
                          std::vector<std::vector<std::uint32_t>>* new_ords, std::string* lexicon);

 private:
  // Adds one merged term held by `holders` (in input order).
  void add_term(std::string_view term, const std::vector<Terms::Holder>& holders);
  // Copies the kept input's blocks no other term falls into and merges the
  // others' terms into the rest.
  void merge_into_blocks(const LexiconReader& big, Terms& others);

  const std::vector<const SegReader*>& inputs_;
  const std::vector<DocMap>& maps_;
  PostingsWriter& postings_;
  RunsPlan& plan_;
  // The field being merged.
  bool with_positions_ = false;
  std::vector<std::vector<std::uint32_t>>* new_ords_ = nullptr;
  LexiconWriter* builder_ = nullptr;
  std::size_t written_ = 0;
  // Where the next kept first run starts: a term only the later inputs
  // hold gets an empty first run there.
  std::uint64_t stream_post_ = 0, stream_pos_ = 0;
  std::vector<Run> kept_, runs_;
};

}  // namespace engine::seg
