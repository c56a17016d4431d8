/*
 * Searcher keeps a list of segment views, each with a base that turns its own document numbers
 * into one searcher-wide numbering; set() assigns those bases and must run before any lookup. Hits
 * compiles a query, feeds the matches to a page collector sized to offset plus page, and keeps the
 * ranked page after the offset. A segment is consumed as a match set when that is forced or when
 * many matches are estimated, and Live_Match_Set then clears its deleted documents. IndexSearcher
 * wraps one index reader and takes its schema from it on first use; PolySearcher joins the
 * segments of several searchers and keeps those searchers alive.
 */
#include "engine/search/searcher.h"

#include <algorithm>

#include "engine/search/collector.h"
#include "engine/search/consumer.h"
#include "engine/search/match_set.h"
#include "engine/util/error.h"

namespace engine {

void Searcher::set(std::shared_ptr<const Schema> schema, std::vector<SegmentView> segments,
                   std::vector<std::shared_ptr<const void>> keep_alive) {
  schema_ = std::move(schema);
  segments_ = std::move(segments);
  keep_alive_ = std::move(keep_alive);
  // Summed in 64 bits so that many segments cannot wrap before the check; segments of 10 and 5
  // documents get bases 0 and 10, and doc_max_ becomes 15.
  std::uint64_t total = 0;
  for (SegmentView& s : segments_) {
    s.base = static_cast<std::uint32_t>(total);
    total += s.reader->Doc_Count();
  }
  // Caps the total at 0x7fffffff so every base and searcher-wide number fits in the 32-bit fields.
  if (total > 0x7fffffffu) throw InvalidArgument("too many documents for one searcher");
  doc_max_ = static_cast<std::uint32_t>(total);
}

const std::shared_ptr<const Schema>& Searcher::Get_Schema() const {
  // The schema is fetched from the source once and cached, so a later call returns the stored one.
  if (!schema_ && schema_source_) schema_ = schema_source_->Get_Schema();
  return schema_;
}

std::uint32_t Searcher::Doc_Freq(const std::string& field, std::string_view term) const {
  std::uint32_t df = 0;
  for (const SegmentView& s : segments_) {
    const seg::LexiconReader* lex = s.reader->Lexicon(s.reader->Field_Num(field));
    seg::TermInfo info;
    // Segments without the field or the term add nothing, so an unknown field gives 0.
    if (lex && lex->Find(term, &info)) df += info.doc_freq;
  }
  return df;
}

Doc Searcher::Fetch_Doc(std::uint32_t doc) const {
  if (doc >= doc_max_) throw InvalidArgument("no document " + std::to_string(doc));
  // The first segment whose base exceeds doc follows the one holding it: with bases 0 and 10, doc
  // 12 lands in the second segment as its document 2.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), doc,
                             [](std::uint32_t d, const SegmentView& s) { return d < s.base; });
  const SegmentView& s = *(it - 1);
  return s.reader->Fetch_Doc(doc - s.base);
}

engine::Hits Searcher::Hits(const Query& query, std::uint32_t offset, std::uint32_t num_wanted,
                            const SortSpec* sort) const {
  static const std::vector<SortRule> kRelevance = {SortRule{SortRule::SCORE, "", false}};
  const std::vector<SortRule>& rules = sort && !sort->rules.empty() ? sort->rules : kRelevance;
  // The collector keeps offset plus num_wanted, capped at the document count: offset 20 and 10
  // wanted keep 30, and the first 20 are erased below.
  const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{offset} + num_wanted, doc_max_));
  std::unique_ptr<PageCollector> collector = Make_Collector(rules, segments_, wanted);
  std::unique_ptr<Compiler> compiler = compile(query, *this);
  const std::uint32_t total = Consume_Matches(*this, *compiler, *collector);
  engine::Hits hits;
  hits.page_ = collector->Ranked();
  // An offset past the ranked matches leaves an empty page.
  hits.page_.erase(hits.page_.begin(), hits.page_.begin() + std::min<std::size_t>(offset, hits.page_.size()));
  hits.total_ = total;
  // Holds the searcher so that Next can still fetch documents; this requires the searcher to be
  // owned by a shared_ptr, as every factory here makes it.
  hits.searcher_ = shared_from_this();
  return hits;
}

bool Searcher::Uses_Match_Set(const Compiler& compiler, const SegmentView& segment) const {
  if (match_sets_ == MatchSets::kNever) return false;
  // Deletions of another length than the segment are left to the walk,
  // which reads them bit by bit.
  if (segment.deletions && segment.deletions->Doc_Count() != segment.reader->Doc_Count()) return false;
  // Otherwise a set is used only when the estimate reaches both kSetMatches and a sixteenth of the
  // segment.
  return match_sets_ == MatchSets::kAlways ||
         compiler.Estimated_Matches(segment) >= std::max<std::uint64_t>(kSetMatches, segment.reader->Doc_Count() / 16);
}

MatchSet Searcher::Live_Match_Set(const Compiler& compiler, const SegmentView& segment, const MatchSetNeeds& needs) {
  MatchSet set = compiler.Make_Match_Set(segment, needs);
  // A set marked all is turned into explicit bits so that deletions can be cleared from it.
  if (set.all) {
    set.docs.Fill();
    set.all = false;
  }
  if (segment.deletions) set.docs.And_Not(segment.deletions->Words());
  return set;
}

std::optional<HitDoc> Hits::Next() {
  if (next_ >= page_.size()) return std::nullopt;
  const ScoredDoc& e = page_[next_++];
  return HitDoc{e.doc, e.score, searcher_->Fetch_Doc(e.doc)};
}

std::shared_ptr<IndexSearcher> IndexSearcher::Open(FolderPtr folder, std::shared_ptr<const Schema> schema) {
  return Over_Reader(IndexReader::Open(std::move(folder)), std::move(schema));
}

std::shared_ptr<IndexSearcher> IndexSearcher::Open(const std::string& path, std::shared_ptr<const Schema> schema) {
  return Over_Reader(IndexReader::Open(path), std::move(schema));
}

std::shared_ptr<IndexSearcher> IndexSearcher::Over_Reader(std::shared_ptr<IndexReader> reader,
                                                          std::shared_ptr<const Schema> schema) {
  auto searcher = std::shared_ptr<IndexSearcher>(new IndexSearcher());
  // The reader stays alive through keep_alive and also serves as the schema source.
  searcher->set(std::move(schema), reader->Segments(), {reader});
  searcher->schema_source_ = std::move(reader);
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
    // Segments are appended in the order of the searchers, and set() then numbers them afresh in
    // that order.
    segments.insert(segments.end(), s->Segments().begin(), s->Segments().end());
    keep.push_back(s);
  }
  auto poly = std::shared_ptr<PolySearcher>(new PolySearcher());
  poly->set(std::move(schema), std::move(segments), std::move(keep));
  return poly;
}

}  // namespace engine
