// A term's compiler weighs it by its idf across the searcher; its matcher
// walks the term's postings in one segment, in batches without positions.
#include "engine/search/term_query.h"

#include <algorithm>

#include "engine/search/searcher.h"
#include "engine/search/similarity.h"

namespace engine {
namespace {

class TermMatcher final : public Matcher {
 public:
  TermMatcher(seg::PostingsReader cursor, const std::uint8_t* norms, float weight)
      : cursor_(std::move(cursor)), norms_(norms), weight_(weight) {}
  std::uint32_t Next() override { return cursor_.Next() ? cursor_.Doc() : kNoMoreDocs; }
  float Score() override { return tf(cursor_.Freq()) * weight_ * norm_of(norms_, cursor_.Doc()); }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    constexpr std::uint32_t kChunk = 128;
    std::uint32_t freqs[kChunk];
    std::uint32_t n = 0;
    while (n < max) {
      const std::uint32_t got = cursor_.Next_Docs(docs + n, freqs, std::min(max - n, kChunk));
      if (got == 0) break;
      for (std::uint32_t i = 0; i < got; ++i) scores[n + i] = tf(freqs[i]) * weight_ * norm_of(norms_, docs[n + i]);
      n += got;
    }
    return n;
  }

 private:
  seg::PostingsReader cursor_;
  const std::uint8_t* norms_;
  float weight_;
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
    return std::make_unique<TermMatcher>(seg.reader->Postings(info, false), seg.reader->Norms(num), weight_.value);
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

}  // namespace engine
