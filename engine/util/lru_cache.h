// LruCache: the one shape of the engine's process-wide caches (verified
// files, files and listings read from disk, open segments, prefixes, common
// terms).
// A bounded map that lets go of its least recently used entries: it holds at
// most `max_entries`, and its entries' sizes (given with each, in bytes) add
// up to at most `max_bytes`. Finding an entry marks it used. Every call takes
// the cache's own lock, so the one owner of every cache (ProcessCaches,
// process_caches.h) can empty them all at any time. A cache changes no
// result: an entry let go is looked up or made again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace engine {

// What ProcessCaches keeps of every cache: a way to empty it.
class ClearableCache {
 public:
  virtual ~ClearableCache() = default;
  virtual void Clear() = 0;
};

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache final : public ClearableCache {
 public:
  explicit LruCache(std::size_t max_entries, std::size_t max_bytes = std::numeric_limits<std::size_t>::max())
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // A copy of the value kept under `key`, now the most recently used, or
  // nothing.
  std::optional<Value> Find(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }
  // True when something is kept under `key` (without marking it used).
  bool Contains(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.count(key) != 0;
  }
  // Keeps `value` of `bytes` under `key`, replacing what was there and
  // letting go of the least recently used entries until it fits. A value
  // larger than the whole cache is not kept.
  void Put(const Key& key, Value value, std::size_t bytes = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked(key);
    if (bytes > max_bytes_ || max_entries_ == 0) return;
    while (!order_.empty() && (order_.size() >= max_entries_ || bytes_ + bytes > max_bytes_)) {
      bytes_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.push_front(Slot{key, std::move(value), bytes});
    index_.emplace(key, order_.begin());
    bytes_ += bytes;
  }
  void Erase(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    erase_locked(key);
  }
  // Lets go of every entry for which `drop(key, value)` holds.
  template <typename Drop>
  void Erase_If(Drop drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = order_.begin(); it != order_.end();) {
      if (drop(it->key, it->value)) {
        bytes_ -= it->bytes;
        index_.erase(it->key);
        it = order_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    index_.clear();
    order_.clear();
    bytes_ = 0;
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
  }

 private:
  struct Slot {
    Key key;
    Value value;
    std::size_t bytes;
  };
  void erase_locked(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    bytes_ -= it->second->bytes;
    order_.erase(it->second);
    index_.erase(it);
  }

  const std::size_t max_entries_, max_bytes_;
  mutable std::mutex mutex_;
  std::list<Slot> order_;  // most recently used first
  std::unordered_map<Key, typename std::list<Slot>::iterator, Hash> index_;
  std::size_t bytes_ = 0;
};

}  // namespace engine
