/*
 * Turns the document bitset a subclass finds per segment into each form a search asks of a
 * DocSetCompiler: a matcher walking the set, an exact match count, and a match set with constant
 * bounds and scorer. found_in keeps Find_Docs to one call per segment reader, so all three share
 * one bitset. docs_holding unites the postings of a list of terms into such a bitset.
 */
#include "engine/search/doc_set_compiler.h"

#include <algorithm>

#include "engine/index/codec/postings.h"
#include "engine/index/seg_reader.h"
#include "engine/search/intersection.h"
#include "engine/search/match_set.h"

namespace engine {
namespace {

// Walks a document bitset, every match scoring alike.
class BitsMatcher final : public Matcher {
 public:
  BitsMatcher(std::shared_ptr<const DocSet> bits, float score) : bits_(std::move(bits)), score_(score) {}
  // after(doc_) turns kUnstarted into 0, so the first call looks from document 0.
  std::uint32_t Next() override { return doc_ = bits_->First_From(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    // Taking the larger of target and the next document keeps the walk from moving back:
    // Advance(5) while standing on 9 looks from 10.
    return doc_ = bits_->First_From(std::max(target, after(doc_)));
  }
  float Score() override { return score_; }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    // Batches keep their own position in next_, which Take moves along, apart from doc_.
    const std::uint32_t n = bits_->Take(&next_, docs, max);
    // scores may be null when only documents are wanted.
    if (scores) std::fill(scores, scores + n, score_);
    return n;
  }

 private:
  std::shared_ptr<const DocSet> bits_;
  float score_;
  std::uint32_t doc_ = kUnstarted;
  std::uint32_t next_ = 0;  // where the next batch starts
};

}  // namespace

const DocSetCompiler::Found& DocSetCompiler::found_in(const SegmentView& seg) const {
  // A linear search: the memo grows by one entry per distinct segment reader asked about.
  for (const Found& f : memo_)
    if (f.reader == seg.reader.get()) return f;
  std::shared_ptr<const DocSet> docs = Find_Docs(seg);
  // A null set counts as 0, so Estimated_Matches needs no null check.
  const std::uint32_t count = docs ? docs->Count() : 0;
  memo_.push_back(Found{seg.reader.get(), std::move(docs), count});
  // The reference points into memo_ and stays valid only until the next push_back.
  return memo_.back();
}

std::unique_ptr<Matcher> DocSetCompiler::Make_Matcher(const SegmentView& seg) const {
  const Found& found = found_in(seg);
  if (!found.docs) return nullptr;
  return std::make_unique<BitsMatcher>(found.docs, score_);
}

std::uint64_t DocSetCompiler::Estimated_Matches(const SegmentView& seg) const { return found_in(seg).count; }

MatchSet DocSetCompiler::Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const {
  MatchSet set(seg.reader->Doc_Count());
  const Found& found = found_in(seg);
  if (found.docs) {
    set.docs = *found.docs;
    set.has_matcher = true;
  }
  // Bounds and scorer both use score_, so Normalize must run first; before it they are 0.
  if (needs.bounds) set.Constant_Bounds(score_);
  if (needs.scorer) set.scorer = std::make_unique<ConstantScorer>(score_);
  return set;
}

DocSet docs_holding(const SegReader& reader, const std::vector<seg::TermInfo>& terms) {
  DocSet set(reader.Doc_Count());
  constexpr std::uint32_t kChunk = 128;
  std::uint32_t docs[kChunk], freqs[kChunk];
  for (const seg::TermInfo& info : terms) {
    seg::PostingsReader cursor = reader.Postings(info, false);
    while (const std::uint32_t n = cursor.Next_Docs(docs, freqs, kChunk))
      for (std::uint32_t i = 0; i < n; ++i) set.Set(docs[i]);
  }
  return set;
}

}  // namespace engine
