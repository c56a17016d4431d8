// Matches grouped and counted by the value of an exact-value field (a field
// whose whole value is one term, like a thread or sender id): the groups of
// a search, each with its number of matches and its best match by the
// search's sort, and facets, the number of matches per value.
//
// Per segment the fields a request names are read as rows of ordinals
// (ValueRows), un-inverted from the fields' lexicons and postings, so that
// no stored document is read; rows are kept in a process-wide cache (one
// of those ProcessCaches owns) for as long as their segment reader lives,
// and the values of all the searcher's segments are numbered together once
// for the same list of segments (cached likewise), so that a request counts
// into one array per field. The
// matches come from Consume_Matches (consumer.h), with the scores of Searcher::Hits, and
// the best match of a group is the one Searcher::Hits would rank first
// among the group's matches, ties broken the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/collector.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"
#include "engine/search/sort_spec.h"

namespace engine {

// One segment's exact-value fields as rows: per document, the ordinal of
// its value in each field, side by side, so that the values of one match
// are read together. Ordinals number a field's terms in ascending byte
// order; Value_Count(field) stands for a document without a term. Rows are
// 2 bytes a field when every field has fewer than 65,535 values, else 4.
// Deleted documents keep theirs.
class ValueRows {
 public:
  // Reads `fields` of `reader` from their lexicons and postings (a field
  // without terms: no document has a value). Throws CorruptionError on
  // damaged postings, std::bad_alloc.
  ValueRows(const SegReader& reader, const std::vector<std::string>& fields);
  std::uint32_t Value_Count(std::size_t field) const { return static_cast<std::uint32_t>(values_[field].size()); }
  const std::string& Value(std::size_t field, std::uint32_t ord) const { return values_[field][ord]; }
  // `doc` is the segment's own number (below its document count).
  std::uint32_t Ord(std::uint32_t doc, std::size_t field) const {
    const std::size_t at = std::size_t{doc} * width_ + field;
    return narrow_.empty() ? wide_[at] : narrow_[at];
  }
  // Per field: how many of the segment's documents (deleted ones included)
  // hold each ordinal, the value count standing for none; so that the
  // matches of a large share are counted from the documents they leave out.
  const std::vector<std::uint32_t>& Totals(std::size_t field) const { return totals_[field]; }
  // The rows themselves, for loops over many documents: Fields() ordinals
  // a document, as 2-byte cells (Narrow, null when the rows are 4 bytes a
  // cell) or 4-byte ones (Wide, null when they are 2).
  std::size_t Fields() const { return width_; }
  const std::uint16_t* Narrow() const { return narrow_.empty() ? nullptr : narrow_.data(); }
  const std::uint32_t* Wide() const { return wide_.empty() ? nullptr : wide_.data(); }
  // Memory held, for the cache's bound.
  std::size_t Bytes() const;

 private:
  std::size_t width_;
  std::vector<std::vector<std::string>> values_;  // per field
  std::vector<std::uint16_t> narrow_;             // rows of 2-byte ordinals, or empty
  std::vector<std::uint32_t> wide_;               // rows of 4-byte ordinals, or empty
  std::vector<std::vector<std::uint32_t>> totals_;  // per field, per ordinal (none last)
};

// The rows of `fields` in `reader`, from the cache or read now.
std::shared_ptr<const ValueRows> value_rows(const std::shared_ptr<const SegReader>& reader,
                                            const std::vector<std::string>& fields);

struct ValueCount {
  std::string value;
  std::uint32_t count = 0;
};

struct MatchGroup {
  bool has_value = false;  // false: the matches without a value for the field
  std::string value;
  std::uint32_t count = 0;  // live matches in the group
  ScoredDoc best{0, 0.0f};  // searcher-wide number, with its score
};

// What to group and count, and by which sort.
struct GroupRequest {
  std::vector<SortRule> rules;      // the search's sort; empty means relevance
  std::string group_field;          // empty: no groups
  std::vector<std::string> facet_fields;
  std::size_t facet_size = 20;
  std::uint32_t group_offset = 0, group_limit = 0;  // the page of groups
  // Also the page of Searcher::Hits for `offset` and `num_wanted`, taken in
  // the same walk (its collector reading the matches).
  bool page = false;
  std::uint32_t offset = 0, num_wanted = 0;
};

struct GroupedMatches {
  std::uint32_t total = 0;  // every live match
  // The groups from `group_offset` on, at most `group_limit`, in the order
  // of their best matches by the sort; `groups_total` counts them all.
  std::vector<MatchGroup> groups;
  std::uint32_t groups_total = 0;
  // Per facet field asked for, in the order asked: the values with the
  // most matches, most first, equal counts by value in ascending byte
  // order; at most `facet_size` of them. Matches without a value are not
  // counted.
  std::vector<std::vector<ValueCount>> facets;
  std::vector<ScoredDoc> page;  // when asked for: as Searcher::Hits ranks it
};

// Groups the live matches of `query` as `request` says. The sort has
// Searcher::Hits' meaning and tie-break (document order last), with at
// most 4 field rules. Throws what searching throws, and InvalidArgument for
// too many field rules.
GroupedMatches Group_Matches(const Searcher& searcher, const Query& query, const GroupRequest& request);

}  // namespace engine
