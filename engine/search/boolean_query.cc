// Compilers and matchers of the boolean family. A composite's compiler sums
// its children's squared weights (times its boost squared) and hands the
// query norm down; its matcher walks the children's matchers.
#include "engine/search/boolean_query.h"

#include <algorithm>
#include <array>

#include "engine/search/intersection.h"
#include "engine/search/searcher.h"

namespace engine {
namespace {

std::string join(const std::vector<QueryPtr>& children, const char* op) {
  std::string s = "(";
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i) s += op;
    s += children[i]->To_String();
  }
  return s + ")";
}

class CompositeCompiler : public Compiler {
 public:
  CompositeCompiler(const std::vector<QueryPtr>& children, float boost, const Searcher& s) : boost_(boost) {
    for (const QueryPtr& q : children) compilers_.push_back(q->Make_Compiler(s));
  }
  float Sum_Of_Squared_Weights() const override {
    float sum = 0.0f;
    for (const auto& c : compilers_) sum += c->Sum_Of_Squared_Weights();
    return sum * boost_ * boost_;
  }
  void Normalize(float norm) override {
    for (auto& c : compilers_) c->Normalize(norm * boost_);
  }

 protected:
  std::vector<std::unique_ptr<Compiler>> compilers_;
  float boost_;
};

// ---------------------------------------------------------------- AND

class ANDMatcher final : public Matcher {
 public:
  explicit ANDMatcher(std::vector<MatcherCursor> children) : children_(std::move(children)) {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  float Score() override {
    float sum = 0.0f;
    for (MatcherCursor& c : children_) sum += c.matcher->Score();
    return sum;
  }

 private:
  std::uint32_t find(std::uint32_t target) {
    if (doc_ == kNoMoreDocs || target >= kUnstarted) return doc_ = kNoMoreDocs;
    return doc_ = intersect(children_, target);
  }
  std::vector<MatcherCursor> children_;
  std::uint32_t doc_ = kUnstarted;
};

class ANDCompiler final : public CompositeCompiler {
 public:
  using CompositeCompiler::CompositeCompiler;
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    if (compilers_.empty()) return nullptr;
    std::vector<MatcherCursor> children;
    std::unique_ptr<Matcher> all;
    for (const auto& c : compilers_) {
      auto m = c->Make_Matcher(seg);
      if (!m) return nullptr;
      if (m->Matches_All()) {
        all = std::move(m);  // adds 0 and excludes nothing
        continue;
      }
      children.push_back(MatcherCursor{std::move(m)});
    }
    if (children.empty()) return all;
    if (children.size() == 1) return std::move(children[0].matcher);
    return std::make_unique<ANDMatcher>(std::move(children));
  }
};

// ---------------------------------------------------------------- OR

class ORMatcher final : public Matcher {
 public:
  ORMatcher(std::vector<MatcherCursor> children, std::size_t clauses)
      : children_(std::move(children)), clauses_(clauses) {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  float Score() override {
    float sum = 0.0f;
    std::size_t matching = 0;
    for (MatcherCursor& c : children_) {
      if (c.doc == doc_) {
        sum += c.matcher->Score();
        ++matching;
      }
    }
    return sum * static_cast<float>(matching) / static_cast<float>(clauses_);
  }
  // Batches merged from the children's own batches; the children are then
  // driven by batches too, and the single-step position is never kept.
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    if (buffers_.empty()) buffers_.resize(children_.size());
    std::uint32_t n = 0;
    while (n < max) {
      std::uint32_t best = kNoMoreDocs;
      for (std::size_t i = 0; i < children_.size(); ++i) {
        Buffer& b = buffers_[i];
        if (b.pos == b.len && !b.done) {
          b.len = children_[i].matcher->Next_Batch(b.docs.data(), b.scores.data(), kBuffered);
          b.pos = 0;
          b.done = b.len == 0;
        }
        if (b.pos < b.len) best = std::min(best, b.docs[b.pos]);
      }
      if (best == kNoMoreDocs) break;
      float sum = 0.0f;
      std::size_t matching = 0;
      for (Buffer& b : buffers_) {
        if (b.pos < b.len && b.docs[b.pos] == best) {
          sum += b.scores[b.pos++];
          ++matching;
        }
      }
      docs[n] = best;
      scores[n] = sum * static_cast<float>(matching) / static_cast<float>(clauses_);
      ++n;
    }
    return n;
  }

 private:
  std::uint32_t find(std::uint32_t target) {
    if (doc_ == kNoMoreDocs || target >= kUnstarted) return doc_ = kNoMoreDocs;
    std::uint32_t best = kNoMoreDocs;
    for (MatcherCursor& c : children_) best = std::min(best, c.advance(target));
    return doc_ = best;
  }
  static constexpr std::uint32_t kBuffered = 128;
  struct Buffer {
    std::array<std::uint32_t, kBuffered> docs;
    std::array<float, kBuffered> scores;
    std::uint32_t pos = 0, len = 0;
    bool done = false;
  };
  std::vector<MatcherCursor> children_;
  std::size_t clauses_;
  std::uint32_t doc_ = kUnstarted;
  std::vector<Buffer> buffers_;
};

// A matcher whose scores are scaled (the coord of a disjunction with one
// clause present in the segment).
class ScaledMatcher final : public Matcher {
 public:
  ScaledMatcher(std::unique_ptr<Matcher> inner, float factor) : inner_(std::move(inner)), factor_(factor) {}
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
    std::vector<MatcherCursor> children;
    for (const auto& c : compilers_)
      if (auto m = c->Make_Matcher(seg)) children.push_back(MatcherCursor{std::move(m)});
    if (children.empty()) return nullptr;
    if (children.size() == 1) {
      // Only one clause can match here: its score times coord = 1 / clauses.
      if (compilers_.size() == 1) return std::move(children[0].matcher);
      return std::make_unique<ScaledMatcher>(std::move(children[0].matcher),
                                             1.0f / static_cast<float>(compilers_.size()));
    }
    return std::make_unique<ORMatcher>(std::move(children), compilers_.size());
  }
};

// ---------------------------------------------------------------- NOT

class NOTMatcher final : public Matcher {
 public:
  NOTMatcher(std::uint32_t doc_count, std::unique_ptr<Matcher> negated)
      : count_(doc_count), negated_{std::move(negated)} {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  float Score() override { return 0.0f; }

 private:
  std::uint32_t find(std::uint32_t target) {
    for (; target < count_; ++target) {
      if (!negated_.matcher || negated_.advance(target) != target) return doc_ = target;
    }
    return doc_ = kNoMoreDocs;
  }
  std::uint32_t count_;
  MatcherCursor negated_;  // no matcher when nothing in the segment is negated
  std::uint32_t doc_ = kUnstarted;
};

class NOTCompiler final : public Compiler {
 public:
  NOTCompiler(const QueryPtr& negated, const Searcher& s) : negated_(negated->Make_Compiler(s)) {}
  void Normalize(float norm) override { negated_->Normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    return std::make_unique<NOTMatcher>(seg.reader->Doc_Count(), negated_->Make_Matcher(seg));
  }

 private:
  std::unique_ptr<Compiler> negated_;
};

// ---------------------------------------------------------------- required + optional

class ReqOptMatcher final : public Matcher {
 public:
  ReqOptMatcher(std::unique_ptr<Matcher> required, std::unique_ptr<Matcher> optional)
      : required_(std::move(required)), optional_{std::move(optional)} {}
  std::uint32_t Next() override { return doc_ = required_->Next(); }
  std::uint32_t Advance(std::uint32_t target) override { return doc_ = required_->Advance(target); }
  float Score() override {
    float score = required_->Score();
    if (optional_.matcher && optional_.advance(doc_) == doc_) return score + optional_.matcher->Score();
    return score * 0.5f;  // coord: one of two clauses matched
  }

 private:
  std::unique_ptr<Matcher> required_;
  MatcherCursor optional_;  // moved only when a score is read
  std::uint32_t doc_ = kUnstarted;
};

class ReqOptCompiler final : public CompositeCompiler {
 public:
  using CompositeCompiler::CompositeCompiler;
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    auto required = compilers_[0]->Make_Matcher(seg);
    if (!required) return nullptr;
    return std::make_unique<ReqOptMatcher>(std::move(required), compilers_[1]->Make_Matcher(seg));
  }
};

}  // namespace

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
std::string NOTQuery::To_String() const { return "-" + negated_->To_String(); }

std::unique_ptr<Compiler> RequiredOptionalQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<ReqOptCompiler>(std::vector<QueryPtr>{required_, optional_}, Boost(), s);
}
std::string RequiredOptionalQuery::To_String() const {
  return "(+" + required_->To_String() + " " + optional_->To_String() + ")";
}

}  // namespace engine
