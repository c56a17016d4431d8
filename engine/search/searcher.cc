#include "engine/search/searcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/util/error.h"

namespace engine {

void Searcher::set(std::shared_ptr<const Schema> schema, std::vector<SegmentView> segments,
                   std::vector<std::shared_ptr<const void>> keep_alive) {
  schema_ = std::move(schema);
  segments_ = std::move(segments);
  keep_alive_ = std::move(keep_alive);
  std::uint64_t total = 0;
  for (SegmentView& s : segments_) {
    s.base = static_cast<std::uint32_t>(total);
    total += s.reader->Doc_Count();
  }
  if (total > 0x7fffffffu) throw InvalidArgument("too many documents for one searcher");
  doc_max_ = static_cast<std::uint32_t>(total);
}

const std::shared_ptr<const Schema>& Searcher::Get_Schema() const {
  if (!schema_ && schema_source_) schema_ = schema_source_->Get_Schema();
  return schema_;
}

std::uint32_t Searcher::Doc_Freq(const std::string& field, std::string_view term) const {
  std::uint32_t df = 0;
  for (const SegmentView& s : segments_) {
    const seg::FieldLexicon* lex = s.reader->Lexicon(s.reader->Field_Num(field));
    seg::TermInfo info;
    if (lex && lex->Find(term, &info)) df += info.doc_freq;
  }
  return df;
}

Doc Searcher::Fetch_Doc(std::uint32_t doc) const {
  if (doc >= doc_max_) throw InvalidArgument("no document " + std::to_string(doc));
  auto it = std::upper_bound(segments_.begin(), segments_.end(), doc,
                             [](std::uint32_t d, const SegmentView& s) { return d < s.base; });
  const SegmentView& s = *(it - 1);
  return s.reader->Fetch_Doc(doc - s.base);
}

namespace {

// Field rules a sort may hold; keys live inline so that ranking a match
// allocates nothing.
constexpr std::size_t kMaxFieldRules = 4;

struct Candidate {
  std::uint32_t doc;  // searcher-wide number
  float score;
  std::uint32_t segment;                             // index into the searcher's segments
  std::array<std::uint32_t, kMaxFieldRules> ords;    // per FIELD rule; kNoOrd when absent
};

// Orders candidates: true when `a` ranks before `b`. Within one segment the
// field ordinals decide; across segments the values behind them.
class Ranking {
 public:
  Ranking(const std::vector<SortRule>& rules, const std::vector<std::vector<const SortColumn*>>& columns)
      : rules_(&rules), columns_(&columns) {}

  bool operator()(const Candidate& a, const Candidate& b) const {
    std::size_t v = 0;
    for (const SortRule& rule : *rules_) {
      int c = 0;
      switch (rule.type) {
        case SortRule::SCORE:
          c = a.score > b.score ? -1 : a.score < b.score ? 1 : 0;
          break;
        case SortRule::FIELD:
          c = compare_field(a, b, v++);
          break;
        case SortRule::DOC_ID:
          c = a.doc < b.doc ? -1 : a.doc > b.doc ? 1 : 0;
          break;
      }
      if (rule.reverse) c = -c;
      if (c != 0) return c < 0;
    }
    return a.doc < b.doc;
  }

 private:
  int compare_field(const Candidate& a, const Candidate& b, std::size_t v) const {
    const std::uint32_t x = a.ords[v], y = b.ords[v];
    if (x == seg::kNoOrd || y == seg::kNoOrd) return x == y ? 0 : x == seg::kNoOrd ? -1 : 1;  // no value first
    if (a.segment == b.segment) return x < y ? -1 : x > y ? 1 : 0;
    const int cmp = (*columns_)[a.segment][v]->Value(x).compare((*columns_)[b.segment][v]->Value(y));
    return cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
  }
  const std::vector<SortRule>* rules_;
  const std::vector<std::vector<const SortColumn*>>* columns_;
};

// The best `limit` candidates in a binary heap whose top is the worst kept.
class TopK {
 public:
  TopK(const Ranking& ranks_before, std::size_t limit) : before_(ranks_before), limit_(limit) {
    heap_.reserve(limit);
  }
  bool Full() const { return heap_.size() >= limit_; }
  // True when `c` would be kept.
  bool Admits(const Candidate& c) const {
    return limit_ > 0 && (!Full() || before_(c, heap_.front()));
  }
  // The worst kept candidate (the heap must be full).
  const Candidate& Worst() const { return heap_.front(); }
  void Insert(const Candidate& c) {
    if (!Full()) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), before_);
      return;
    }
    // Replace the worst (the top) and sift the newcomer down.
    const std::size_t n = heap_.size();
    std::size_t i = 0;
    for (;;) {
      const std::size_t l = 2 * i + 1;
      if (l >= n) break;
      std::size_t worse = l;
      if (l + 1 < n && before_(heap_[l], heap_[l + 1])) worse = l + 1;
      if (!before_(c, heap_[worse])) break;
      heap_[i] = heap_[worse];
      i = worse;
    }
    heap_[i] = c;
  }
  // Best first.
  std::vector<Candidate> Ranked() {
    std::sort_heap(heap_.begin(), heap_.end(), before_);
    return std::move(heap_);
  }

 private:
  Ranking before_;
  std::size_t limit_;
  std::vector<Candidate> heap_;
};

}  // namespace

engine::Hits Searcher::Hits(const Query& query, std::uint32_t offset, std::uint32_t num_wanted,
                            const SortSpec* sort) const {
  static const std::vector<SortRule> kRelevance = {SortRule{SortRule::SCORE, "", false}};
  const std::vector<SortRule>& rules = sort && !sort->rules.empty() ? sort->rules : kRelevance;
  if (std::count_if(rules.begin(), rules.end(), [](const SortRule& r) { return r.type == SortRule::FIELD; }) >
      static_cast<std::ptrdiff_t>(kMaxFieldRules))
    throw InvalidArgument("too many field rules in one sort");
  // With a score rule first every match is scored; otherwise only matches
  // that can still enter the page are.
  const bool score_first = rules.front().type == SortRule::SCORE;
  const bool plain_relevance = score_first && !rules.front().reverse;
  std::vector<std::vector<const SortColumn*>> columns(segments_.size());
  for (std::size_t i = 0; i < segments_.size(); ++i)
    for (const SortRule& rule : rules)
      if (rule.type == SortRule::FIELD)
        columns[i].push_back(segments_[i].reader->Sort(segments_[i].reader->Field_Num(rule.field)));
  const Ranking ranks_before(rules, columns);
  std::unique_ptr<Compiler> compiler = compile(query, *this);
  const std::uint64_t wanted = std::min<std::uint64_t>(std::uint64_t{offset} + num_wanted, doc_max_);
  TopK top(ranks_before, static_cast<std::size_t>(wanted));

  std::uint32_t total = 0;
  std::vector<std::uint32_t> matches;
  std::vector<float> match_scores;
  for (std::size_t si = 0; si < segments_.size(); ++si) {
    const SegmentView& seg = segments_[si];
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(seg);
    if (!matcher) continue;
    const std::vector<const SortColumn*>& cols = columns[si];
    const Deletions* deleted = seg.deletions ? seg.deletions.get() : nullptr;
    auto candidate = [&](std::uint32_t d, float score) {
      Candidate c{seg.base + d, std::isfinite(score) ? score : 0.0f, static_cast<std::uint32_t>(si), {}};
      for (std::size_t i = 0; i < cols.size(); ++i) c.ords[i] = cols[i] ? cols[i]->Ord(d) : seg::kNoOrd;
      return c;
    };
    if (wanted > 0 && rules.front().type == SortRule::FIELD && cols[0] && cols[0]->Ascending()) {
      // The field's order is the document order here: only the first (or,
      // reversed, the last) `wanted` matches and those tied with the boundary
      // one can be kept. Count them all in batches, scores alongside.
      matches.clear();
      match_scores.clear();
      constexpr std::uint32_t kBatch = 256;
      std::uint32_t docs[kBatch];
      float scores[kBatch];
      for (std::uint32_t n; (n = matcher->Next_Batch(docs, scores, kBatch)) > 0;) {
        for (std::uint32_t k = 0; k < n; ++k) {
          if (deleted && deleted->Get(docs[k])) continue;
          matches.push_back(docs[k]);
          match_scores.push_back(scores[k]);
        }
      }
      total += static_cast<std::uint32_t>(matches.size());
      if (matches.empty()) continue;
      std::size_t from = 0, to = matches.size();
      if (matches.size() > wanted) {
        if (rules.front().reverse) {
          from = matches.size() - wanted;
          const std::uint32_t edge = cols[0]->Ord(matches[from]);
          while (from > 0 && cols[0]->Ord(matches[from - 1]) == edge) --from;
        } else {
          to = wanted;
          const std::uint32_t edge = cols[0]->Ord(matches[to - 1]);
          while (to < matches.size() && cols[0]->Ord(matches[to]) == edge) ++to;
        }
      }
      for (std::size_t i = from; i < to; ++i) {
        const Candidate c = candidate(matches[i], match_scores[i]);
        if (top.Admits(c)) top.Insert(c);
      }
      continue;
    }
    if (score_first) {
      // Relevance first: every match is scored anyway, so take them in
      // batches from the matcher's own loop.
      constexpr std::uint32_t kBatch = 256;
      std::uint32_t docs[kBatch];
      float scores[kBatch];
      for (std::uint32_t n; (n = matcher->Next_Batch(docs, scores, kBatch)) > 0;) {
        for (std::uint32_t k = 0; k < n; ++k) {
          const std::uint32_t d = docs[k];
          if (deleted && deleted->Get(d)) continue;
          ++total;
          if (wanted == 0) continue;
          const float score = std::isfinite(scores[k]) ? scores[k] : 0.0f;
          // Highest score first: a lower score than the worst kept one can
          // never enter, whatever the later rules say.
          if (plain_relevance && top.Full() && score < top.Worst().score) continue;
          const Candidate c = candidate(d, score);
          if (top.Admits(c)) top.Insert(c);
        }
      }
      continue;
    }
    for (std::uint32_t d = matcher->Next(); d != kNoMoreDocs; d = matcher->Next()) {
      if (deleted && deleted->Get(d)) continue;
      ++total;
      if (wanted == 0) continue;
      // Field rules come first: score only a hit that some score could keep.
      Candidate c = candidate(d, 0.0f);
      Candidate best = c, worst = c;
      best.score = std::numeric_limits<float>::max();
      worst.score = std::numeric_limits<float>::lowest();
      if (top.Admits(best) || top.Admits(worst)) {
        const float score = matcher->Score();
        c.score = std::isfinite(score) ? score : 0.0f;
        if (top.Admits(c)) top.Insert(c);
      }
    }
  }
  std::vector<Candidate> ranked = top.Ranked();
  engine::Hits hits;
  for (std::size_t i = offset; i < ranked.size(); ++i) hits.page_.push_back({ranked[i].doc, ranked[i].score});
  hits.total_ = total;
  hits.searcher_ = shared_from_this();
  return hits;
}

std::optional<HitDoc> Hits::Next() {
  if (next_ >= page_.size()) return std::nullopt;
  const Entry& e = page_[next_++];
  return HitDoc{e.doc, e.score, searcher_->Fetch_Doc(e.doc)};
}

std::shared_ptr<IndexSearcher> IndexSearcher::Open(FolderPtr folder, std::shared_ptr<const Schema> schema) {
  std::shared_ptr<IndexReader> reader = IndexReader::Open(std::move(folder));
  auto searcher = std::shared_ptr<IndexSearcher>(new IndexSearcher());
  searcher->set(std::move(schema), reader->Segments(), {reader});
  searcher->schema_source_ = reader;
  return searcher;
}

std::shared_ptr<IndexSearcher> IndexSearcher::Open(const std::string& path, std::shared_ptr<const Schema> schema) {
  std::shared_ptr<IndexReader> reader = IndexReader::Open(path);
  auto searcher = std::shared_ptr<IndexSearcher>(new IndexSearcher());
  searcher->set(std::move(schema), reader->Segments(), {reader});
  searcher->schema_source_ = reader;
  return searcher;
}

std::shared_ptr<IndexSearcher> IndexSearcher::Over(std::shared_ptr<const Schema> schema,
                                                   std::vector<SegmentView> segments) {
  auto searcher = std::shared_ptr<IndexSearcher>(new IndexSearcher());
  searcher->set(std::move(schema), std::move(segments), {});
  return searcher;
}

std::shared_ptr<PolySearcher> PolySearcher::Open(std::shared_ptr<const Schema> schema,
                                                 const std::vector<std::shared_ptr<const Searcher>>& searchers) {
  std::vector<SegmentView> segments;
  std::vector<std::shared_ptr<const void>> keep;
  for (const auto& s : searchers) {
    if (!s) throw InvalidArgument("no searcher to combine");
    segments.insert(segments.end(), s->Segments().begin(), s->Segments().end());
    keep.push_back(s);
  }
  auto poly = std::shared_ptr<PolySearcher>(new PolySearcher());
  poly->set(std::move(schema), std::move(segments), std::move(keep));
  return poly;
}

}  // namespace engine
