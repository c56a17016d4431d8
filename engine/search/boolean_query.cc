// Compilers and matchers of the boolean family. A composite's compiler sums
// its children's squared weights (times its boost squared) and hands the
// query norm down; its matcher walks the children's matchers.
#include "engine/search/boolean_query.h"

#include <algorithm>
#include <array>

#include "engine/search/intersection.h"
#include "engine/search/searcher.h"
#include "engine/search/similarity.h"

namespace engine {
namespace {

// Builds the display form by wrapping the children's own strings in parentheses, with `op` between
// neighbours: children "a" and "b" with " AND " give "(a AND b)". No children give "()".
std::string join(const std::vector<QueryPtr>& children, const char* op) {
  std::string s = "(";
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i) s += op;
    s += children[i]->To_String();
  }
  return s + ")";
}

// The scorers of composite match sets, each combining its children's
// scores as its matcher below does (similarity.h).

// ANDMatcher: the children's scores summed in order.
class SumScorer final : public DocScorer {
 public:
  explicit SumScorer(std::vector<std::unique_ptr<DocScorer>> children) : children_(std::move(children)) {}
  // Starts from 0 and folds each child's score with conjunction_add in the children's order, which
  // is the order ANDMatcher::Score uses, so a set's scorer and the matcher produce the same float
  // for a document.
  float Score(std::uint32_t doc) override {
    float sum = 0.0f;
    for (auto& c : children_) sum = conjunction_add(sum, c->Score(doc));
    return sum;
  }

 private:
  std::vector<std::unique_ptr<DocScorer>> children_;
};

// ScaledMatcher: a disjunction's lone clause.
class ScaledScorer final : public DocScorer {
 public:
  ScaledScorer(std::unique_ptr<DocScorer> inner, float factor) : inner_(std::move(inner)), factor_(factor) {}
  // Applies the same lone_clause_score step as ScaledMatcher::Score, with the factor the compiler
  // computed from the query's full clause count.
  float Score(std::uint32_t doc) override { return lone_clause_score(inner_->Score(doc), factor_); }

 private:
  std::unique_ptr<DocScorer> inner_;
  float factor_;
};

// ORMatcher: the scores of the children holding the document, summed in
// order, times coord.
class ORScorer final : public DocScorer {
 public:
  ORScorer(std::vector<MatchSet> children, std::size_t clauses)
      : children_(std::move(children)), clauses_(clauses) {}
  // Only children whose set holds `doc` add a score, in child order as ORMatcher::Score does. The
  // coord is taken over clauses_, the query's full clause count, so clauses absent from the
  // segment still lower it. With 3 clauses and the document in 1, the sum is scaled by 1/3.
  float Score(std::uint32_t doc) override {
    CoordSum sum;
    for (MatchSet& c : children_)
      if (c.Has(doc)) sum.add(c.scorer->Score(doc));
    return sum.score(clauses_);
  }

 private:
  std::vector<MatchSet> children_;
  std::size_t clauses_;
};

// ReqOptMatcher.
class ReqOptScorer final : public DocScorer {
 public:
  ReqOptScorer(std::unique_ptr<DocScorer> required, MatchSet optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}
  // Consults the optional set only when it has a matcher and holds `doc`. Otherwise the required
  // score goes through required_alone, as ReqOptMatcher::Score does.
  float Score(std::uint32_t doc) override {
    const float score = required_->Score(doc);
    if (optional_.has_matcher && optional_.Has(doc)) return required_with_optional(score, optional_.scorer->Score(doc));
    return required_alone(score);
  }

 private:
  std::unique_ptr<DocScorer> required_;
  MatchSet optional_;
};

class CompositeCompiler : public Compiler {
 public:
  // One compiler per child, in the children's order. Every matcher, bound and scorer built below
  // sums in this order.
  CompositeCompiler(const std::vector<QueryPtr>& children, float boost, const Searcher& s) : boost_(boost) {
    for (const QueryPtr& q : children) compilers_.push_back(q->Make_Compiler(s));
  }
  // With children at 0.5 and 0.25 and boost 2, this gives (0.5 + 0.25) * 2 * 2 = 3.
  float Sum_Of_Squared_Weights() const override {
    float sum = 0.0f;
    for (const auto& c : compilers_) sum += c->Sum_Of_Squared_Weights();
    return sum * boost_ * boost_;
  }
  // The boost is folded into the norm each child receives: norm 0.5 with boost 2 hands 1.0 to
  // every child.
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
  // Next and Advance both go through find. Advance never targets a document before the one after
  // the current position, so a target behind the walk cannot move it back.
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  // Sums in child order with conjunction_add, the same operations SumScorer and the set bounds
  // use.
  float Score() override {
    float sum = 0.0f;
    for (MatcherCursor& c : children_) sum = conjunction_add(sum, c.matcher->Score());
    return sum;
  }

 private:
  std::uint32_t find(std::uint32_t target) {
    // Once exhausted the matcher stays exhausted, and a target at or past kUnstarted also ends the
    // walk. The intersection itself is the shared walk over all children.
    if (doc_ == kNoMoreDocs || target >= kUnstarted) return doc_ = kNoMoreDocs;
    return doc_ = intersect(children_, target);
  }
  std::vector<MatcherCursor> children_;
  std::uint32_t doc_ = kUnstarted;
};

class ANDCompiler final : public CompositeCompiler {
 public:
  using CompositeCompiler::CompositeCompiler;
  // An empty conjunction, or any child with no matcher in this segment, matches nothing here. A
  // child matching every document adds 0 to the score and narrows nothing, so it is left out of
  // the walk; only the last such is kept, as the result when no other child remains. A single
  // remaining child is returned unwrapped.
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
  // The smallest child estimate, never above the segment's document count. With 1000 documents and
  // children at 50 and 300, the estimate is 50. No children give 0.
  std::uint64_t Estimated_Matches(const SegmentView& seg) const override {
    if (compilers_.empty()) return 0;
    std::uint64_t least = seg.reader->Doc_Count();
    for (const auto& c : compilers_) least = std::min(least, c->Estimated_Matches(seg));
    return least;
  }
  // The children's sets intersected (a set of every document drops out, as
  // its matcher does); a block's bound is the sum of the children's, in the
  // order the matcher sums their scores.
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    const std::uint32_t count = seg.reader->Doc_Count();
    MatchSet out(count);
    // False for an empty conjunction, which then takes the nothing-matches exit below.
    bool every_matcher = !compilers_.empty();
    // Stays true until the first child with a restricted set. That child's docs are moved in, and
    // later ones are intersected into them.
    out.all = true;
    if (needs.bounds) out.bounds.assign(bound_blocks(count), 0.0f);
    std::vector<std::unique_ptr<DocScorer>> scorers;  // of the children the matcher sums
    std::size_t summed = 0;
    for (const auto& c : compilers_) {
      MatchSet child = c->Make_Match_Set(seg, needs);
      if (!child.has_matcher) {
        every_matcher = false;
        break;
      }
      if (!child.all) {
        if (out.all) out.docs = std::move(child.docs);
        else out.docs.And(child.docs);
        out.all = false;
      }
      // kNoMatch absorbs: a block where any child cannot match cannot match here. Otherwise the
      // bounds are folded with conjunction_add in child order: bounds 1.5 then 2.0 give
      // conjunction_add(conjunction_add(0, 1.5), 2.0), which mirrors the matcher's sum.
      for (std::size_t k = 0; k < out.bounds.size(); ++k) {
        const float b = child.Bound(k);
        out.bounds[k] = out.bounds[k] == kNoMatch || b == kNoMatch ? kNoMatch : conjunction_add(out.bounds[k], b);
      }
      // A matches-all child still took part in the docs and bounds above, but, as in Make_Matcher,
      // it is not summed.
      if (child.matcher_all) continue;
      ++summed;
      out.scorer_walks = out.scorer_walks || child.scorer_walks;
      if (child.scorer) scorers.push_back(std::move(child.scorer));
    }
    // Mirrors Make_Matcher returning null: any child without a matcher gives an empty set whose
    // every block bound is kNoMatch.
    if (!every_matcher) {  // no matcher here: nothing matches
      MatchSet none(count);
      if (needs.bounds) none.bounds.assign(bound_blocks(count), kNoMatch);
      return none;
    }
    out.has_matcher = true;
    // True only when every child matched all documents, so a parent AND can drop this set as it
    // drops such children.
    out.matcher_all = summed == 0;
    if (needs.scorer) {
      // When no summed child gave a scorer, every document scores 0.
      if (scorers.empty()) out.scorer = std::make_unique<ConstantScorer>(0.0f);
      else if (scorers.size() == 1) out.scorer = std::move(scorers[0]);
      else out.scorer = std::make_unique<SumScorer>(std::move(scorers));
    }
    return out;
  }
};

// ---------------------------------------------------------------- OR

class ORMatcher final : public Matcher {
 public:
  // clauses_ is the query's clause count, not the number of children present, so that coord counts
  // absent clauses.
  ORMatcher(std::vector<MatcherCursor> children, std::size_t clauses)
      : children_(std::move(children)), clauses_(clauses) {}
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }
  // Relies on find having moved every child to at or past doc_, so the children sitting exactly on
  // doc_ are the ones matching it.
  float Score() override {
    CoordSum sum;
    for (MatcherCursor& c : children_)
      if (c.doc == doc_) sum.add(c.matcher->Score());
    return sum.score(clauses_);
  }
  // Batches merged from the children's own batches; the children are then
  // driven by batches too, and the single-step position is never kept.
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    // One buffer per child, made on the first batch call.
    if (buffers_.empty()) buffers_.resize(children_.size());
    std::uint32_t n = 0;
    while (n < max) {
      std::uint32_t best = kNoMoreDocs;
      for (std::size_t i = 0; i < children_.size(); ++i) {
        Buffer& b = buffers_[i];
        // A buffer is refilled only once consumed. A child returning an empty batch is marked done
        // and never asked again.
        if (b.pos == b.len && !b.done) {
          // A null score array is passed down when the caller takes no scores, sparing the
          // children that work.
          b.len = children_[i].matcher->Next_Batch(b.docs.data(), scores ? b.scores.data() : nullptr, kBuffered);
          b.pos = 0;
          b.done = b.len == 0;
        }
        if (b.pos < b.len) best = std::min(best, b.docs[b.pos]);
      }
      if (best == kNoMoreDocs) break;
      CoordSum sum;
      // Every child whose head equals the smallest document adds its score in child order and
      // steps past it. With heads 5, 5 and 9, document 5 gets two scores and the next round yields
      // 9.
      for (Buffer& b : buffers_) {
        if (b.pos >= b.len || b.docs[b.pos] != best) continue;
        if (scores) sum.add(b.scores[b.pos]);
        ++b.pos;
      }
      docs[n] = best;
      if (scores) scores[n] = sum.score(clauses_);
      ++n;
    }
    return n;
  }

 private:
  // Moves every child to at or past the target and takes the smallest position. With children
  // landing on 12 and 15 from target 10, the result is 12, and the child on 15 keeps its place for
  // a later call.
  std::uint32_t find(std::uint32_t target) {
    if (doc_ == kNoMoreDocs || target >= kUnstarted) return doc_ = kNoMoreDocs;
    std::uint32_t best = kNoMoreDocs;
    for (MatcherCursor& c : children_) best = std::min(best, c.advance(target));
    return doc_ = best;
  }
  // Each child's batch holds up to 128 documents and scores.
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
  float Score() override { return lone_clause_score(inner_->Score(), factor_); }
  // The inner matcher fills the caller's arrays, and the scores are then scaled in place.
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    const std::uint32_t n = inner_->Next_Batch(docs, scores, max);
    if (scores)
      for (std::uint32_t i = 0; i < n; ++i) scores[i] = lone_clause_score(scores[i], factor_);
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
  // Clauses with no matcher in this segment are dropped, but coord still counts them through
  // compilers_.size().
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    std::vector<MatcherCursor> children;
    for (const auto& c : compilers_)
      if (auto m = c->Make_Matcher(seg)) children.push_back(MatcherCursor{std::move(m)});
    if (children.empty()) return nullptr;
    if (children.size() == 1) {
      // Only one clause can match here: its score times coord = 1 / clauses.
      if (compilers_.size() == 1) return std::move(children[0].matcher);
      // With 3 clauses and one present, the lone matcher is wrapped with lone_clause_factor(3).
      return std::make_unique<ScaledMatcher>(std::move(children[0].matcher), lone_clause_factor(compilers_.size()));
    }
    return std::make_unique<ORMatcher>(std::move(children), compilers_.size());
  }
  // The sum of child estimates, capped at the document count: 600 and 700 over 1000 documents give
  // 1000.
  std::uint64_t Estimated_Matches(const SegmentView& seg) const override {
    std::uint64_t sum = 0;
    for (const auto& c : compilers_) sum += c->Estimated_Matches(seg);
    return std::min<std::uint64_t>(sum, seg.reader->Doc_Count());
  }
  // The children's sets united; a block's bound is the sum of the bounds of
  // the children that may match there, times coord as if all of them did,
  // in the matcher's own operations (a lone child's scaled score included).
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    const std::uint32_t count = seg.reader->Doc_Count();
    MatchSet out(count);
    std::vector<MatchSet> present;  // the children with a matcher here, in order
    for (const auto& c : compilers_) {
      MatchSet child = c->Make_Match_Set(seg, needs);
      if (!child.has_matcher) continue;
      // Once any child matches every document, out.all stays true and later children's docs are
      // not merged.
      if (child.all) out.all = true;
      else if (!out.all) out.docs.Or(child.docs);
      out.scorer_walks = out.scorer_walks || child.scorer_walks;
      present.push_back(std::move(child));
    }
    const float factor = lone_clause_factor(compilers_.size());
    out.has_matcher = !present.empty();
    // Only a single present child that itself matches all qualifies; with two or more, coord makes
    // scores vary.
    out.matcher_all = present.size() == 1 && present[0].matcher_all;
    if (needs.bounds) {
      // Every block starts as kNoMatch and gains a bound only where some present child may match.
      out.bounds.assign(bound_blocks(count), kNoMatch);
      for (std::size_t k = 0; k < out.bounds.size(); ++k) {
        if (present.size() == 1) {
          const float b = present[0].Bound(k);
          // A lone child's bound is scaled exactly as ScaledMatcher scales its scores, and is left
          // as is for a one-clause query.
          if (b != kNoMatch) out.bounds[k] = compilers_.size() == 1 ? b : lone_clause_score(b, factor);
          continue;
        }
        CoordSum sum;
        for (const MatchSet& child : present)
          if (const float b = child.Bound(k); b != kNoMatch) sum.add(b);
        // Coord is applied as if every child with a bound here matched, which bounds any document
        // of the block from above.
        if (sum.matching > 0) out.bounds[k] = sum.score(compilers_.size());
      }
    }
    // The scorer follows the same three cases as Make_Matcher.
    if (needs.scorer && !present.empty()) {
      if (present.size() == 1)
        out.scorer = compilers_.size() == 1 ? std::move(present[0].scorer)
                                            : std::make_unique<ScaledScorer>(std::move(present[0].scorer), factor);
      else
        out.scorer = std::make_unique<ORScorer>(std::move(present), compilers_.size());
    }
    return out;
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
  // Scans forward one document at a time from target. A document is returned when the negated
  // matcher, advanced to it, lands elsewhere: with negated documents 3 and 4, a scan from 3 skips
  // 3 and 4 and returns 5. Past the document count it ends with kNoMoreDocs.
  std::uint32_t find(std::uint32_t target) {
    for (; target < count_; ++target) {
      // With no negated matcher in this segment, every document matches.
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
  // The norm is passed on unchanged; this compiler applies no boost of its own.
  void Normalize(float norm) override { negated_->Normalize(norm); }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    // The negated matcher may be null here; NOTMatcher then matches every document.
    return std::make_unique<NOTMatcher>(seg.reader->Doc_Count(), negated_->Make_Matcher(seg));
  }
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    // Only the negated documents are needed, so no bounds or scorer are requested.
    MatchSet negated = negated_->Make_Match_Set(seg, MatchSetNeeds{});
    MatchSet out(seg.reader->Doc_Count());
    out.has_matcher = true;
    // When the negated set covers every document, out.docs keeps its initial state. Otherwise the
    // result is the complement of the negated docs.
    if (!negated.all) {
      out.docs = std::move(negated.docs);
      out.docs.Flip();
    }
    // Every match scores 0, so every block bound is 0.
    if (needs.bounds) out.Constant_Bounds(0.0f);
    if (needs.scorer) out.scorer = std::make_unique<ConstantScorer>(0.0f);
    return out;
  }

 private:
  std::unique_ptr<Compiler> negated_;
};

// ---------------------------------------------------------------- required + optional

class ReqOptMatcher final : public Matcher {
 public:
  ReqOptMatcher(std::unique_ptr<Matcher> required, std::unique_ptr<Matcher> optional)
      : required_(std::move(required)), optional_{std::move(optional)} {}
  // The position is the required matcher's; doc_ is kept for Score.
  std::uint32_t Next() override { return doc_ = required_->Next(); }
  std::uint32_t Advance(std::uint32_t target) override { return doc_ = required_->Advance(target); }
  // The optional matcher is advanced to doc_ only when a score is read. This works because doc_
  // only moves forward.
  float Score() override {
    float score = required_->Score();
    if (optional_.matcher && optional_.advance(doc_) == doc_)
      return required_with_optional(score, optional_.matcher->Score());
    return required_alone(score);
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
    // compilers_[0] is the required clause and compilers_[1] the optional one, as
    // RequiredOptionalQuery::Make_Compiler builds them. Without a required matcher nothing
    // matches.
    auto required = compilers_[0]->Make_Matcher(seg);
    if (!required) return nullptr;
    return std::make_unique<ReqOptMatcher>(std::move(required), compilers_[1]->Make_Matcher(seg));
  }
  // Only required documents match, so the optional clause does not change the count.
  std::uint64_t Estimated_Matches(const SegmentView& seg) const override {
    return compilers_[0]->Estimated_Matches(seg);
  }
  // The required clause's documents; a block's bound adds the optional
  // clause's where it may match, and is halved where it cannot, as the
  // matcher halves a lone required score.
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    MatchSet out = compilers_[0]->Make_Match_Set(seg, needs);
    if (!out.has_matcher) return out;
    // Cleared so that a parent AND keeps this set among its summed children: its scores go through
    // required_alone or required_with_optional.
    out.matcher_all = false;
    // Skips building the optional set when neither bounds nor a scorer will read it.
    if (!needs.bounds && !needs.scorer) return out;
    MatchSet optional = compilers_[1]->Make_Match_Set(seg, needs);
    // Runs only when bounds were requested; otherwise out.bounds is empty.
    for (std::size_t k = 0; k < out.bounds.size(); ++k) {
      if (out.bounds[k] == kNoMatch) continue;
      const float b = optional.has_matcher ? optional.Bound(k) : kNoMatch;
      out.bounds[k] = b == kNoMatch ? required_alone(out.bounds[k]) : required_with_optional(out.bounds[k], b);
    }
    if (needs.scorer) {
      out.scorer_walks = out.scorer_walks || optional.scorer_walks;
      // The required scorer is wrapped together with the whole optional set, which it consults per
      // document.
      out.scorer = std::make_unique<ReqOptScorer>(std::move(out.scorer), std::move(optional));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Compiler> ANDQuery::Make_Compiler(const Searcher& s) const {
  // Passes the query's boost to the compiler, which folds it into the weights and the norm.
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
// A negation is shown as "-" before the negated query's own string.
std::string NOTQuery::To_String() const { return "-" + negated_->To_String(); }

std::unique_ptr<Compiler> RequiredOptionalQuery::Make_Compiler(const Searcher& s) const {
  // The order required, then optional, is what ReqOptCompiler reads as compilers_[0] and
  // compilers_[1].
  return std::make_unique<ReqOptCompiler>(std::vector<QueryPtr>{required_, optional_}, Boost(), s);
}
std::string RequiredOptionalQuery::To_String() const {
  // Shown as "(+required optional)", for example "(+a b)".
  return "(+" + required_->To_String() + " " + optional_->To_String() + ")";
}

void ANDQuery::Add_Word_Patterns(WordPatterns* patterns) const {
  // Gathers the word patterns of every child, in order.
  for (const QueryPtr& c : children_) c->Add_Word_Patterns(patterns);
}
void ORQuery::Add_Word_Patterns(WordPatterns* patterns) const {
  for (const QueryPtr& c : children_) c->Add_Word_Patterns(patterns);
}
void RequiredOptionalQuery::Add_Word_Patterns(WordPatterns* patterns) const {
  // Both clauses contribute patterns, the optional one as well as the required one.
  required_->Add_Word_Patterns(patterns);
  optional_->Add_Word_Patterns(patterns);
}

}  // namespace engine
