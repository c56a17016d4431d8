#include "engine/index/codec/term_merge.h"

#include <algorithm>

#include "engine/index/seg_reader.h"
#include "engine/util/error.h"

namespace engine::seg {
namespace {

// Runs of fewer postings bytes are always folded into the run that follows
// them: copying them costs about what their lexicon entries would.
constexpr std::uint64_t kSmallRun = 64;

}  // namespace

void TermMerge::Terms::Add_Segment(std::size_t input, const LexiconReader& lexicon) {
  if (started_) throw Error("term merge: input added after the merge began");
  sources_.push_back(Source{input, lexicon.Begin()});
}

bool TermMerge::Terms::after(std::size_t a, std::size_t b) const {
  const int c = sources_[a].it.Term().compare(sources_[b].it.Term());
  return c != 0 ? c > 0 : a > b;
}

bool TermMerge::Terms::next_of_two() {
  for (std::size_t i : current_) sources_[i].it.Next();
  current_.clear();
  holders_.clear();
  const bool v0 = sources_.size() > 0 && sources_[0].it.Valid();
  const bool v1 = sources_.size() > 1 && sources_[1].it.Valid();
  if (!v0 && !v1) return false;
  int c = v0 && v1 ? sources_[0].it.Term().compare(sources_[1].it.Term()) : (v0 ? -1 : 1);
  if (c <= 0) current_.push_back(0);
  if (c >= 0) current_.push_back(1);
  for (std::size_t i : current_)
    holders_.push_back(Holder{sources_[i].input, &sources_[i].it.Info(), sources_[i].it.Ordinal()});
  term_ = &sources_[current_[0]].it.Term();
  return true;
}

bool TermMerge::Terms::Next() {
  if (sources_.size() <= 2) {
    started_ = true;
    return next_of_two();
  }
  auto after = [this](std::size_t a, std::size_t b) { return this->after(a, b); };
  if (!started_) {
    started_ = true;
    for (std::size_t i = 0; i < sources_.size(); ++i)
      if (sources_[i].it.Valid()) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), after);
  }
  for (std::size_t i : current_) {
    sources_[i].it.Next();
    if (sources_[i].it.Valid()) {
      heap_.push_back(i);
      std::push_heap(heap_.begin(), heap_.end(), after);
    }
  }
  current_.clear();
  holders_.clear();
  if (heap_.empty()) return false;
  // The first source popped is not advanced before the next call, so its
  // term stands for the current one.
  term_ = &sources_[heap_.front()].it.Term();
  while (!heap_.empty() && sources_[heap_.front()].it.Term() == *term_) {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    const std::size_t i = heap_.back();
    heap_.pop_back();
    current_.push_back(i);
    holders_.push_back(Holder{sources_[i].input, &sources_[i].it.Info(), sources_[i].it.Ordinal()});
  }
  return true;
}

TermMerge::TermMerge(const std::vector<const SegReader*>& inputs, const std::vector<DocMap>& maps,
                     PostingsWriter& postings, RunsPlan& plan)
    : inputs_(inputs), maps_(maps), postings_(postings), plan_(plan) {}

std::size_t TermMerge::Merge_Field(const std::string& name, bool with_positions,
                                   std::vector<std::vector<std::uint32_t>>* new_ords, std::string* lexicon) {
  with_positions_ = with_positions;
  new_ords_ = new_ords;
  written_ = 0;
  if (new_ords) new_ords->assign(inputs_.size(), {});
  // Keeping the first input's bodies keeps its lexicon's offsets too: its
  // blocks that no other input's term falls into are copied as bytes, and
  // only the blocks the others touch are decoded and written again
  // (counted blocks, segment layout 3).
  const bool copy_blocks = plan_.keep_first;
  Terms all, others;
  const LexiconReader* big = nullptr;
  bool any = false;
  // The output is about the inputs' lexicons together (entries may grow by
  // a run each).
  std::size_t expect = 64;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const LexiconReader* lex = inputs_[i]->Lexicon(inputs_[i]->Field_Num(name));
    if (lex && maps_[i].live > 0) {
      if (!copy_blocks) all.Add_Segment(i, *lex);
      else if (i == 0) big = lex;
      else others.Add_Segment(i, *lex);
      any = true;
      if (new_ords) (*new_ords)[i].assign(lex->Size(), kNoOrd);
      if (lex->Blocks() > 0)
        expect += lex->Block_Bytes(0, lex->Blocks()).size() + 8 * std::size_t{lex->Blocks()} +
                  8 * std::size_t{lex->Size()};
    }
  }
  if (!any) return 0;
  stream_post_ = stream_pos_ = 0;
  if (big && big->Size() > 0) {
    const LexiconReader::Iterator it = big->Begin();
    stream_post_ = it.Info().post_off;
    stream_pos_ = it.Info().pos_off;
  }
  LexiconWriter builder(copy_blocks);
  builder.Reserve(expect);
  builder_ = &builder;
  if (!copy_blocks) {
    while (all.Next()) add_term(all.Term(), all.Holders());
  } else {
    if (big) merge_into_blocks(*big, others);
    else
      while (others.Next()) add_term(others.Term(), others.Holders());
  }
  builder_ = nullptr;
  if (written_ > 0) *lexicon = builder.Finish();
  return written_;
}

void TermMerge::merge_into_blocks(const LexiconReader& big, Terms& others) {
  bool more = others.Next();
  const std::uint32_t blocks = big.Blocks();
  std::vector<Terms::Holder> holders;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    // The block the others' next term falls into (block 0 for a term
    // before the first): a binary search on the blocks' first terms. The
    // blocks before it are copied as one range.
    const std::uint32_t touched = more ? std::max(b, big.Block_At_Or_Before(others.Term())) : blocks;
    if (touched > b) {
      const std::uint32_t from_ord = big.Block_First_Ordinal(b), to_ord = big.Block_First_Ordinal(touched);
      builder_->Add_Blocks(big, b, touched);
      if (new_ords_)
        for (std::uint32_t o = from_ord; o < to_ord; ++o)
          (*new_ords_)[0][o] = static_cast<std::uint32_t>(written_ + (o - from_ord));
      written_ += to_ord - from_ord;
      b = touched;
      if (b == blocks) break;
    }
    // The touched block, merged with the others' terms before the next
    // block's first term, written as one group of blocks.
    const std::uint32_t end_ord = big.Block_First_Ordinal(b + 1);
    const bool last = b + 1 == blocks;
    const std::string_view limit = last ? std::string_view() : big.First_Term(b + 1);
    LexiconReader::Iterator it = big.Block_Begin(b);
    stream_post_ = it.Info().post_off;
    stream_pos_ = it.Info().pos_off;
    builder_->Begin_Group();
    for (;;) {
      const bool big_has = it.Valid() && it.Ordinal() < end_ord;
      const bool other_has = more && (last || std::string_view(others.Term()) < limit);
      if (!big_has && !other_has) break;
      const int c = big_has && other_has ? it.Term().compare(others.Term()) : (big_has ? -1 : 1);
      holders.clear();
      if (c <= 0) holders.push_back(Terms::Holder{0, &it.Info(), it.Ordinal()});
      if (c >= 0) holders.insert(holders.end(), others.Holders().begin(), others.Holders().end());
      add_term(c <= 0 ? std::string_view(it.Term()) : std::string_view(others.Term()), holders);
      if (c <= 0) it.Next();
      if (c >= 0) more = others.Next();
    }
    builder_->End_Group();
  }
  for (; more; more = others.Next()) add_term(others.Term(), others.Holders());
}

void TermMerge::add_term(std::string_view term, const std::vector<Terms::Holder>& holders) {
  const SegReader& first = *inputs_[0];
  const bool first_holds = plan_.keep_first && holders[0].input == 0;
  if (first_holds && holders.size() == 1 && holders[0].info->doc_freq > 0) {
    // A term only the kept input holds keeps its entry as it is.
    const TermInfo& info = *holders[0].info;
    stream_post_ = info.post_off + info.post_len;
    stream_pos_ = info.pos_off + info.pos_len;
    builder_->Add(term, info);
    if (new_ords_) (*new_ords_)[0][holders[0].ordinal] = static_cast<std::uint32_t>(written_);
    ++written_;
    return;
  }
  std::size_t from = 0, keep = 0;
  if (first_holds) {
    runs_of(*holders[0].info, &kept_, &first.What());
    from = 1;
    keep = kept_.size();
    std::uint64_t incoming = 0;
    for (std::size_t k = from; k < holders.size(); ++k) incoming += holders[k].info->doc_freq;
    if (incoming > 0) {
      std::uint64_t folded = incoming;
      while (keep > 1 && (kept_[keep - 1].post_len < kSmallRun || std::uint64_t{kept_[keep - 1].doc_freq} * 3 <= folded ||
                            keep + 1 > kMaxRuns))
        folded += kept_[--keep].doc_freq;
    }
  }
  postings_.Start_Term(with_positions_);
  for (std::size_t r = keep; first_holds && r < kept_.size(); ++r) {
    // Copied with the run's first entry re-based; walked to learn its last
    // document, which the next run's first entry is based on.
    const Run& run = kept_[r];
    const TermInfo span(run.doc_freq, run.post_off, run.post_len, run.pos_off, run.pos_len);
    const SegmentPostings in{first.Postings_Bytes(span), first.Positions_Bytes(span), first.Doc_Count(),
                             &first.What()};
    postings_.Add_Segment_Term(in, span, maps_[0], true);
    plan_.postings_garbage += kept_[r].post_len;
    plan_.positions_garbage += kept_[r].pos_len;
  }
  for (std::size_t k = from; k < holders.size(); ++k) {
    const SegReader& r = *inputs_[holders[k].input];
    const TermInfo& info = *holders[k].info;
    const DocMap& map = maps_[holders[k].input];
    if (map.has_deletions || info.run_count > 1) {
      PostingsReader cursor = r.Postings(info, with_positions_);
      postings_.Add_Cursor(cursor, map);
      continue;
    }
    // Spans are checked against the input's components here.
    SegmentPostings in{r.Postings_Bytes(info), std::string_view(), r.Doc_Count(), &r.What()};
    in.positions = r.Positions_Bytes(info);
    postings_.Add_Segment_Term(in, info, map, k + 1 < holders.size());
  }
  TermInfo info;
  const bool added = postings_.Finish_Term(&info);
  if (plan_.keep_first) {
    runs_.clear();
    if (first_holds) {
      runs_.assign(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(keep));
      stream_post_ = kept_[0].post_off + kept_[0].post_len;
      stream_pos_ = kept_[0].pos_off + kept_[0].pos_len;
    } else {
      runs_.push_back(Run{stream_post_, 0, stream_pos_, 0, 0});
    }
    if (added) runs_.push_back(Run{info.post_off, info.post_len, info.pos_off, info.pos_len, info.doc_freq});
    std::uint64_t total = 0;
    for (const Run& run : runs_) total += run.doc_freq;
    if (total == 0) return;  // every document with the term was deleted
    if (total > 0xffffffffu) throw CorruptionError("bad document frequency in " + first.What());
    builder_->Add_Runs(term, static_cast<std::uint32_t>(total), runs_);
  } else {
    if (!added) return;  // every document with the term was deleted
    builder_->Add(term, info);
  }
  if (new_ords_)
    for (const Terms::Holder& h : holders)
      (*new_ords_)[h.input][h.ordinal] = static_cast<std::uint32_t>(written_);
  ++written_;
}

}  // namespace engine::seg
