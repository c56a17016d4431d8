// ProcessCaches: the one owner of every cache the engine keeps for the whole
// process (which sealed files were verified, util/verified_files.h; files and
// listings read from disk, store/settled_files.h; open segments,
// index/open_segments.h; documents of prefixes, search/prefix_query.cc; of
// common terms, search/term_docs.cc; the trigrams of segments' words and the
// documents of words found inside others, search/inside_query.cc; the
// field values of groups and facets, search/value_groups.cc; and the RAM
// copies of Lucy indexes imported for reading, index/lucy_import.cc).
// Each cache is made here at its first use and lives until the process ends;
// Clear empties them all at once, which is what the library's destroy and
// tests do. Emptying changes no result: what a cache let go is read, verified
// or decoded again.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/util/lru_cache.h"

namespace engine {

class ProcessCaches {
 public:
  static ProcessCaches& Get();

  // Takes `cache` into the owner's keeping; the reference stays valid for
  // the life of the process.
  template <typename Cache>
  Cache& Own(std::unique_ptr<Cache> cache) {
    Cache& kept = *cache;
    std::lock_guard<std::mutex> lock(mutex_);
    caches_.push_back(std::move(cache));
    return kept;
  }
  // Empties every cache.
  void Clear();

 private:
  ProcessCaches() = default;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ClearableCache>> caches_;
};

}  // namespace engine
