/*
 * Turns each query kind into a compiler, which holds weights computed over the whole searcher, and
 * then into a matcher for each segment. compile() builds the whole compiler tree and asks it for
 * its summed squared weights. It then passes 1/sqrt of that sum down through Normalize, so each
 * leaf's value holds idf × boost × norm × idf before any Make_Matcher reads it. Term and phrase
 * leaves walk postings. The AND, OR, NOT and required-optional composites drive their children
 * through Child, which remembers each child's document so that children only move forward. A null
 * matcher means no match in that segment.
 */
#include "engine/search/query.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/search/searcher.h"

namespace engine {
namespace {

// Marks a cursor or matcher that has made no move yet. It lies just below kNoMoreDocs, so a target
// at or above it can only mean the end, which each find() checks before walking.
constexpr std::uint32_t kUnstarted = kNoMoreDocs - 1;

// The first candidate after `doc` (0 before the first; the end stays the end).
std::uint32_t after(std::uint32_t doc) {
  // Example: an unstarted walker gives 0 and doc 41 gives 42. A finished one stays at kNoMoreDocs,
  // so a further move returns the end again instead of wrapping.
  return doc == kUnstarted ? 0 : doc == kNoMoreDocs ? kNoMoreDocs : doc + 1;
}

// Example: doc_max 100 and doc_freq 9 give 1 + ln(100/10) ≈ 3.30. The +1 keeps a term found in no
// document off a zero divisor, and an empty searcher counts as one document.
float idf(std::uint32_t doc_max, std::uint32_t doc_freq) {
  const double n = std::max<std::uint32_t>(doc_max, 1);
  return static_cast<float>(1.0 + std::log(n / (static_cast<double>(doc_freq) + 1.0)));
}

float norm_of(const std::uint8_t* norms, std::uint32_t doc) {
  // A field without norms in the segment scores every document as if its norm were 1. Otherwise
  // one byte per document is decoded.
  return norms ? seg::decode_norm(norms[doc]) : 1.0f;
}

// tf = sqrt(freq), tabulated for the common small frequencies.
float tf(std::uint32_t freq) {
  // Built once on first use. Entries 0 to 63 hold sqrt(i), so tf(4) reads 2.0 from the table while
  // tf(100) falls through to std::sqrt.
  static const std::array<float, 64> table = [] {
    std::array<float, 64> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::sqrt(static_cast<float>(i));
    return t;
  }();
  return freq < table.size() ? table[freq] : std::sqrt(static_cast<float>(freq));
}

std::string join(const std::vector<QueryPtr>& children, const char* op) {
  // The children's own strings, with op between them: two children give "(a:x AND b:y)", and none
  // give "()".
  std::string s = "(";
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i) s += op;
    s += children[i]->To_String();
  }
  return s + ")";
}

// Weight of a leaf: raw = idf * boost; after normalisation the per-match
// factor is raw * norm * idf.
struct LeafWeight {
  // idf is kept apart from raw because normalize multiplies it in a second time. value stays 0
  // until Normalize runs, and matchers are built from it, so a compiler must be normalised before
  // it makes matchers, as compile() does.
  float idf = 0.0f, raw = 0.0f, value = 0.0f;
  void set(float term_idf, float boost) {
    idf = term_idf;
    raw = term_idf * boost;
  }
  // Feeds Sum_Of_Squared_Weights, from which compile() derives the query norm.
  float squared() const { return raw * raw; }
  // Example: a lone term with idf 2 and boost 1 has raw 2 and squared 4. The norm is then
  // 1/sqrt(4) = 0.5, so value is 2 × 0.5 × 2 = 2.
  void normalize(float norm) { value = raw * norm * idf; }
};

// A postings cursor with its current document (kUnstarted before the first).
struct DocCursor {
  PostingsCursor postings;
  std::uint32_t doc = kUnstarted;
  // Reads postings until the cursor stands at or beyond target. An unstarted cursor always reads
  // at least one posting, and a cursor already there does not move, so asking again with the same
  // target costs nothing. Once the postings run out the cursor stays at kNoMoreDocs, because no
  // target passed in reaches that value.
  std::uint32_t advance(std::uint32_t target) {
    while (doc == kUnstarted || doc < target) {
      if (!postings.Next()) return doc = kNoMoreDocs;
      doc = postings.Doc();
    }
    return doc;
  }
};

// Where the matcher of a composite stands: the current document of each child.
struct Child {
  std::unique_ptr<Matcher> matcher;
  std::uint32_t doc = kUnstarted;
  std::uint32_t advance(std::uint32_t target) {
    // A child already at or beyond target stays put, so its matcher only moves forward, as the
    // Matcher contract requires. A fresh child asked for 0 takes Next; any other target uses
    // Advance.
    if (doc != kUnstarted && doc >= target) return doc;
    return doc = (doc == kUnstarted && target == 0) ? matcher->Next() : matcher->Advance(target);
  }
};

// ---------------------------------------------------------------- term

class TermMatcher final : public Matcher {
 public:
  TermMatcher(PostingsCursor cursor, const std::uint8_t* norms, float weight)
      : cursor_(std::move(cursor)), norms_(norms), weight_(weight) {}
  std::uint32_t Next() override { return cursor_.Next() ? cursor_.Doc() : kNoMoreDocs; }
  // Square root of the term's frequency in the document, times the normalised weight, times the
  // document's length norm. It reads the cursor's current posting, so it holds only between moves.
  float Score() override { return tf(cursor_.Freq()) * weight_ * norm_of(norms_, cursor_.Doc()); }
  // Reads documents and frequencies in chunks of at most kChunk, the size of the freqs buffer on
  // the stack, and scores each chunk as it arrives. It stops early when the cursor yields nothing
  // more.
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
  PostingsCursor cursor_;
  const std::uint8_t* norms_;
  float weight_;
};

class TermCompiler final : public Compiler {
 public:
  TermCompiler(const TermQuery& q, const Searcher& s) : field_(q.Field()), term_(q.Term()) {
    // The idf comes from the whole searcher, not from one segment, so a document scores the same
    // whichever segment holds it.
    weight_.set(idf(s.Doc_Max(), s.Doc_Freq(field_, term_)), q.Boost());
  }
  float Sum_Of_Squared_Weights() const override { return weight_.squared(); }
  void Normalize(float norm) override { weight_.normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    const int num = seg.reader->Field_Num(field_);
    const seg::FieldLexicon* lex = seg.reader->Lexicon(num);
    seg::TermInfo info;
    // With no lexicon for the field here, or a lexicon lacking the term, this segment has no
    // match, which callers read from the null matcher.
    if (!lex || !lex->Find(term_, &info)) return nullptr;
    return std::make_unique<TermMatcher>(seg.reader->Postings(info, false), seg.reader->Norms(num), weight_.value);
  }

 private:
  std::string field_, term_;
  LeafWeight weight_;
};

// ---------------------------------------------------------------- phrase

class PhraseMatcher final : public Matcher {
 public:
  PhraseMatcher(std::vector<DocCursor> cursors, const std::uint8_t* norms, float weight)
      : cursors_(std::move(cursors)), norms_(norms), weight_(weight), positions_(cursors_.size()) {}

  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  // The phrase frequency left by phrase_freq() at the current document, square-rooted like a
  // term's frequency but without tf's table.
  float Score() override { return std::sqrt(static_cast<float>(freq_)) * weight_ * norm_of(norms_, doc_); }

 private:
  // Leapfrogs the cursors as ANDMatcher does. Each cursor is advanced to target, and one landing
  // beyond it raises target and restarts the round. When all cursors stand on target, the document
  // holds every term. It counts only if the terms also stand in a row there; otherwise the search
  // goes on at target + 1.
  std::uint32_t find(std::uint32_t target) {
    if (target >= kUnstarted) return doc_ = kNoMoreDocs;
    for (;;) {
      bool aligned = true;
      for (DocCursor& c : cursors_) {
        const std::uint32_t d = c.advance(target);
        if (d == kNoMoreDocs) return doc_ = kNoMoreDocs;
        if (d > target) {
          target = d;
          aligned = false;
          break;
        }
      }
      if (!aligned) continue;
      if (phrase_freq() > 0) return doc_ = target;
      // target + 1 would be kUnstarted, which no cursor may be asked for, so this document ends
      // the walk.
      if (target == kNoMoreDocs - 2) return doc_ = kNoMoreDocs;
      ++target;
    }
  }
  // Example: for "new york", new at positions {3, 10} and york at {4, 12}: from 3, york at 4 is
  // found; from 10, 11 is missing; so freq_ is 1. Each lookup is a binary search, which relies on
  // every term's positions coming in ascending order. freq_ is kept for Score.
  std::uint32_t phrase_freq() {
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
  const std::uint8_t* norms_;
  float weight_;
  // One reusable position list per term, sized in the constructor so that Positions can refill
  // them at each candidate.
  std::vector<std::vector<std::uint32_t>> positions_;
  std::uint32_t doc_ = kUnstarted, freq_ = 0;
};

class PhraseCompiler final : public Compiler {
 public:
  PhraseCompiler(std::string field, std::vector<std::string> terms, float boost, const Searcher& s)
      : field_(std::move(field)), terms_(std::move(terms)) {
    float sum = 0.0f;
    // The phrase's idf is the sum of its terms' idfs, each taken over the whole searcher. The
    // boost applies once, to the sum.
    for (const std::string& t : terms_) sum += idf(s.Doc_Max(), s.Doc_Freq(field_, t));
    weight_.set(sum, boost);
  }
  float Sum_Of_Squared_Weights() const override { return weight_.squared(); }
  void Normalize(float norm) override { weight_.normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    const int num = seg.reader->Field_Num(field_);
    const seg::FieldLexicon* lex = seg.reader->Lexicon(num);
    // No lexicon, no terms, or any term missing from this segment: no match here.
    if (!lex || terms_.empty()) return nullptr;
    std::vector<DocCursor> cursors;
    for (const std::string& t : terms_) {
      seg::TermInfo info;
      if (!lex->Find(t, &info)) return nullptr;
      cursors.push_back(DocCursor{seg.reader->Postings(info)});
    }
    return std::make_unique<PhraseMatcher>(std::move(cursors), seg.reader->Norms(num), weight_.value);
  }

 private:
  std::string field_;
  std::vector<std::string> terms_;
  LeafWeight weight_;
};

// ---------------------------------------------------------------- composites

class CompositeCompiler : public Compiler {
 public:
  CompositeCompiler(const std::vector<QueryPtr>& children, float boost, const Searcher& s) : boost_(boost) {
    // Compiles every child against the same searcher, in clause order.
    for (const QueryPtr& q : children) compilers_.push_back(q->Make_Compiler(s));
  }
  float Sum_Of_Squared_Weights() const override {
    float sum = 0.0f;
    for (const auto& c : compilers_) sum += c->Sum_Of_Squared_Weights();
    // The composite's boost scales its children's summed squared weights once. Example: boost 2
    // over children weighing 4 and 5 gives 9 × 4 = 36.
    return sum * boost_ * boost_;
  }
  void Normalize(float norm) override {
    // Passes the boost down inside the norm, so a leaf under boost 2 ends with twice the value it
    // would have alone under the same norm.
    for (auto& c : compilers_) c->Normalize(norm * boost_);
  }

 protected:
  std::vector<std::unique_ptr<Compiler>> compilers_;
  float boost_;
};

class ANDMatcher final : public Matcher {
 public:
  explicit ANDMatcher(std::vector<Child> children) : children_(std::move(children)) {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  // Called only on an aligned match, where every child stands on doc_. The score is their plain
  // sum, with no coord.
  float Score() override {
    float sum = 0.0f;
    for (Child& c : children_) sum += c.matcher->Score();
    return sum;
  }

 private:
  // Example: children matching {3, 7} and {5, 7}, starting at target 0. The first child lands on
  // 3, so target becomes 3. The second lands on 5, so target becomes 5. The first then moves to 7,
  // making target 7. The second reaches 7 too, all are aligned, and 7 is returned.
  std::uint32_t find(std::uint32_t target) {
    // Once done, it stays done: a later move never asks the children again.
    if (doc_ == kNoMoreDocs || target >= kUnstarted) return doc_ = kNoMoreDocs;
    for (;;) {
      bool aligned = true;
      for (Child& c : children_) {
        const std::uint32_t d = c.advance(target);
        if (d == kNoMoreDocs) return doc_ = kNoMoreDocs;
        if (d > target) {
          target = d;
          aligned = false;
          break;
        }
      }
      if (aligned) return doc_ = target;
    }
  }
  std::vector<Child> children_;
  std::uint32_t doc_ = kUnstarted;
};

class ANDCompiler final : public CompositeCompiler {
 public:
  using CompositeCompiler::CompositeCompiler;
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // An AND with no clauses matches nothing.
    if (compilers_.empty()) return nullptr;
    std::vector<Child> children;
    std::unique_ptr<Matcher> all;
    for (const auto& c : compilers_) {
      auto m = c->Make_Matcher(seg);
      // A clause with no match in this segment empties the whole conjunction.
      if (!m) return nullptr;
      if (m->Matches_All()) {
        all = std::move(m);  // adds 0 and excludes nothing
        continue;
      }
      children.push_back(Child{std::move(m)});
    }
    // Every clause walks all documents and adds 0, so one of them stands for them all.
    if (children.empty()) return all;
    // A lone clause needs no wrapper, since its score already is the sum.
    if (children.size() == 1) return std::move(children[0].matcher);
    return std::make_unique<ANDMatcher>(std::move(children));
  }
};

class ORMatcher final : public Matcher {
 public:
  // clauses is the query's number of clauses, counting those with no matcher in this segment, so
  // coord divides by the same count in every segment.
  ORMatcher(std::vector<Child> children, std::size_t clauses)
      : children_(std::move(children)), clauses_(clauses) {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  float Score() override {
    float sum = 0.0f;
    std::size_t matching = 0;
    for (Child& c : children_) {
      if (c.doc == doc_) {
        sum += c.matcher->Score();
        ++matching;
      }
    }
    // Coord: the children standing on doc_ are summed, then scaled by how many matched out of
    // clauses_. Example: three clauses, two of them matching with 1.0 and 0.5, give 1.5 × 2/3 =
    // 1.0.
    return sum * static_cast<float>(matching) / static_cast<float>(clauses_);
  }
  // Batches merged from the children's own batches (used on its own, never
  // mixed with Next/Advance on the same matcher).
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    // The buffers are made on the first batch, one per child. Each holds up to kBuffered of that
    // child's matches with their scores.
    if (buffers_.empty()) buffers_.resize(children_.size());
    std::uint32_t n = 0;
    while (n < max) {
      std::uint32_t best = kNoMoreDocs;
      for (std::size_t i = 0; i < children_.size(); ++i) {
        Buffer& b = buffers_[i];
        // A buffer is refilled only once it is drained. An empty batch marks it done, so that
        // child is never asked again after its end.
        if (b.pos == b.len && !b.done) {
          b.len = children_[i].matcher->Next_Batch(b.docs.data(), b.scores.data(), kBuffered);
          b.pos = 0;
          b.done = b.len == 0;
        }
        if (b.pos < b.len) best = std::min(best, b.docs[b.pos]);
      }
      // Every buffer is drained and done, so nothing is left to merge.
      if (best == kNoMoreDocs) break;
      float sum = 0.0f;
      std::size_t matching = 0;
      // Each child whose head equals best gives its score and moves past it. The others keep their
      // heads for later rounds, so each document appears once, in ascending order.
      for (Buffer& b : buffers_) {
        if (b.pos < b.len && b.docs[b.pos] == best) {
          sum += b.scores[b.pos++];
          ++matching;
        }
      }
      docs[n] = best;
      // The same coord as Score, so batch and single-step walks give equal scores.
      scores[n] = sum * static_cast<float>(matching) / static_cast<float>(clauses_);
      ++n;
    }
    return n;
  }

 private:
  std::uint32_t find(std::uint32_t target) {
    if (doc_ == kNoMoreDocs || target >= kUnstarted) return doc_ = kNoMoreDocs;
    std::uint32_t best = kNoMoreDocs;
    // Moves every child to target (children already past it stay) and takes the smallest, which is
    // the union's next document. Score later picks the matching children by comparing their doc
    // with doc_.
    for (Child& c : children_) best = std::min(best, c.advance(target));
    return doc_ = best;
  }
  static constexpr std::uint32_t kBuffered = 128;
  struct Buffer {
    std::array<std::uint32_t, kBuffered> docs;
    std::array<float, kBuffered> scores;
    std::uint32_t pos = 0, len = 0;
    bool done = false;
  };
  std::vector<Child> children_;
  std::size_t clauses_;
  std::uint32_t doc_ = kUnstarted;
  std::vector<Buffer> buffers_;
};

// A matcher whose scores are scaled (the coord of a disjunction with one
// clause present in the segment).
class ScaledMatcher final : public Matcher {
 public:
  ScaledMatcher(std::unique_ptr<Matcher> inner, float factor) : inner_(std::move(inner)), factor_(factor) {}
  // Moves pass straight through to the inner matcher; only scores change, in single steps and in
  // batches alike.
  std::uint32_t Next() override { return inner_->Next(); }
  std::uint32_t Advance(std::uint32_t target) override { return inner_->Advance(target); }
  float Score() override { return inner_->Score() * factor_; }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    const std::uint32_t n = inner_->Next_Batch(docs, scores, max);
    for (std::uint32_t i = 0; i < n; ++i) scores[i] *= factor_;
    return n;
  }
  bool Matches_All() const override { return inner_->Matches_All(); }  // scores 0 either way

 private:
  std::unique_ptr<Matcher> inner_;
  float factor_;
};

class ORCompiler final : public CompositeCompiler {
 public:
  using CompositeCompiler::CompositeCompiler;
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    std::vector<Child> children;
    for (const auto& c : compilers_)
      if (auto m = c->Make_Matcher(seg)) children.push_back(Child{std::move(m)});
    // No clause matches in this segment.
    if (children.empty()) return nullptr;
    if (children.size() == 1) {
      // Only one clause can match here: its score times coord = 1 / clauses.
      if (compilers_.size() == 1) return std::move(children[0].matcher);
      // Example: a two-clause OR with only one clause present here scales that clause's scores by
      // 1/2. This is the coord ORMatcher would give a document matching one clause of two.
      return std::make_unique<ScaledMatcher>(std::move(children[0].matcher),
                                             1.0f / static_cast<float>(compilers_.size()));
    }
    return std::make_unique<ORMatcher>(std::move(children), compilers_.size());
  }
};

// Every document of the segment in turn (deleted ones are left to the collector).
class AllMatcher : public Matcher {
 public:
  explicit AllMatcher(std::uint32_t doc_count) : count_(doc_count) {}
  std::uint32_t Next() override { return Advance(0); }
  std::uint32_t Advance(std::uint32_t target) override {
    // Next is Advance(0), because after(doc_) already lies beyond the current document and the max
    // picks it. Document numbers stop at count_, so a segment of 0 documents returns kNoMoreDocs
    // on the first move.
    const std::uint32_t next = std::max(target, after(doc_));
    return doc_ = next < count_ ? next : kNoMoreDocs;  // kNoMoreDocs >= any count
  }
  float Score() override { return 0.0f; }
  // all_ lets a subclass that skips documents, such as RangeMatcher, turn off the shortcut by
  // which a conjunction drops this matcher.
  bool Matches_All() const override { return all_; }

 protected:
  std::uint32_t count_;
  std::uint32_t doc_ = kUnstarted;
  bool all_ = true;
};

class NOTMatcher final : public Matcher {
 public:
  NOTMatcher(std::uint32_t doc_count, std::unique_ptr<Matcher> negated)
      : count_(doc_count), negated_{std::move(negated)} {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  // A negation adds nothing to a score.
  float Score() override { return 0.0f; }

 private:
  std::uint32_t find(std::uint32_t target) {
    for (; target < count_; ++target) {
      // Takes each document below count_ in turn unless the negated matcher stands on it. With no
      // negated matcher, every document qualifies. Child keeps the negated matcher's place, so its
      // matches are read once over the walk. Example: count 5 and negated {1, 2} give 0, 3, 4,
      // then kNoMoreDocs.
      if (!negated_.matcher || negated_.advance(target) != target) return doc_ = target;
    }
    return doc_ = kNoMoreDocs;
  }
  std::uint32_t count_;
  Child negated_;
  std::uint32_t doc_ = kUnstarted;
};

class NOTCompiler final : public Compiler {
 public:
  NOTCompiler(const QueryPtr& negated, const Searcher& s) : negated_(negated->Make_Compiler(s)) {}
  // Normalises the negated clause along with the rest, though its scores never reach NOTMatcher's
  // result.
  void Normalize(float norm) override { negated_->Normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // Built for every segment, even where the negated clause has no matcher; then every document
    // matches.
    return std::make_unique<NOTMatcher>(seg.reader->Doc_Count(), negated_->Make_Matcher(seg));
  }

 private:
  std::unique_ptr<Compiler> negated_;
};

class ReqOptMatcher final : public Matcher {
 public:
  ReqOptMatcher(std::unique_ptr<Matcher> required, std::unique_ptr<Matcher> optional)
      : required_(std::move(required)), optional_{std::move(optional)} {}
  // The position comes from the required matcher alone. The optional one is moved only when a
  // score is read, so walks that never score never touch it.
  std::uint32_t Next() override { return doc_ = required_->Next(); }
  std::uint32_t Advance(std::uint32_t target) override { return doc_ = required_->Advance(target); }
  float Score() override {
    float score = required_->Score();
    // The optional matcher is advanced to doc_ and counts only if it lands there. When both
    // clauses match their scores add up; when only the required one matches, its score is halved.
    if (optional_.matcher && optional_.advance(doc_) == doc_) return score + optional_.matcher->Score();
    return score * 0.5f;  // coord: one of two clauses matched
  }

 private:
  std::unique_ptr<Matcher> required_;
  Child optional_;
  std::uint32_t doc_ = kUnstarted;
};

class ReqOptCompiler final : public CompositeCompiler {
 public:
  using CompositeCompiler::CompositeCompiler;
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // compilers_[0] is the required clause and [1] the optional one, the order
    // RequiredOptionalQuery builds.
    auto required = compilers_[0]->Make_Matcher(seg);
    // Without a required match in this segment, nothing can match.
    if (!required) return nullptr;
    // The optional matcher may be null, and then Score halves every match.
    return std::make_unique<ReqOptMatcher>(std::move(required), compilers_[1]->Make_Matcher(seg));
  }
};

// ---------------------------------------------------------------- range, all, none

class RangeMatcher final : public AllMatcher {
 public:
  RangeMatcher(const SortColumn* col, std::uint32_t doc_count, std::uint32_t lo, std::uint32_t hi)
      : AllMatcher(doc_count), col_(col), lo_(lo), hi_(hi) {
    // Turns off the Matches_All inherited from AllMatcher, since this matcher skips documents.
    all_ = false;
  }
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }

 private:
  std::uint32_t find(std::uint32_t target) {
    for (; target < count_; ++target) {
      const std::uint32_t ord = col_->Ord(target);
      // Reads each walked document's value ordinal and skips one with no value (kNoOrd) or outside
      // [lo_, hi_). The cost grows with the documents walked, not with the matches.
      if (ord != seg::kNoOrd && ord >= lo_ && ord < hi_) return doc_ = target;
    }
    return doc_ = kNoMoreDocs;
  }
  const SortColumn* col_;
  std::uint32_t lo_, hi_;
};

class RangeCompiler final : public Compiler {
 public:
  RangeCompiler(std::string field, std::optional<std::string> lower, std::optional<std::string> upper,
                bool include_lower, bool include_upper)
      : field_(std::move(field)), lower_(std::move(lower)), upper_(std::move(upper)),
        include_lower_(include_lower), include_upper_(include_upper) {}
  // Weighs 1 in the query norm although it adds nothing to a score: every
  // search carries the date window, and the host's scores are those of an
  // engine that counts the window so.
  float Sum_Of_Squared_Weights() const override { return 1.0f; }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // A field with no sort column in this segment matches nothing here. Below, the bounds become
    // ordinals once, so documents are later compared by ordinal alone.
    const SortColumn* col = seg.reader->Sort(seg.reader->Field_Num(field_));
    if (!col) return nullptr;
    // Ordinals [lo, hi) of the values inside the bounds.
    std::uint32_t lo = 0, hi = col->Value_Count();
    // Example: values a, b, c, d. An exclusive lower bound b: Lower_Bound gives 1 and Value(1) is
    // b, so lo becomes 2. An inclusive upper bound c: Lower_Bound gives 2 and Value(2) is c, so hi
    // becomes 3. Only c, ordinal 2, matches.
    if (lower_) {
      lo = col->Lower_Bound(*lower_);
      if (!include_lower_ && lo < hi && col->Value(lo) == *lower_) ++lo;
    }
    if (upper_) {
      // Lower_Bound alone leaves the upper value out. It is stepped over only when the bound is
      // inclusive and present among the values.
      hi = col->Lower_Bound(*upper_);
      if (include_upper_ && hi < col->Value_Count() && col->Value(hi) == *upper_) ++hi;
    }
    // Bounds that leave no value, such as an exclusive range from b to b, match nothing here.
    if (lo >= hi) return nullptr;
    // Every document has a value inside the bounds: a plain walk, which a
    // conjunction can drop.
    if (lo == 0 && hi == col->Value_Count() && !col->Has_Missing())
      return std::make_unique<AllMatcher>(seg.reader->Doc_Count());
    return std::make_unique<RangeMatcher>(col, seg.reader->Doc_Count(), lo, hi);
  }

 private:
  std::string field_;
  std::optional<std::string> lower_, upper_;
  bool include_lower_, include_upper_;
};

class MatchAllCompiler final : public Compiler {
 public:
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // Walks every document and reports Matches_All, so inside an AND it is dropped rather than
    // walked.
    return std::make_unique<AllMatcher>(seg.reader->Doc_Count());
  }
};

class NoMatchCompiler final : public Compiler {
 public:
  // Gives a null matcher for every segment, meaning no match anywhere.
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView&) const override { return nullptr; }
};

}  // namespace

std::unique_ptr<Compiler> TermQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<TermCompiler>(*this, s);
}
// For example "title:meet".
std::string TermQuery::To_String() const { return field_ + ":" + term_; }

std::unique_ptr<Compiler> PhraseQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<PhraseCompiler>(field_, terms_, Boost(), s);
}
std::string PhraseQuery::To_String() const {
  std::string s = field_ + ":\"";
  // The terms quoted and joined by spaces, as in body:"new york".
  for (std::size_t i = 0; i < terms_.size(); ++i) s += (i ? " " : "") + terms_[i];
  return s + "\"";
}

std::unique_ptr<Compiler> ANDQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<ANDCompiler>(children_, Boost(), s);
}
std::string ANDQuery::To_String() const { return join(children_, " AND "); }

std::unique_ptr<Compiler> ORQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<ORCompiler>(children_, Boost(), s);
}
std::string ORQuery::To_String() const { return join(children_, " OR "); }

std::unique_ptr<Compiler> NOTQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<NOTCompiler>(negated_, s);
}
// A leading minus before the negated query's string.
std::string NOTQuery::To_String() const { return "-" + negated_->To_String(); }

std::unique_ptr<Compiler> RequiredOptionalQuery::Make_Compiler(const Searcher& s) const {
  // The required clause comes first, the order ReqOptCompiler reads.
  return std::make_unique<ReqOptCompiler>(std::vector<QueryPtr>{required_, optional_}, Boost(), s);
}
std::string RequiredOptionalQuery::To_String() const {
  // For example "(+title:meet body:notes)".
  return "(+" + required_->To_String() + " " + optional_->To_String() + ")";
}

// The searcher is not consulted, since the bounds are resolved against each segment's column in
// Make_Matcher.
std::unique_ptr<Compiler> RangeQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<RangeCompiler>(field_, lower_, upper_, include_lower_, include_upper_);
}
std::string RangeQuery::To_String() const {
  // Brackets mark inclusive bounds, braces exclusive ones, and * an open side. An inclusive lower
  // bound a with no upper bound and include_upper false gives "date:[a TO *}".
  return field_ + ":" + (include_lower_ ? "[" : "{") + (lower_ ? *lower_ : "*") + " TO " +
         (upper_ ? *upper_ : "*") + (include_upper_ ? "]" : "}");
}

std::unique_ptr<Compiler> MatchAllQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<MatchAllCompiler>();
}

std::unique_ptr<Compiler> NoMatchQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<NoMatchCompiler>();
}

std::unique_ptr<Compiler> compile(const Query& query, const Searcher& searcher) {
  // Compiling needs this order: build the whole compiler tree, sum its squared weights, and
  // normalise before any matcher is made.
  std::unique_ptr<Compiler> compiler = query.Make_Compiler(searcher);
  const float sum = compiler->Sum_Of_Squared_Weights();
  // A sum of 0 (only weightless clauses) or a non-finite one leaves the norm at 1 instead of
  // dividing by it.
  compiler->Normalize(sum > 0.0f && std::isfinite(sum) ? 1.0f / std::sqrt(sum) : 1.0f);
  return compiler;
}

}  // namespace engine
