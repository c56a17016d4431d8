// A phrase's compiler weighs it by the sum of its terms' idfs; its matcher
// intersects the terms' postings and, on each document holding them all,
// counts the positions where they follow one another.
#include "engine/search/phrase_query.h"

#include <algorithm>

#include "engine/search/intersection.h"
#include "engine/search/searcher.h"
#include "engine/search/similarity.h"

namespace engine {
namespace {

// Walks the documents holding every term, found by intersect over one cursor per term, and keeps
// those where the terms also stand at consecutive positions. Its state is the current document and
// that document's phrase frequency, which Score reads.
class PhraseMatcher final : public Matcher {
 public:
  PhraseMatcher(std::vector<DocCursor> cursors, TermScoring scoring)
      : cursors_(std::move(cursors)), scoring_(scoring), positions_(cursors_.size()) {}

  // Continues one past the current document, or at 0 before the first.
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    // A target at or below the current match acts as Next, as the Matcher contract asks.
    return find(std::max(target, after(doc_)));
  }
  // TermScoring scores the phrase frequency left by phrase_freq() at the current document.
  float Score() override { return scoring_.score(freq_, doc_); }

 private:
  std::uint32_t find(std::uint32_t target) {
    if (target >= kUnstarted) return doc_ = kNoMoreDocs;
    for (;;) {
      target = intersect(cursors_, target);
      if (target == kNoMoreDocs) return doc_ = kNoMoreDocs;
      if (phrase_freq() > 0) return doc_ = target;
      // The next target would be kUnstarted, so the walk ends here instead of asking the cursors
      // for it.
      if (target == kNoMoreDocs - 2) return doc_ = kNoMoreDocs;
      ++target;
    }
  }
  // How often the terms follow one another in the current document.
  std::uint32_t phrase_freq() {
    // Positions are refilled into the reused vectors at each candidate. The binary search below
    // relies on each list being in ascending order.
    for (std::size_t i = 0; i < cursors_.size(); ++i) cursors_[i].postings.Positions(positions_[i]);
    freq_ = 0;
    for (std::uint32_t p : positions_[0]) {
      bool all = true;
      for (std::size_t i = 1; i < positions_.size() && all; ++i)
        all = std::binary_search(positions_[i].begin(), positions_[i].end(), p + static_cast<std::uint32_t>(i));
      if (all) ++freq_;
    }
    return freq_;
  }

  std::vector<DocCursor> cursors_;
  TermScoring scoring_;
  std::vector<std::vector<std::uint32_t>> positions_;
  std::uint32_t doc_ = kUnstarted, freq_ = 0;
};

class PhraseCompiler final : public Compiler {
 public:
  PhraseCompiler(std::string field, std::vector<std::string> terms, float boost, const Searcher& s)
      : field_(std::move(field)), terms_(std::move(terms)) {
    float sum = 0.0f;
    // Idfs summed over the whole searcher, so rarer terms make the phrase weigh more.
    for (const std::string& t : terms_) sum += idf(s.Doc_Max(), s.Doc_Freq(field_, t));
    weight_.set(sum, boost);
  }
  float Sum_Of_Squared_Weights() const override { return weight_.squared(); }
  void Normalize(float norm) override { weight_.normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    const int num = seg.reader->Field_Num(field_);
    const seg::LexiconReader* lex = seg.reader->Lexicon(num);
    // No lexicon for the field, or no terms, means no match in this segment; so does any term
    // missing below.
    if (!lex || terms_.empty()) return nullptr;
    std::vector<DocCursor> cursors;
    for (const std::string& t : terms_) {
      seg::TermInfo info;
      if (!lex->Find(t, &info)) return nullptr;
      cursors.push_back(DocCursor{seg.reader->Postings(info)});
    }
    return std::make_unique<PhraseMatcher>(std::move(cursors), TermScoring{seg.reader->Norms(num), weight_.value});
  }
  // No more than its rarest term's documents.
  std::uint64_t Estimated_Matches(const SegmentView& seg) const override {
    const seg::LexiconReader* lex = seg.reader->Lexicon(seg.reader->Field_Num(field_));
    if (!lex || terms_.empty()) return 0;
    // Starts at the segment's document count, so the smallest doc_freq wins. Any missing term
    // gives 0.
    std::uint64_t least = seg.reader->Doc_Count();
    for (const std::string& t : terms_) {
      seg::TermInfo info;
      if (!lex->Find(t, &info)) return 0;
      least = std::min<std::uint64_t>(least, info.doc_freq);
    }
    return least;
  }

 private:
  std::string field_;
  std::vector<std::string> terms_;
  LeafWeight weight_;
};

}  // namespace

std::unique_ptr<Compiler> PhraseQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<PhraseCompiler>(field_, terms_, Boost(), s);
}

std::string PhraseQuery::To_String() const {
  // For example body:"new york".
  std::string s = field_ + ":\"";
  for (std::size_t i = 0; i < terms_.size(); ++i) s += (i ? " " : "") + terms_[i];
  return s + "\"";
}

// Records the phrase's terms under its field.
void PhraseQuery::Add_Word_Patterns(WordPatterns* patterns) const {
  (*patterns)[field_].push_back(WordPattern{terms_, {}});
}

}  // namespace engine
