// The page of a search: the consumers (consumer.h) that keep the best
// matches by one sort order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/consumer.h"
#include "engine/search/sort_spec.h"

namespace engine {

struct ScoredDoc {
  std::uint32_t doc;  // searcher-wide number
  float score;        // finite: a non-finite score is kept as 0
};

// Keeps the best matches of a search by one sort order, segment by segment.
class PageCollector : public Consumer {
 public:
  // The kept matches, best first; called once, after the last segment.
  virtual std::vector<ScoredDoc> Ranked() = 0;
};

// The collector that keeps the best `wanted` matches of `segments` by
// `rules` (not empty; ties end in document order):
//  - a score rule first: relevance, every match scored in batches, and with
//    highest score first a match scoring below the worst kept is dropped
//    before anything else is looked at; from a set, with highest score
//    first, a block whose bound is below the worst kept is not scored;
//  - a field rule first: date order, for fields whose values rise with the
//    document number (messages added by date): in a segment where they do,
//    only the first (or, reversed, the last) `wanted` matches and those tied
//    with the boundary can be kept, so they are picked from the matches'
//    ends (from a set, only they are scored); elsewhere as a field sort;
//  - a document-number rule first: field sort, single steps, a match scored
//    only when some score could keep it.
// `rules` and `segments` must outlive the collector. Throws InvalidArgument
// for more field rules than a sort may hold (4).
std::unique_ptr<PageCollector> Make_Collector(const std::vector<SortRule>& rules,
                                              const std::vector<SegmentView>& segments, std::uint32_t wanted);

}  // namespace engine
