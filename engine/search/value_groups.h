// Matches grouped and counted by the value of an exact-value field (a field
// whose whole value is one term, like a thread or sender id): the groups of
// a search, each with its number of matches and its best match by the
// search's sort, and facets, the number of matches per value.
//
// Per segment the fields a request names are read as value rows
// (value_rows.h), so that no stored document is read, and the values of all
// the searcher's segments are numbered together (global_ordinals.h), so that
// a request counts into one array per field. Groups and facets are a
// consumer of matches (consumer.h), with the scores of Searcher::Hits; the
// best match of a group is the one Searcher::Hits would rank first among the
// group's matches, ties broken the same way.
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
