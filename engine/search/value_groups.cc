// Grouping and counting work on ordinals, which need no string work per
// match: a match's row holds its ordinal in every field read (one memory
// read for all of them, which is what a match costs in a large segment),
// and each segment's ordinals are mapped to ordinals of the values of all
// the searcher's segments (global ordinals, kept while the segments stay
// the same), so that groups and counts of every segment fall into one array
// and nothing is joined at the end.
#include "engine/search/value_groups.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "engine/index/codec/sort_column.h"
#include "engine/index/segment_format.h"
#include "engine/search/match_set.h"
#include "engine/search/compiler.h"
#include "engine/search/consumer.h"
#include "engine/search/global_ordinals.h"
#include "engine/search/ranking.h"
#include "engine/util/error.h"

namespace engine {
namespace {

constexpr std::uint32_t kNone = 0xffffffffu;

struct Group {
  std::uint32_t global;  // the value's global ordinal (the value count for none)
  std::uint32_t count;
  Candidate best;  // doc kNone (score -inf) until one of its matches is scored
};

// The fields a request reads, each once: the group field (if any) first.
std::vector<std::string> fields_read(const std::string& group_field, const std::vector<std::string>& facet_fields) {
  std::vector<std::string> out;
  if (!group_field.empty()) out.push_back(group_field);
  for (const std::string& f : facet_fields)
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

// Groups and facets as a consumer of matches: every match counted in its
// group and in the facets, and the best match of each group that can reach
// the page of groups found as the page collectors find theirs.
class GroupConsumer final : public Consumer {
 public:
  // `group_wanted`: the groups of the page and those before it, the only
  // ones whose best match must be known.
  GroupConsumer(const std::vector<SegmentView>& segments, const std::vector<SortRule>& rules,
                const std::string& group_field, const std::vector<std::string>& facet_fields,
                std::uint64_t group_wanted)
      : segments_(segments), keys_(rules, segments), group_wanted_(group_wanted),
        scored_(std::any_of(rules.begin(), rules.end(), [](const SortRule& r) { return r.type == SortRule::SCORE; })),
        grouping_(!group_field.empty()) {
    const std::vector<std::string> fields = fields_read(group_field, facet_fields);
    if (fields.empty()) return;
    values_ = global_ordinals(segments, fields);
    if (grouping_) slots_.assign(std::size_t{values_->Value_Count(0)} + 1, kNone);
    for (const std::string& f : facet_fields) {
      const auto at = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), f) - fields.begin());
      facet_at_.push_back(at);
      counts_.emplace_back(std::size_t{values_->Value_Count(at)} + 1, 0);
    }
    maps_.resize(fields.size());
  }

  // Groups ranked by date need no score to find their best messages: those
  // of the page are scored afterwards (Score_Matches), not every match.
  // Groups by highest score first take sets with score bounds: every match
  // is counted, but only the blocks that may still hold the best match of
  // one of the first `group_wanted` groups are scored.
  ScoreMode Score_Mode() const override {
    if (!grouping_ || !scored_) return ScoreMode::kNone;
    return keys_.Score_First() ? ScoreMode::kTop : ScoreMode::kAll;
  }
  bool Scored() const { return scored_; }

  void Begin_Segment(std::size_t segment) override {
    segment_ = segment;
    keys_.Begin(segment);
    if (!values_) return;
    rows_ = &values_->Rows(segment);
    for (std::size_t f = 0; f < maps_.size(); ++f) maps_[f] = values_->Map(f, segment);
  }
  bool Takes_Set() const override { return true; }

  // Reading no score, the walk scores nothing.
  void Collect(LiveMatches& matches) override {
    const bool scored = Score_Mode() != ScoreMode::kNone;
    std::uint32_t docs[kMatchBatch];
    float scores[kMatchBatch] = {};
    if (counts_sets()) {
      DocSet live(segments_[segment_].reader->Doc_Count());
      for (std::uint32_t n; (n = matches.Next_Batch(docs, nullptr, kMatchBatch)) > 0;)
        for (std::uint32_t i = 0; i < n; ++i) live.Set(docs[i]);
      count_set(live);
      return;
    }
    for (std::uint32_t n; (n = matches.Next_Batch(docs, scored ? scores : nullptr, kMatchBatch)) > 0;) {
      if (scored)
        for (std::uint32_t i = 0; i < n; ++i) scores[i] = kept_score(scores[i]);
      visit(docs, scores, n);
    }
  }

  void Collect_Set(const MatchSet& set) override {
    const ScoreMode mode = Score_Mode();
    if (mode == ScoreMode::kNone && counts_sets()) return count_set(set.docs);
    if (mode == ScoreMode::kTop && take_scored_set(set)) return;
    std::uint32_t docs[kMatchBatch];
    float scores[kMatchBatch] = {};
    for (std::uint32_t from = 0, n; (n = set.docs.Take(&from, docs, kMatchBatch)) > 0;) {
      if (mode != ScoreMode::kNone)
        for (std::uint32_t i = 0; i < n; ++i) scores[i] = kept_score(set.scorer->Score(docs[i]));
      visit(docs, scores, n);
    }
  }

  // The groups ranked [offset, offset + limit), and how many there are.
  std::vector<MatchGroup> Groups(std::uint32_t offset, std::uint32_t limit, std::uint32_t* total) {
    *total = static_cast<std::uint32_t>(groups_.size());
    std::vector<std::uint32_t> rank(groups_.size());
    for (std::uint32_t i = 0; i < rank.size(); ++i) rank[i] = i;
    // Only the groups up to the page's end are put in order.
    const std::size_t end = std::min<std::uint64_t>(std::uint64_t{offset} + limit, rank.size());
    std::partial_sort(rank.begin(), rank.begin() + static_cast<std::ptrdiff_t>(end), rank.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return before(a, b); });
    std::vector<MatchGroup> out;
    for (std::size_t r = std::min<std::size_t>(offset, end); r < end; ++r) {
      const Group& g = groups_[rank[r]];
      // Sets score every group up to the page's end.
      if (g.best.doc == kNone) throw Error("a group of the page has no best match");
      MatchGroup m;
      m.has_value = g.global != values_->Value_Count(0);
      if (m.has_value) m.value = values_->Value(0, g.global);
      m.count = g.count;
      m.best = ScoredDoc{g.best.doc, g.best.score};
      out.push_back(std::move(m));
    }
    return out;
  }

  std::vector<ValueCount> Facet(std::size_t k, std::size_t size) const {
    const std::size_t f = facet_at_[k];
    const std::vector<std::uint32_t>& counts = counts_[k];
    // Global ordinals ascend with the values: equal counts stay in value order.
    std::vector<std::uint32_t> found;
    for (std::uint32_t g = 0; g < values_->Value_Count(f); ++g)
      if (counts[g] > 0) found.push_back(g);
    const std::size_t kept = std::min(size, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept), found.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return counts[a] != counts[b] ? counts[a] > counts[b] : a < b; });
    std::vector<ValueCount> out;
    for (std::size_t i = 0; i < kept; ++i) out.push_back(ValueCount{std::string(values_->Value(f, found[i])), counts[found[i]]});
    return out;
  }

 private:
  static constexpr std::size_t kBlockWords = kBoundBlockDocs / 64;

  // A set taken whole when no score is read: facets alone, or groups ranked
  // by a date that rises with the document number here, whose best matches
  // are the first ones met from the set's preferred end.
  bool counts_sets() const { return values_ && Score_Mode() == ScoreMode::kNone && (!grouping_ || dated_groups()); }
  void count_set(const DocSet& live) {
    count_all(live);
    if (grouping_) best_by_date(live);
  }
  // Groups by highest score first, from a set with score bounds (false when
  // the set has none, or a scorer that walks).
  bool take_scored_set(const MatchSet& set) {
    if (!values_ || !set.scorer || set.scorer_walks || !set.Has_Bounds()) return false;
    const DocSet& live = set.docs;
    count_all(live);
    const std::size_t blocks = bound_blocks(live.Doc_Count());
    std::vector<std::uint32_t> candidates;  // blocks with live matches
    for (std::size_t k = 0; k < blocks; ++k)
      if (live.Any_In_Words(k * kBlockWords, (k + 1) * kBlockWords)) candidates.push_back(static_cast<std::uint32_t>(k));
    const std::size_t wanted = std::min<std::uint64_t>(group_wanted_, groups_.size());
    if (wanted == 0) return true;
    rank_top(wanted);
    // The worst of the best groups is what a block must beat, as the
    // relevance collector's worst kept match.
    keys_.Block_Ranks().Score_Best_Bound_First(
        std::move(candidates), set.bounds, live.Doc_Count(), keys_.Order(),
        [&]() { return top_.size() == wanted ? &groups_[*top_.rbegin()].best : nullptr; },
        [&](std::uint32_t k) {
          const std::size_t w0 = std::size_t{k} * kBlockWords, w1 = std::min(w0 + kBlockWords, live.Word_Count());
          for (std::size_t w = w0; w < w1; ++w)
            for (std::uint64_t bits = live.Words()[w]; bits != 0; bits &= bits - 1) {
              const auto d = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
              const float score = kept_score(set.scorer->Score(d));
              // Highest score first: a lower score never ranks first.
              if (score < groups_[slots_[maps_[0][rows_->Ord(d, 0)]]].best.score) continue;
              improve(d, keys_.Make(d, score), wanted);
            }
        });
    return true;
  }
  // `n` (at least 1) further live matches of the current segment, with
  // their scores (zeros when none is read).
  void visit(const std::uint32_t* docs, const float* scores, std::uint32_t n) {
    if (!values_) return;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t d = docs[i];
      if (grouping_) group(d, maps_[0][rows_->Ord(d, 0)], scores[i]);
      for (std::size_t k = 0; k < facet_at_.size(); ++k) {
        const std::size_t f = facet_at_[k];
        ++counts_[k][maps_[f][rows_->Ord(d, f)]];
      }
    }
  }

  void group(std::uint32_t d, std::uint32_t global, float score) {
    std::uint32_t& at = slots_[global];
    if (at == kNone) {
      at = static_cast<std::uint32_t>(groups_.size());
      groups_.push_back(Group{global, 1, keys_.Make(d, score)});
      return;
    }
    Group& into = groups_[at];
    ++into.count;
    if (keys_.Loses_On_Score(score, into.best)) return;
    const Candidate c = keys_.Make(d, score);
    if (into.best.doc == kNone || keys_.Order()(c, into.best)) into.best = c;
  }
  // True when the groups are ranked by one field whose column rises with the
  // document number in the current segment (newest or oldest first).
  bool dated_groups() const { return keys_.Rules().size() == 1 && keys_.Dated(); }
  // Counts every match of `live`, the current segment's, in its group (its
  // best left to find) and in the facets: first per ordinal of the segment,
  // straight from the rows, then into the groups and the searcher-wide
  // counts. Over more than half of the segment each value's count is its
  // total less the documents the matches leave out, which are fewer.
  void count_all(const DocSet& live) {
    const std::uint32_t doc_count = live.Doc_Count();
    const bool complement = std::uint64_t{live.Count()} * 2 > doc_count;
    std::vector<std::vector<std::uint32_t>> n(maps_.size());
    for (std::size_t f = 0; f < maps_.size(); ++f)
      n[f] = complement ? rows_->Totals(f) : std::vector<std::uint32_t>(std::size_t{rows_->Value_Count(f)} + 1, 0);
    // Adding 2^32 - 1 takes one away.
    const std::uint32_t step = complement ? 0xffffffffu : 1u;
    auto tally = [&](const auto* cells) {
      const std::size_t width = rows_->Fields();
      const std::uint64_t* words = live.Words();
      for (std::size_t w = 0; w < live.Word_Count(); ++w) {
        std::uint64_t bits = words[w];
        if (complement) {
          bits = ~bits;
          if ((w + 1) * 64 > doc_count) bits &= (std::uint64_t{1} << (doc_count & 63)) - 1;  // the last word's tail
        }
        for (; bits != 0; bits &= bits - 1) {
          const auto* row = cells + (w * 64 + static_cast<std::size_t>(std::countr_zero(bits))) * width;
          for (std::size_t f = 0; f < width; ++f) n[f][row[f]] += step;
        }
      }
    };
    if (const std::uint16_t* narrow = rows_->Narrow()) tally(narrow);
    else tally(rows_->Wide());
    if (grouping_) {
      for (std::uint32_t v = 0; v < n[0].size(); ++v) {
        if (n[0][v] == 0) continue;
        std::uint32_t& at = slots_[maps_[0][v]];
        if (at == kNone) {
          at = static_cast<std::uint32_t>(groups_.size());
          groups_.push_back(Group{maps_[0][v], 0, unscored()});
        }
        groups_[at].count += n[0][v];
      }
    }
    for (std::size_t k = 0; k < facet_at_.size(); ++k) {
      const std::uint32_t* map = maps_[facet_at_[k]];
      const std::vector<std::uint32_t>& counts = n[facet_at_[k]];
      for (std::size_t v = 0; v < counts.size(); ++v) counts_[k][map[v]] += counts[v];
    }
  }
  // The best matches of the groups up to the page's end, for groups ranked
  // by a rising date (dated_groups): the matches are met from the end the
  // sort prefers, and the walk stops once no match further on could rank
  // before the worst of the best groups kept.
  void best_by_date(const DocSet& live) {
    const std::size_t wanted = std::min<std::uint64_t>(group_wanted_, groups_.size());
    if (wanted == 0) return;
    rank_top(wanted);
    const bool newest = keys_.Rules()[0].reverse;
    walk_by_date(live, newest, [&](std::uint32_t d) {
      const Candidate c = keys_.Make(d, 0.0f);
      if (top_.size() == wanted) {
        // Further on, dates are no better: newest first, a document nearer
        // the start could still win a tie by its number.
        Candidate best = c;
        if (newest) best.doc = keys_.Base();
        if (!keys_.Order()(best, groups_[*top_.rbegin()].best)) return false;
      }
      improve(d, c, wanted);
      return true;
    });
  }
  static Candidate unscored() { return Candidate{kNone, -std::numeric_limits<float>::infinity(), 0, {}}; }
  // True when group `a` ranks before group `b`; groups not scored last.
  bool before(std::uint32_t a, std::uint32_t b) const {
    const Candidate &x = groups_[a].best, &y = groups_[b].best;
    if (x.doc == kNone || y.doc == kNone) return x.doc != kNone && y.doc == kNone;
    return keys_.Order()(x, y);
  }
  // The `wanted` best groups scored so far, as top_ keeps them.
  void rank_top(std::size_t wanted) {
    top_.clear();
    in_top_.assign(groups_.size(), false);
    std::vector<std::uint32_t> scored;
    for (std::uint32_t g = 0; g < groups_.size(); ++g)
      if (groups_[g].best.doc != kNone) scored.push_back(g);
    const std::size_t kept = std::min(wanted, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return before(a, b); });
    for (std::size_t i = 0; i < kept; ++i) {
      top_.insert(scored[i]);
      in_top_[scored[i]] = true;
    }
  }
  // Match `d` of the current segment as candidate `c`: its group's best if
  // it ranks before it, and the kept best groups (at most `wanted`) updated.
  void improve(std::uint32_t d, const Candidate& c, std::size_t wanted) {
    const std::uint32_t g = slots_[maps_[0][rows_->Ord(d, 0)]];
    Group& into = groups_[g];
    if (into.best.doc != kNone && !keys_.Order()(c, into.best)) return;
    if (in_top_[g]) top_.erase(g);  // before its key changes
    into.best = c;
    if (top_.size() < wanted || before(g, *top_.rbegin())) {
      top_.insert(g);
      in_top_[g] = true;
      if (top_.size() > wanted) {
        const auto last = std::prev(top_.end());
        in_top_[*last] = false;
        top_.erase(last);
      }
    } else {
      in_top_[g] = false;
    }
  }
  struct GroupOrder {
    const GroupConsumer* visitor;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return visitor->before(a, b); }
  };

  const std::vector<SegmentView>& segments_;
  SortKeys keys_;
  std::uint64_t group_wanted_;
  // While a scored set is taken: the best groups scored so far, best first,
  // and whether each group is among them.
  std::set<std::uint32_t, GroupOrder> top_{GroupOrder{this}};
  std::vector<bool> in_top_;
  bool scored_;                              // some rule ranks by score
  bool grouping_;                            // the group field is field 0 of values_
  std::shared_ptr<const GlobalOrdinals> values_;  // null when nothing is read
  std::vector<std::uint32_t> slots_;           // global ordinal -> index into groups_, or kNone
  std::vector<Group> groups_;
  std::vector<std::size_t> facet_at_;               // per facet asked: its field in values_
  std::vector<std::vector<std::uint32_t>> counts_;  // per facet asked, per global ordinal
  std::size_t segment_ = 0;
  const ValueRows* rows_ = nullptr;            // the current segment's
  std::vector<const std::uint32_t*> maps_;     // per field, the current segment's ordinals to global ones
};

}  // namespace

GroupedMatches Group_Matches(const Searcher& searcher, const Query& query, const GroupRequest& request) {
  static const std::vector<SortRule> kRelevance = {SortRule{SortRule::SCORE, "", false}};
  const std::vector<SortRule>& sort = request.rules.empty() ? kRelevance : request.rules;
  GroupConsumer groups(searcher.Segments(), sort, request.group_field, request.facet_fields,
                       std::uint64_t{request.group_offset} + request.group_limit);
  std::unique_ptr<Compiler> compiler = compile(query, searcher);
  GroupedMatches out;
  if (request.page) {
    // The page as Searcher::Hits finds it, in the same walk.
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{request.offset} + request.num_wanted, searcher.Doc_Max()));
    std::unique_ptr<PageCollector> collector = Make_Collector(sort, searcher.Segments(), wanted);
    out.total = Consume_Matches(searcher, *compiler, *collector, &groups);
    out.page = collector->Ranked();
    out.page.erase(out.page.begin(), out.page.begin() + std::min<std::size_t>(request.offset, out.page.size()));
  } else {
    out.total = Consume_Matches(searcher, *compiler, groups);
  }
  if (!request.group_field.empty()) {
    out.groups = groups.Groups(request.group_offset, request.group_limit, &out.groups_total);
    if (!groups.Scored()) {
      std::vector<std::uint32_t> best;
      for (const MatchGroup& g : out.groups) best.push_back(g.best.doc);
      const std::vector<float> scores = Score_Matches(searcher, *compiler, best);
      for (std::size_t i = 0; i < out.groups.size(); ++i) out.groups[i].best.score = scores[i];
    }
  }
  for (std::size_t f = 0; f < request.facet_fields.size(); ++f)
    out.facets.push_back(groups.Facet(f, request.facet_size));
  return out;
}

}  // namespace engine
