// SegmentCache: what a search derived from segments and may want again, kept
// for the whole process: per segment reader (the documents of a prefix, of a
// common term, a segment's value rows) or per list of segments (global
// ordinals over a searcher's segments). A segment never changes and deleted
// documents are left out by the consumers of matches, so an entry stays right
// for as long as its readers live; entries of readers gone are dropped first.
// Bounded in entries and bytes (an LruCache); changes no result. Each
// instance is one of the caches ProcessCaches owns (util/process_caches.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/index/seg_reader.h"
#include "engine/util/lru_cache.h"

namespace engine {

template <typename Value>
class SegmentCache final : public ClearableCache {
 public:
  SegmentCache(std::size_t max_entries, std::size_t max_bytes) : entries_(max_entries, max_bytes) {}

  // What is kept for `name` in field `field` of `reader` (-1: a name of no
  // one field), or null.
  std::shared_ptr<const Value> Find(const std::shared_ptr<const SegReader>& reader, int field,
                                    std::string_view name) {
    return find(Key{reader.get(), {}, field, std::string(name)},
                [&](const Entry& e) { return same_reader(e.reader, reader); });
  }
  void Add(const std::shared_ptr<const SegReader>& reader, int field, std::string_view name,
           std::shared_ptr<const Value> value, std::size_t bytes) {
    add(Key{reader.get(), {}, field, std::string(name)}, Entry{reader, {}, std::move(value)}, bytes);
  }

  // What is kept for `name` over the readers of `segments`, in that order,
  // or null. Nothing is kept for no segments.
  std::shared_ptr<const Value> Find(const std::vector<SegmentView>& segments, std::string_view name) {
    if (segments.empty()) return nullptr;
    return find(list_key(segments, name), [&](const Entry& e) {
      if (e.more.size() + 1 != segments.size() || !same_reader(e.reader, segments[0].reader)) return false;
      for (std::size_t i = 1; i < segments.size(); ++i)
        if (!same_reader(e.more[i - 1], segments[i].reader)) return false;
      return true;
    });
  }
  void Add(const std::vector<SegmentView>& segments, std::string_view name, std::shared_ptr<const Value> value,
           std::size_t bytes) {
    if (segments.empty()) return;
    Entry entry{{}, {}, std::move(value)};
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i == 0) entry.reader = segments[i].reader;
      else entry.more.push_back(segments[i].reader);
    }
    add(list_key(segments, name), std::move(entry), bytes);
  }

  void Clear() override { entries_.Clear(); }

 private:
  // One reader is kept apart from the rest, so that the key of one segment
  // allocates nothing for its readers.
  struct Key {
    const SegReader* reader;
    std::vector<const SegReader*> more;
    int field;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = std::hash<std::string>()(k.name) ^
                      (std::hash<const void*>()(k.reader) * 31 + static_cast<std::size_t>(k.field));
      for (const SegReader* r : k.more) h = h * 31 + std::hash<const void*>()(r);
      return h;
    }
  };
  struct Entry {
    std::weak_ptr<const SegReader> reader;
    std::vector<std::weak_ptr<const SegReader>> more;
    std::shared_ptr<const Value> value;
    bool Expired() const {
      if (reader.expired()) return true;
      for (const auto& r : more)
        if (r.expired()) return true;
      return false;
    }
  };
  static Key list_key(const std::vector<SegmentView>& segments, std::string_view name) {
    Key key{nullptr, {}, -1, std::string(name)};
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i == 0) key.reader = segments[i].reader.get();
      else key.more.push_back(segments[i].reader.get());
    }
    return key;
  }
  template <typename Same>
  std::shared_ptr<const Value> find(const Key& key, Same same) {
    std::optional<Entry> entry = entries_.Find(key);
    if (!entry) return nullptr;
    // A reader gone may have left its address to a new one.
    if (!same(*entry)) {
      entries_.Erase(key);
      return nullptr;
    }
    return std::move(entry->value);
  }
  void add(Key key, Entry entry, std::size_t bytes) {
    entries_.Erase_If([](const Key&, const Entry& e) { return e.Expired(); });
    entries_.Put(std::move(key), std::move(entry), bytes);
  }
  static bool same_reader(const std::weak_ptr<const SegReader>& a, const std::shared_ptr<const SegReader>& b) {
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
  }
  LruCache<Key, Entry, KeyHash> entries_;
};

}  // namespace engine
