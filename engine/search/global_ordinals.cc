/*
 * Numbers the values of a list of exact-value fields across a list of segments, and caches the
 * result. The constructor merges each segment's ascending values field by field into one ascending
 * list, then maps every segment ordinal to its index there, with one extra slot per segment for a
 * document without a value. global_ordinals looks the result up in a process-wide cache keyed by
 * the segment list and the field names, building and adding it on a miss.
 */
#include "engine/search/global_ordinals.h"

#include "engine/search/segment_cache.h"
#include "engine/util/process_caches.h"

namespace engine {

GlobalOrdinals::GlobalOrdinals(const std::vector<SegmentView>& segments, const std::vector<std::string>& fields)
    : values_(fields.size()), maps_(fields.size()) {
  // rows_ keeps each ValueRows alive, since values_ holds string_views into their bytes.
  for (const SegmentView& s : segments) rows_.push_back(value_rows(s.reader, fields));
  for (std::size_t f = 0; f < fields.size(); ++f) {
    // The union of the segments' sorted values, one segment at a time.
    std::vector<std::string_view> merged, next;
    for (const auto& rows : rows_) {
      next.clear();
      next.reserve(merged.size() + rows->Value_Count(f));
      std::size_t i = 0;
      for (std::uint32_t o = 0; o < rows->Value_Count(f); ++o) {
        const std::string_view v = rows->Value(f, o);
        while (i < merged.size() && merged[i] < v) next.push_back(merged[i++]);
        // A value already merged is taken once: merged {a, c} with segment values {b, c} gives a,
        // b, c.
        if (i < merged.size() && merged[i] == v) ++i;
        next.push_back(v);
      }
      // Merged values above the segment's largest follow unchanged.
      next.insert(next.end(), merged.begin() + static_cast<std::ptrdiff_t>(i), merged.end());
      merged.swap(next);
    }
    values_[f] = std::move(merged);
    // One past the last global ordinal, equal to Value_Count.
    const auto none = static_cast<std::uint32_t>(values_[f].size());
    for (const auto& rows : rows_) {
      // Sized one beyond the segment's values: slot Value_Count stands for no value.
      std::vector<std::uint32_t>& map = maps_[f].emplace_back(std::size_t{rows->Value_Count(f)} + 1);
      std::uint32_t g = 0;
      // Both lists ascend and every segment value is in values_[f], so g only moves forward: one
      // pass over the global list per segment.
      for (std::uint32_t o = 0; o < rows->Value_Count(f); ++o) {
        while (values_[f][g] != rows->Value(f, o)) ++g;
        map[o] = g;
      }
      map[rows->Value_Count(f)] = none;  // a document without a value
    }
  }
}

std::size_t GlobalOrdinals::Bytes() const {
  std::size_t bytes = 0;
  // Only views and maps are counted; the value bytes belong to the ValueRows.
  for (const auto& v : values_) bytes += v.size() * sizeof(std::string_view);
  for (const auto& per_field : maps_)
    for (const auto& m : per_field) bytes += m.size() * sizeof(std::uint32_t);
  return bytes;
}

namespace {

// GlobalOrdinals by list of fields and list of segment readers, while every
// reader of the list lives. Bounded.
SegmentCache<GlobalOrdinals>& ordinals_cache() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<SegmentCache<GlobalOrdinals>>(16, std::size_t{32} << 20));
  return cache;
}

}  // namespace

std::shared_ptr<const GlobalOrdinals> global_ordinals(const std::vector<SegmentView>& segments,
                                                      const std::vector<std::string>& fields) {
  std::string key;
  // Each name ends in a newline, so the field lists {ab} and {a, b} give different keys.
  for (const std::string& f : fields) key += f + '\n';
  SegmentCache<GlobalOrdinals>& cache = ordinals_cache();
  if (std::shared_ptr<const GlobalOrdinals> kept = cache.Find(segments, key)) return kept;
  auto ordinals = std::make_shared<const GlobalOrdinals>(segments, fields);
  cache.Add(segments, key, ordinals, ordinals->Bytes());
  return ordinals;
}

}  // namespace engine
