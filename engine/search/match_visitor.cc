/*
 * Hands every live match of a query, with its score, to a MatchVisitor, either alone
 * (Visit_Matches) or beside a ranked page (Visit_Matches_Paged); Score_Matches scores chosen
 * documents instead. Per segment the searcher picks between a match set, read by visit_set, and a
 * matcher read in batches through LiveMatches; visitors that count sets get one DocSet per segment
 * through Count_Set. VisitingMatcher sits between a matcher and a collector so the visitor sees
 * the live documents the collector reads. Scores reaching Visit are never NaN or infinite, those
 * become 0, and Begin_Segment comes before a segment's first match.
 */
#include "engine/search/match_visitor.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/search/collector.h"
#include "engine/search/compiler.h"
#include "engine/search/match_set.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// Hands the live matches the collector reads on to the visitor, whichever
// way the collector reads them (batches, or single steps scored only when
// kept).
class VisitingMatcher final : public Matcher {
 public:
  // `gathered`: when not null, the live matches are set there (for
  // MatchVisitor::Count_Set once the walk is over) instead of shown.
  VisitingMatcher(Matcher& inner, const Deletions* deleted, MatchVisitor& visitor, DocSet* gathered)
      : inner_(inner), deleted_(deleted), visitor_(visitor), gathered_(gathered), scores_(visitor.Wants_Scores()) {}

  // Each document is shown as the collector steps onto it, before the collector decides whether to
  // keep it.
  std::uint32_t Next() override { return show(inner_.Next()); }
  std::uint32_t Advance(std::uint32_t target) override { return show(inner_.Advance(target)); }
  float Score() override { return inner_.Score(); }
  std::uint32_t Next_Batch(std::uint32_t* docs, float* scores, std::uint32_t max) override {
    const std::uint32_t n = inner_.Next_Batch(docs, scores, max);
    // Gathering: the live documents go to the set only; docs and scores are returned untouched for
    // the collector.
    if (gathered_) {
      for (std::uint32_t k = 0; k < n; ++k)
        if (!(deleted_ && deleted_->Get(docs[k]))) gathered_->Set(docs[k]);
      return n;
    }
    std::uint32_t live = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      if (deleted_ && deleted_->Get(docs[k])) continue;
      live_docs_[live] = docs[k];
      // Live documents are copied to this matcher's own buffer, so the visitor sees only those
      // while the collector still gets all n.
      live_scores_[live] = std::isfinite(scores[k]) ? scores[k] : 0.0f;
      ++live;
      // A full buffer is handed on at once, so any n fits: 600 live documents reach the visitor as
      // 256, 256 and 88.
      if (live == kBatch) {
        visitor_.Visit(live_docs_, live_scores_, live);
        live = 0;
      }
    }
    if (live > 0) visitor_.Visit(live_docs_, live_scores_, live);
    // n, not live, so the collector's count follows the inner matcher.
    return n;
  }
  bool Matches_All() const override { return inner_.Matches_All(); }

 private:
  static constexpr std::uint32_t kBatch = 256;
  // kNoMoreDocs and deleted documents pass through unshown; the inner matcher is asked for a score
  // only when the visitor wants scores.
  std::uint32_t show(std::uint32_t doc) {
    if (doc != kNoMoreDocs && !(deleted_ && deleted_->Get(doc))) {
      if (gathered_) {
        gathered_->Set(doc);
        return doc;
      }
      float score = 0.0f;
      if (scores_) {
        score = inner_.Score();
        if (!std::isfinite(score)) score = 0.0f;
      }
      visitor_.Visit(&doc, &score, 1);
    }
    return doc;
  }
  Matcher& inner_;
  const Deletions* deleted_;
  MatchVisitor& visitor_;
  DocSet* gathered_;
  bool scores_;
  std::uint32_t live_docs_[kBatch];
  float live_scores_[kBatch];
};

// Hands the live matches of a segment taken as a set (Searcher::
// Uses_Match_Set) to the visitor, scored by the set's scorer when it reads
// scores; returns their number.
std::uint32_t visit_set(const Compiler& compiler, const SegmentView& segment, std::size_t si,
                        MatchVisitor& visitor) {
  constexpr std::uint32_t kBatch = 256;
  const bool scored = visitor.Wants_Scores();
  const bool bounded = scored && visitor.Wants_Scored_Sets();
  MatchSet set = Searcher::Live_Match_Set(compiler, segment, MatchSetNeeds{bounded, scored});
  // No matcher in this segment: nothing matches, and Begin_Segment is not called, as in
  // Visit_Matches.
  if (!set.has_matcher) return 0;
  visitor.Begin_Segment(si);
  // An unscored visitor may take the whole set at once; its count is the set's population.
  if (!scored && visitor.Count_Set(set.docs)) return set.docs.Count();
  // A scored visitor may take the set with its bounds and scorer and rank it itself.
  if (bounded && visitor.Take_Scored_Set(set)) return set.docs.Count();
  std::uint32_t docs[kBatch];
  // Zeroed, so an unscored visitor gets 0 for every document.
  float scores[kBatch] = {};
  std::uint32_t total = 0;
  for (std::uint32_t from = 0, n; (n = set.docs.Take(&from, docs, kBatch)) > 0;) {
    if (scored)
      for (std::uint32_t i = 0; i < n; ++i) {
        const float score = set.scorer->Score(docs[i]);
        scores[i] = std::isfinite(score) ? score : 0.0f;
      }
    visitor.Visit(docs, scores, n);
    total += n;
  }
  return total;
}

}  // namespace

std::uint32_t Visit_Matches(const Searcher& searcher, const Query& query, MatchVisitor& visitor) {
  constexpr std::uint32_t kBatch = 256;
  std::unique_ptr<Compiler> compiler = compile(query, searcher);
  const std::vector<SegmentView>& segments = searcher.Segments();
  std::uint32_t total = 0;
  std::uint32_t docs[kBatch];
  float scores[kBatch];
  for (std::size_t si = 0; si < segments.size(); ++si) {
    if (searcher.Uses_Match_Set(*compiler, segments[si])) {
      total += visit_set(*compiler, segments[si], si, visitor);
      continue;
    }
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(segments[si]);
    if (!matcher) continue;
    visitor.Begin_Segment(si);
    LiveMatches live(*matcher, segments[si].deletions.get());
    // A set-counting visitor gets the segment's live matches as one DocSet; declining it is an
    // error, since it asked.
    if (visitor.Counts_Sets()) {
      DocSet gathered(segments[si].reader->Doc_Count());
      for (std::uint32_t n; (n = live.Next_Batch(docs, scores, kBatch)) > 0;)
        for (std::uint32_t i = 0; i < n; ++i) gathered.Set(docs[i]);
      if (!visitor.Count_Set(gathered)) throw Error("a visitor declined the set it asked for");
      total += live.Count();
      continue;
    }
    for (std::uint32_t n; (n = live.Next_Batch(docs, scores, kBatch)) > 0;) {
      for (std::uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(scores[i])) scores[i] = 0.0f;
      visitor.Visit(docs, scores, n);
    }
    total += live.Count();
  }
  return total;
}

std::vector<float> Score_Matches(const Searcher& searcher, const Query& query, const std::vector<std::uint32_t>& docs) {
  std::vector<float> out(docs.size(), 0.0f);
  if (docs.empty()) return out;
  std::vector<std::size_t> order(docs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ascending documents let each segment's scorer be built once and asked in order; each score
  // still lands at its input position.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return docs[a] < docs[b]; });
  std::unique_ptr<Compiler> compiler = compile(query, searcher);
  const std::vector<SegmentView>& segments = searcher.Segments();
  std::size_t si = 0;
  std::optional<MatcherScorer> scorer;
  for (std::size_t i : order) {
    const std::uint32_t doc = docs[i];
    bool moved = false;
    // Moves to the last segment whose base is at or below doc: bases 0, 100, 250 and doc 120 stop
    // at base 100, local document 20.
    while (si + 1 < segments.size() && segments[si + 1].base <= doc) {
      ++si;
      moved = true;
    }
    if (moved || !scorer) scorer.emplace(matcher_source(*compiler, segments[si]));
    const float score = scorer->Score(doc - segments[si].base);
    out[i] = std::isfinite(score) ? score : 0.0f;
  }
  return out;
}

VisitedPage Visit_Matches_Paged(const Searcher& searcher, const Query& query, const std::vector<SortRule>& rules,
                                std::uint32_t offset, std::uint32_t num_wanted, MatchVisitor& visitor) {
  // As Searcher::Hits does.
  static const std::vector<SortRule> kRelevance = {SortRule{SortRule::SCORE, "", false}};
  const std::vector<SortRule>& sort = rules.empty() ? kRelevance : rules;
  const std::vector<SegmentView>& segments = searcher.Segments();
  // The collector keeps offset + num_wanted, capped at Doc_Max and summed in 64 bits so it cannot
  // wrap: offset 10 and 20 wanted keep 30.
  const auto wanted =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{offset} + num_wanted, searcher.Doc_Max()));
  std::unique_ptr<Compiler> compiler = compile(query, searcher);
  VisitedPage out;
  // Where the search takes a segment's matches as a set, it never walks
  // them all: the page comes from the search, the matches from the sets.
  for (const SegmentView& segment : segments) {
    // If any segment takes the set path, Hits gives the page and Visit_Matches feeds the visitor,
    // so the query runs twice.
    if (!searcher.Uses_Match_Set(*compiler, segment)) continue;
    const SortSpec spec{sort};
    engine::Hits hits = searcher.Hits(query, offset, num_wanted, &spec);
    out.total = Visit_Matches(searcher, query, visitor);
    out.page = hits.Page();
    return out;
  }
  std::unique_ptr<Collector> collector = Make_Collector(sort, segments, wanted);
  for (std::size_t si = 0; si < segments.size(); ++si) {
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(segments[si]);
    if (!matcher) continue;
    visitor.Begin_Segment(si);
    std::optional<DocSet> gathered;
    if (visitor.Counts_Sets()) gathered.emplace(segments[si].reader->Doc_Count());
    // The collector reads through VisitingMatcher, so the visitor sees exactly the documents
    // collected.
    VisitingMatcher visiting(*matcher, segments[si].deletions.get(), visitor, gathered ? &*gathered : nullptr);
    LiveMatches live(visiting, segments[si].deletions.get());
    collector->Collect(si, live);
    out.total += live.Count();
    // Checked after Collect, once the segment's set is complete.
    if (gathered && !visitor.Count_Set(*gathered)) throw Error("a visitor declined the set it asked for");
  }
  out.page = collector->Ranked();
  // Ranked holds up to wanted entries; the first offset are dropped: offset 10 of 30 leaves 20,
  // and an offset past the end leaves an empty page.
  out.page.erase(out.page.begin(), out.page.begin() + std::min<std::size_t>(offset, out.page.size()));
  return out;
}

}  // namespace engine
