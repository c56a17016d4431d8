// SegmentCache: what a search derived from one segment's postings and may
// want again (the documents of a prefix, of a common term), kept per segment
// reader for the whole process. A segment never changes and deleted documents
// are left out by the collectors, so an entry stays right for as long as its
// reader lives; entries of readers gone are dropped first. Bounded in entries
// and bytes (an LruCache); changes no result. Each instance is one of the
// caches ProcessCaches owns (util/process_caches.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/index/seg_reader.h"
#include "engine/util/lru_cache.h"

namespace engine {

template <typename Value>
class SegmentCache final : public ClearableCache {
 public:
  SegmentCache(std::size_t max_entries, std::size_t max_bytes) : entries_(max_entries, max_bytes) {}

  // What is kept for `name` in field `field` of `reader`, or null.
  std::shared_ptr<const Value> Find(const std::shared_ptr<const SegReader>& reader, int field,
                                    std::string_view name) {
    const Key key{reader.get(), field, std::string(name)};
    std::optional<Entry> entry = entries_.Find(key);
    if (!entry) return nullptr;
    // A reader gone may have left its address to a new one.
    if (!same_reader(entry->reader, reader)) {
      entries_.Erase(key);
      return nullptr;
    }
    return std::move(entry->value);
  }
  void Add(const std::shared_ptr<const SegReader>& reader, int field, std::string_view name,
           std::shared_ptr<const Value> value, std::size_t bytes) {
    entries_.Erase_If([](const Key&, const Entry& e) { return e.reader.expired(); });
    entries_.Put(Key{reader.get(), field, std::string(name)}, Entry{reader, std::move(value)}, bytes);
  }
  void Clear() override { entries_.Clear(); }

 private:
  struct Key {
    const SegReader* reader;
    int field;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.name) ^
             (std::hash<const void*>()(k.reader) * 31 + static_cast<std::size_t>(k.field));
    }
  };
  struct Entry {
    std::weak_ptr<const SegReader> reader;
    std::shared_ptr<const Value> value;
  };
  static bool same_reader(const std::weak_ptr<const SegReader>& a, const std::shared_ptr<const SegReader>& b) {
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
  }
  LruCache<Key, Entry, KeyHash> entries_;
};

}  // namespace engine
