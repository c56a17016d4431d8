// A term's compiler weighs it by its idf across the searcher; its matcher
// walks the term's postings in one segment, in batches without positions,
// or for a common term its kept documents (term_docs.h).
#include "engine/search/term_query.h"

#include <algorithm>

#include "engine/search/intersection.h"
#include "engine/search/searcher.h"
#include "engine/search/similarity.h"
#include "engine/search/term_docs.h"

namespace engine {
namespace {

class TermMatcher final : public Matcher {
 public:
  TermMatcher(seg::PostingsReader cursor, TermScoring scoring) : cursor_(std::move(cursor)), scoring_(scoring) {}
  std::uint32_t Next() override { return cursor_.Next() ? cursor_.Doc() : kNoMoreDocs; }
  float Score() override { return scoring_.score(cursor_.Freq(), cursor_.Doc()); }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    constexpr std::uint32_t kChunk = 128;
    std::uint32_t freqs[kChunk];
    std::uint32_t n = 0;
    while (n < max) {
      const std::uint32_t got = cursor_.Next_Docs(docs + n, freqs, std::min(max - n, kChunk));
      if (got == 0) break;
      if (scores)
        for (std::uint32_t i = 0; i < got; ++i) scores[n + i] = scoring_.score(freqs[i], docs[n + i]);
      n += got;
    }
    return n;
  }

 private:
  seg::PostingsReader cursor_;
  TermScoring scoring_;
};

// A kept common term's matcher: its documents from the kept set, its
// frequencies looked up, so that moving to a far document (a conjunction
// with a rarer word) costs a scan of bits, not of postings. Scores as
// TermMatcher does.
class KeptTermMatcher final : public Matcher {
 public:
  KeptTermMatcher(std::shared_ptr<const TermDocs> kept, TermScoring scoring)
      : kept_(std::move(kept)), scoring_(scoring) {}
  std::uint32_t Next() override { return doc_ = kept_->docs.First_From(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return doc_ = kept_->docs.First_From(std::max(target, after(doc_)));
  }
  float Score() override { return scoring_.score(kept_->Freq(doc_), doc_); }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    const std::uint32_t n = kept_->docs.Take(&next_, docs, max);
    if (scores)
      for (std::uint32_t i = 0; i < n; ++i) scores[i] = scoring_.score(kept_->Freq(docs[i]), docs[i]);
    return n;
  }

 private:
  std::shared_ptr<const TermDocs> kept_;
  TermScoring scoring_;
  std::uint32_t doc_ = kUnstarted;
  std::uint32_t next_ = 0;  // where the next batch starts
};

// Scores documents of a term from the frequencies read, as TermMatcher does.
class TermScorer final : public DocScorer {
 public:
  TermScorer(std::shared_ptr<const TermDocs> docs, TermScoring scoring) : docs_(std::move(docs)), scoring_(scoring) {}
  float Score(std::uint32_t doc) override { return scoring_.score(docs_->Freq(doc), doc); }

 private:
  std::shared_ptr<const TermDocs> docs_;
  TermScoring scoring_;
};

class TermCompiler final : public Compiler {
 public:
  TermCompiler(const TermQuery& q, const Searcher& s) : field_(q.Field()), term_(q.Term()) {
    weight_.set(idf(s.Doc_Max(), s.Doc_Freq(field_, term_)), q.Boost());
  }
  float Sum_Of_Squared_Weights() const override { return weight_.squared(); }
  void Normalize(float norm) override { weight_.normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    const int num = seg.reader->Field_Num(field_);
    const seg::LexiconReader* lex = seg.reader->Lexicon(num);
    seg::TermInfo info;
    if (!lex || !lex->Find(term_, &info)) return nullptr;
    // A common term is read into the kept form once, and walked there.
    const TermScoring scoring{seg.reader->Norms(num), weight_.value};
    if (is_common_term(info.doc_freq, seg.reader->Doc_Count()))
      return std::make_unique<KeptTermMatcher>(kept_term_docs(seg, num, term_, info, true), scoring);
    return std::make_unique<TermMatcher>(seg.reader->Postings(info, false), scoring);
  }
  std::uint64_t Estimated_Matches(const SegmentView& seg) const override {
    const seg::LexiconReader* lex = seg.reader->Lexicon(seg.reader->Field_Num(field_));
    seg::TermInfo info;
    return lex && lex->Find(term_, &info) ? info.doc_freq : 0;
  }
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    const int num = seg.reader->Field_Num(field_);
    const seg::LexiconReader* lex = seg.reader->Lexicon(num);
    seg::TermInfo info;
    MatchSet set(seg.reader->Doc_Count());
    if (!lex || !lex->Find(term_, &info)) {
      if (needs.bounds) set.bounds.assign(bound_blocks(set.Doc_Count()), kNoMatch);
      return set;
    }
    set.has_matcher = true;
    std::shared_ptr<const TermDocs> docs = kept_term_docs(seg, num, term_, info, needs.scorer);
    set.docs = docs->docs;
    if (needs.bounds) {
      const float w = weight_.value;
      set.bounds.resize(docs->tops.size());
      for (std::size_t k = 0; k < docs->tops.size(); ++k) {
        if (docs->tops[k] == kNoMatch) {
          set.bounds[k] = kNoMatch;
          continue;
        }
        // The lifted product, or the largest factors multiplied as the
        // scorer multiplies them when that is lower (exact when one
        // document holds both).
        const float lifted = leaf_bound(docs->tops[k], w);
        const float apart = term_score(docs->top_tfs[k], w, docs->top_norms[k]);
        set.bounds[k] = apart >= 0.0f && apart < lifted ? apart : lifted;
      }
    }
    if (needs.scorer)
      set.scorer = std::make_unique<TermScorer>(std::move(docs), TermScoring{seg.reader->Norms(num), weight_.value});
    return set;
  }

 private:
  std::string field_, term_;
  LeafWeight weight_;
};

}  // namespace

std::unique_ptr<Compiler> TermQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<TermCompiler>(*this, s);
}

std::string TermQuery::To_String() const { return field_ + ":" + term_; }

void TermQuery::Add_Word_Patterns(WordPatterns* patterns) const {
  (*patterns)[field_].push_back(WordPattern{{term_}, {}});
}

}  // namespace engine
