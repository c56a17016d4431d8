#include "engine/index/open_segments.h"

#include <algorithm>
#include <mutex>

namespace engine {
namespace {

struct Entry {
  SegmentKey key;
  std::vector<FileIdentity> parts;
  std::shared_ptr<const SegReader> reader;
  std::uint64_t used = 0;
};

std::mutex open_mutex;
std::vector<Entry> open_segments;
std::uint64_t clock_ticks = 0;

}  // namespace

std::shared_ptr<const SegReader> find_open_segment(const SegmentKey& key) {
  std::lock_guard<std::mutex> lock(open_mutex);
  auto it = std::find_if(open_segments.begin(), open_segments.end(), [&](const Entry& e) { return e.key == key; });
  if (it == open_segments.end()) return nullptr;
  for (const FileIdentity& part : it->parts) {
    if (!skip_if_verified(part)) {
      open_segments.erase(it);
      return nullptr;
    }
  }
  it->used = ++clock_ticks;
  return it->reader;
}

void remember_open_segment(const SegmentKey& key, const std::vector<FileIdentity>& parts,
                           std::shared_ptr<const SegReader> reader) {
  if (!key.data.known || parts.empty()) return;
  for (const FileIdentity& part : parts)
    if (!identity_settled(part)) return;
  std::lock_guard<std::mutex> lock(open_mutex);
  auto it = std::find_if(open_segments.begin(), open_segments.end(), [&](const Entry& e) { return e.key == key; });
  if (it == open_segments.end()) {
    if (open_segments.size() >= kOpenSegments)
      open_segments.erase(std::min_element(open_segments.begin(), open_segments.end(),
                                           [](const Entry& a, const Entry& b) { return a.used < b.used; }));
    open_segments.push_back(Entry{key, parts, nullptr, 0});
    it = open_segments.end() - 1;
  }
  it->parts = parts;
  it->reader = std::move(reader);
  it->used = ++clock_ticks;
}

}  // namespace engine
