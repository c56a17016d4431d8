#include "engine/search/searcher.h"

#include <algorithm>
#include <cmath>
#include <queue>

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

struct Candidate {
  std::uint32_t doc;  // searcher-wide number
  float score;
  std::vector<std::optional<std::string_view>> values;  // one per FIELD rule
};

// True when `a` ranks before `b`.
struct Ranking {
  const std::vector<SortRule>* rules;
  bool operator()(const Candidate& a, const Candidate& b) const {
    std::size_t v = 0;
    for (const SortRule& rule : *rules) {
      int c = 0;
      switch (rule.type) {
        case SortRule::SCORE:
          c = a.score > b.score ? -1 : a.score < b.score ? 1 : 0;
          break;
        case SortRule::FIELD: {
          const auto& x = a.values[v];
          const auto& y = b.values[v];
          ++v;
          if (x && y) c = x->compare(*y) < 0 ? -1 : x->compare(*y) > 0 ? 1 : 0;
          else if (x || y) c = x ? 1 : -1;  // no value first
          break;
        }
        case SortRule::DOC_ID:
          c = a.doc < b.doc ? -1 : a.doc > b.doc ? 1 : 0;
          break;
      }
      if (rule.reverse) c = -c;
      if (c != 0) return c < 0;
    }
    return a.doc < b.doc;
  }
};

}  // namespace

engine::Hits Searcher::Hits(const Query& query, std::uint32_t offset, std::uint32_t num_wanted,
                            const SortSpec* sort) const {
  static const std::vector<SortRule> kRelevance = {SortRule{SortRule::SCORE, "", false}};
  const std::vector<SortRule>& rules = sort && !sort->rules.empty() ? sort->rules : kRelevance;
  const Ranking ranks_before{&rules};
  std::unique_ptr<Compiler> compiler = compile(query, *this);
  const std::uint64_t wanted = std::min<std::uint64_t>(std::uint64_t{offset} + num_wanted, doc_max_);

  // The best `wanted` candidates; the worst of them on top.
  std::priority_queue<Candidate, std::vector<Candidate>, Ranking> heap(ranks_before);
  engine::Hits hits;
  std::uint32_t total = 0;
  for (const SegmentView& seg : segments_) {
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(seg);
    if (!matcher) continue;
    std::vector<const SortColumn*> columns;
    for (const SortRule& rule : rules)
      if (rule.type == SortRule::FIELD) columns.push_back(seg.reader->Sort(seg.reader->Field_Num(rule.field)));
    const Deletions* deleted = seg.deletions ? seg.deletions.get() : nullptr;
    for (std::uint32_t d = matcher->Next(); d != kNoMoreDocs; d = matcher->Next()) {
      if (deleted && deleted->Get(d)) continue;
      ++total;
      if (wanted == 0) continue;
      Candidate c{seg.base + d, matcher->Score(), {}};
      if (!std::isfinite(c.score)) c.score = 0.0f;
      c.values.reserve(columns.size());
      for (const SortColumn* col : columns) {
        const std::uint32_t ord = col ? col->Ord(d) : seg::kNoOrd;
        c.values.push_back(ord == seg::kNoOrd ? std::nullopt : std::optional(col->Value(ord)));
      }
      if (heap.size() < wanted) {
        heap.push(std::move(c));
      } else if (ranks_before(c, heap.top())) {
        heap.pop();
        heap.push(std::move(c));
      }
    }
  }
  std::vector<Candidate> ranked;
  ranked.reserve(heap.size());
  while (!heap.empty()) {
    ranked.push_back(heap.top());
    heap.pop();
  }
  std::reverse(ranked.begin(), ranked.end());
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
