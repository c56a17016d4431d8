// Searchers: a schema plus a list of segments numbered one after the other.
// IndexSearcher opens one index; PolySearcher combines searchers, numbering
// the first one's documents first (the same index given twice counts every
// match twice). Statistics are taken across everything a searcher spans, so
// splitting an index over two searchers changes no score.
//
// Threads: no engine object is safe for concurrent use. A searcher, its
// readers and analysers fill caches that change no result (stored-document
// blocks, stems, a lazily read schema) without locks, so each is used by one
// thread at a time, as the library is called one call at a time; the thread
// may change between calls. What outlives a call and is not an object's own
// is either immutable once made (function-local tables) or kept per thread
// (the zstd context of stored documents, the lexicon's term buffer).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/collector.h"
#include "engine/search/compiler.h"
#include "engine/search/query.h"
#include "engine/search/sort_spec.h"

namespace engine {

struct HitDoc {
  std::uint32_t doc = 0;
  float score = 0.0f;
  Doc fields;
};

class Hits {
 public:
  // Number of all matches, independent of the page.
  std::uint32_t Total_Hits() const { return total_; }
  // The next hit of the page with its stored fields, or nothing at the end.
  std::optional<HitDoc> Next();
  // The page's hits without their fields, best first.
  const std::vector<ScoredDoc>& Page() const { return page_; }

 private:
  friend class Searcher;
  std::shared_ptr<const class Searcher> searcher_;
  std::vector<ScoredDoc> page_;
  std::size_t next_ = 0;
  std::uint32_t total_ = 0;
};

class Searcher : public std::enable_shared_from_this<Searcher> {
 public:
  virtual ~Searcher() = default;
  // The schema given, or the one saved with the index (read on first use).
  const std::shared_ptr<const Schema>& Get_Schema() const;
  const std::vector<SegmentView>& Segments() const { return segments_; }
  std::uint32_t Doc_Max() const { return doc_max_; }
  // Documents holding `term` in `field`, across every segment (deleted ones included).
  std::uint32_t Doc_Freq(const std::string& field, std::string_view term) const;
  Doc Fetch_Doc(std::uint32_t doc) const;

  // When match sets are taken: by the estimate (the default), always, or
  // never. Every choice answers alike; tests and benchmarks compare them.
  enum class MatchSets { kAuto, kAlways, kNever };
  void Set_Match_Sets(MatchSets use) { match_sets_ = use; }
  static constexpr std::uint64_t kSetMatches = 4096;
  // True when the matches of `compiler` in `segment` are taken as a set
  // (see Hits); then Live_Match_Set gives them, deleted ones left out.
  bool Uses_Match_Set(const Compiler& compiler, const SegmentView& segment) const;
  static MatchSet Live_Match_Set(const Compiler& compiler, const SegmentView& segment, const MatchSetNeeds& needs);

  // Ranks the live matches of `query` by `sort` (relevance when null) and
  // keeps the page [offset, offset + num_wanted). Ties end in document order.
  // A page collector (collector.h) per sort order does the ranking. In a segment
  // where the query matches many documents (its estimate at least
  // kSetMatches and 1/16 of the segment) the matches are taken as a set
  // (match_set.h), which gives the same page and total without walking
  // every match.
  engine::Hits Hits(const Query& query, std::uint32_t offset, std::uint32_t num_wanted,
            const SortSpec* sort = nullptr) const;

 protected:
  Searcher() = default;
  void set(std::shared_ptr<const Schema> schema, std::vector<SegmentView> segments,
           std::vector<std::shared_ptr<const void>> keep_alive);
  std::shared_ptr<IndexReader> schema_source_;

 private:
  mutable std::shared_ptr<const Schema> schema_;
  std::vector<SegmentView> segments_;
  std::vector<std::shared_ptr<const void>> keep_alive_;
  std::uint32_t doc_max_ = 0;
  MatchSets match_sets_ = MatchSets::kAuto;
};

class IndexSearcher final : public Searcher {
 public:
  // Throws NotFound for a missing folder or one without a committed index.
  // Without a schema, the index's own is read when first asked for.
  static std::shared_ptr<IndexSearcher> Open(FolderPtr folder, std::shared_ptr<const Schema> schema = nullptr);
  static std::shared_ptr<IndexSearcher> Open(const std::string& path,
                                             std::shared_ptr<const Schema> schema = nullptr);
  // A searcher over segments already open (an indexer's, for deleting).
  static std::shared_ptr<IndexSearcher> Over(std::shared_ptr<const Schema> schema,
                                             std::vector<SegmentView> segments);
  // A searcher over the segments of `reader`, which it keeps alive.
  static std::shared_ptr<IndexSearcher> Over_Reader(std::shared_ptr<IndexReader> reader,
                                                    std::shared_ptr<const Schema> schema);
};

class PolySearcher final : public Searcher {
 public:
  static std::shared_ptr<PolySearcher> Open(std::shared_ptr<const Schema> schema,
                                            const std::vector<std::shared_ptr<const Searcher>>& searchers);
};

}  // namespace engine
