// A prefix's compiler folds the prefix with the field's analyser and weighs
// a constant; per segment it gathers the terms reached (lexicon scan plus
// word list) and unions their postings into a document bitset, walked by the
// matcher. A prefix with words before it checks their positions as a phrase.
#include "engine/search/prefix_query.h"

#include <algorithm>
#include <bit>

#include "engine/search/intersection.h"
#include "engine/search/searcher.h"
#include "engine/search/similarity.h"

namespace engine {

std::vector<seg::TermInfo> prefix_terms(const seg::FieldLexicon& lexicon, const seg::FieldWords* words,
                                        std::string_view prefix) {
  std::vector<std::pair<std::uint32_t, seg::TermInfo>> found;
  for (auto it = lexicon.Seek(prefix); it.Valid() && std::string_view(it.Term()).starts_with(prefix); it.Next()) {
    if (words && words->Stem_Only(it.Ordinal())) continue;  // reached through its words, if at all
    found.emplace_back(it.Ordinal(), it.Info());
  }
  if (words) {
    std::vector<std::uint32_t> extra;
    for (auto w = words->Seek(prefix); w.Valid() && std::string_view(w.Word()).starts_with(prefix); w.Next())
      extra.push_back(w.Term_Ord());
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    const std::size_t scanned = found.size();
    auto in_scan = [&](std::uint32_t ord) {
      return std::binary_search(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(scanned),
                                std::pair<std::uint32_t, seg::TermInfo>{ord, {}},
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    // Ordinals ascending: one lexicon walk, jumping to a new block only
    // when the next ordinal lies beyond the current one.
    seg::FieldLexicon::Iterator it;
    bool placed = false;
    for (std::uint32_t ord : extra) {
      if (in_scan(ord)) continue;
      if (!placed || ord / seg::kBlockTerms != it.Ordinal() / seg::kBlockTerms) {
        it = lexicon.At(ord);
        placed = true;
      }
      while (it.Valid() && it.Ordinal() < ord) it.Next();
      if (!it.Valid() || it.Ordinal() != ord) throw CorruptionError("word list ordinal beyond the lexicon");
      found.emplace_back(ord, it.Info());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<seg::TermInfo> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(f.second);
  return out;
}

namespace {

// The documents holding any of the terms, one bit each.
class DocBits {
 public:
  DocBits(const SegReader& reader, const std::vector<seg::TermInfo>& terms)
      : words_((std::size_t{reader.Doc_Count()} + 63) / 64, 0), count_(reader.Doc_Count()) {
    constexpr std::uint32_t kChunk = 128;
    std::uint32_t docs[kChunk], freqs[kChunk];
    for (const seg::TermInfo& info : terms) {
      PostingsCursor cursor = reader.Postings(info, false);
      while (const std::uint32_t n = cursor.Next_Docs(docs, freqs, kChunk))
        for (std::uint32_t i = 0; i < n; ++i) words_[docs[i] >> 6] |= std::uint64_t{1} << (docs[i] & 63);
    }
  }
  // The first document at or above `target` in the set, or kNoMoreDocs.
  std::uint32_t First_From(std::uint32_t target) const {
    if (target >= count_) return kNoMoreDocs;
    std::size_t w = target >> 6;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (target & 63));
    while (bits == 0) {
      if (++w == words_.size()) return kNoMoreDocs;
      bits = words_[w];
    }
    return static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }

 private:
  std::vector<std::uint64_t> words_;
  std::uint32_t count_;
};

// One word reached: its postings, every match scoring the same.
class ConstantPostingsMatcher final : public Matcher {
 public:
  ConstantPostingsMatcher(PostingsCursor cursor, float score) : cursor_(std::move(cursor)), score_(score) {}
  std::uint32_t Next() override { return cursor_.Next() ? cursor_.Doc() : kNoMoreDocs; }
  float Score() override { return score_; }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    constexpr std::uint32_t kChunk = 128;
    std::uint32_t freqs[kChunk];
    std::uint32_t n = 0;
    while (n < max) {
      const std::uint32_t got = cursor_.Next_Docs(docs + n, freqs, std::min(max - n, kChunk));
      if (got == 0) break;
      std::fill(scores + n, scores + n + got, score_);
      n += got;
    }
    return n;
  }

 private:
  PostingsCursor cursor_;
  float score_;
};

// Several words reached: the union of their documents.
class BitsMatcher final : public Matcher {
 public:
  BitsMatcher(DocBits bits, float score) : bits_(std::move(bits)), score_(score) {}
  std::uint32_t Next() override { return doc_ = bits_.First_From(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return doc_ = bits_.First_From(std::max(target, after(doc_)));
  }
  float Score() override { return score_; }

 private:
  DocBits bits_;
  float score_;
  std::uint32_t doc_ = kUnstarted;
};

// Words before the prefix: exact terms at consecutive positions, then a word
// reached by the prefix at the next one.
class PrefixPhraseMatcher final : public Matcher {
 public:
  PrefixPhraseMatcher(std::vector<DocCursor> exact, DocBits bits, std::vector<DocCursor> reached, float score)
      : exact_(std::move(exact)), bits_(std::move(bits)), reached_(std::move(reached)), score_(score),
        positions_(exact_.size()) {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override { return find(std::max(target, after(doc_))); }
  float Score() override { return score_; }

 private:
  std::uint32_t find(std::uint32_t target) {
    for (;;) {
      if (target >= kUnstarted) return doc_ = kNoMoreDocs;
      const std::uint32_t doc = intersect(exact_, target);
      if (doc == kNoMoreDocs) return doc_ = kNoMoreDocs;
      const std::uint32_t in_bits = bits_.First_From(doc);
      if (in_bits == kNoMoreDocs) return doc_ = kNoMoreDocs;
      if (in_bits != doc) {
        target = in_bits;
        continue;
      }
      if (follows(doc)) return doc_ = doc;
      target = doc + 1;
    }
  }
  // True when the exact words and then a reached word stand in a row.
  bool follows(std::uint32_t doc) {
    for (std::size_t i = 0; i < exact_.size(); ++i) exact_[i].postings.Positions(positions_[i]);
    last_.clear();
    for (DocCursor& c : reached_) {
      if (c.advance(doc) != doc) continue;
      c.postings.Positions(scratch_);
      last_.insert(last_.end(), scratch_.begin(), scratch_.end());
    }
    std::sort(last_.begin(), last_.end());
    const auto words = static_cast<std::uint32_t>(exact_.size());
    for (std::uint32_t p : positions_[0]) {
      bool all = true;
      for (std::uint32_t i = 1; i < words && all; ++i)
        all = std::binary_search(positions_[i].begin(), positions_[i].end(), p + i);
      if (all && std::binary_search(last_.begin(), last_.end(), p + words)) return true;
    }
    return false;
  }

  std::vector<DocCursor> exact_;
  DocBits bits_;
  std::vector<DocCursor> reached_;
  float score_;
  std::vector<std::vector<std::uint32_t>> positions_;
  std::vector<std::uint32_t> last_, scratch_;
  std::uint32_t doc_ = kUnstarted;
};

class PrefixCompiler final : public Compiler {
 public:
  PrefixCompiler(const PrefixQuery& q, const Searcher& s) : field_(q.Field()), boost_(q.Boost()) {
    const std::shared_ptr<const Schema>& schema = s.Get_Schema();
    const FieldType* type = schema ? schema->Fetch_Type(field_) : nullptr;
    if (!type || !type->Indexed()) return;
    if (type->Kind() == FieldKind::FullText) {
      tokens_ = type->Get_Analyzer()->Fold_Prefix(q.Prefix());
      positions_ = true;
    } else if (!q.Prefix().empty()) {
      tokens_.push_back(q.Prefix());
    }
  }
  float Sum_Of_Squared_Weights() const override { return boost_ * boost_; }
  void Normalize(float norm) override { score_ = boost_ * norm; }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    if (tokens_.empty()) return nullptr;
    const SegReader& reader = *seg.reader;
    const int num = reader.Field_Num(field_);
    const seg::FieldLexicon* lex = reader.Lexicon(num);
    if (!lex) return nullptr;
    std::vector<seg::TermInfo> reached = prefix_terms(*lex, reader.Words(num), tokens_.back());
    if (reached.empty()) return nullptr;
    if (tokens_.size() == 1) {
      if (reached.size() == 1) return std::make_unique<ConstantPostingsMatcher>(reader.Postings(reached[0], false), score_);
      return std::make_unique<BitsMatcher>(DocBits(reader, reached), score_);
    }
    if (!positions_) return nullptr;
    std::vector<DocCursor> exact;
    for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
      seg::TermInfo info;
      if (!lex->Find(tokens_[i], &info)) return nullptr;
      exact.push_back(DocCursor{reader.Postings(info)});
    }
    std::vector<DocCursor> cursors;
    cursors.reserve(reached.size());
    for (const seg::TermInfo& info : reached) cursors.push_back(DocCursor{reader.Postings(info)});
    return std::make_unique<PrefixPhraseMatcher>(std::move(exact), DocBits(reader, reached), std::move(cursors),
                                                 score_);
  }

 private:
  std::string field_;
  float boost_;
  float score_ = 0.0f;
  bool positions_ = false;
  std::vector<std::string> tokens_;
};

}  // namespace

std::unique_ptr<Compiler> PrefixQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<PrefixCompiler>(*this, s);
}

}  // namespace engine
