// Global ordinals: the values of exact-value fields numbered across every
// segment of a searcher, so that matches of all segments are grouped and
// counted in one array per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/value_rows.h"

namespace engine {

// The values of a list of fields across the segments of a searcher: per
// field, the distinct values of every segment in ascending byte order,
// numbered (global ordinals), and per segment the global ordinal of each of
// its own, so that matches of every segment are grouped and counted in one
// array per field, with no string work per request. Kept while the same
// segments are searched (global_ordinals); made again, from the value rows
// each segment keeps, when a segment is added or merged.
class GlobalOrdinals {
 public:
  // Throws what reading the value rows throws.
  GlobalOrdinals(const std::vector<SegmentView>& segments, const std::vector<std::string>& fields);
  // Distinct values of field `f`; also the global ordinal of "no value".
  std::uint32_t Value_Count(std::size_t f) const { return static_cast<std::uint32_t>(values_[f].size()); }
  std::string_view Value(std::size_t f, std::uint32_t global) const { return values_[f][global]; }
  const ValueRows& Rows(std::size_t segment) const { return *rows_[segment]; }
  // Segment `segment`'s ordinals of field `f` (its value count for none)
  // to global ones.
  const std::uint32_t* Map(std::size_t f, std::size_t segment) const { return maps_[f][segment].data(); }
  // Memory held, for the cache's bound.
  std::size_t Bytes() const;

 private:
  std::vector<std::shared_ptr<const ValueRows>> rows_;  // per segment; they hold the values' bytes
  std::vector<std::vector<std::string_view>> values_;   // per field
  std::vector<std::vector<std::vector<std::uint32_t>>> maps_;  // per field, per segment
};

// The global ordinals of `fields` over `segments`, from a process-wide cache
// (one of those ProcessCaches owns, kept while every reader of the list
// lives) or made now.
std::shared_ptr<const GlobalOrdinals> global_ordinals(const std::vector<SegmentView>& segments,
                                                      const std::vector<std::string>& fields);

}  // namespace engine
