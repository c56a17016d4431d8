#include "engine/util/process_caches.h"

namespace engine {

ProcessCaches& ProcessCaches::Get() {
  // Never destroyed: a cache may still be asked for while other objects
  // that hold segments are destroyed at exit.
  static ProcessCaches* caches = new ProcessCaches();
  return *caches;
}

void ProcessCaches::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<ClearableCache>& cache : caches_) cache->Clear();
}

}  // namespace engine
