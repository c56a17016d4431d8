/*
 * Keeps a process-wide cache of decoded segment readers, keyed by SegmentKey and dropping the
 * least recently used entry. find_open_segment hands a reader back only if every component
 * identity stored with it still passes skip_if_verified; otherwise it erases the entry.
 * remember_open_segment stores a reader only when cf.dat's identity is known and every part is
 * settled.
 */
#include "engine/index/open_segments.h"

#include "engine/util/lru_cache.h"
#include "engine/util/process_caches.h"

namespace engine {
namespace {

// Starts from the hash of the location and, for each identity number and both checksums, xors the
// value in and multiplies by an odd constant. It then folds the high bits into the low ones.
struct SegmentKeyHash {
  std::size_t operator()(const SegmentKey& key) const {
    std::uint64_t h = std::hash<std::string>()(key.where);
    for (std::uint64_t v : {key.data.device, key.data.inode, key.data.size, static_cast<std::uint64_t>(key.data.mtime_ns),
                            key.cfmeta_sum, key.segmeta_sum})
      h = (h ^ v) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct OpenSegment {
  std::vector<FileIdentity> parts;
  std::shared_ptr<const SegReader> reader;
};

using OpenSegments = LruCache<SegmentKey, OpenSegment, SegmentKeyHash>;

OpenSegments& open_segments() {
  // A static reference: the cache is created on the first call, ProcessCaches owns it, and every
  // later call returns the same one.
  static auto& cache = ProcessCaches::Get().Own(std::make_unique<OpenSegments>(kOpenSegments));
  return cache;
}

}  // namespace

std::shared_ptr<const SegReader> find_open_segment(const SegmentKey& key) {
  std::optional<OpenSegment> open = open_segments().Find(key);
  if (!open) return nullptr;
  for (const FileIdentity& part : open->parts) {
    if (!skip_if_verified(part)) {
      // A single stale component drops the whole entry, so the next SegReader::Open decodes the
      // segment afresh and may remember it again.
      open_segments().Erase(key);
      return nullptr;
    }
  }
  return std::move(open->reader);
}

void remember_open_segment(const SegmentKey& key, const std::vector<FileIdentity>& parts,
                           std::shared_ptr<const SegReader> reader) {
  // Readers without a known cf.dat identity, or with no parts listed, are never kept, since
  // nothing could tell later whether their files changed.
  if (!key.data.known || parts.empty()) return;
  for (const FileIdentity& part : parts)
    if (!identity_settled(part)) return;
  open_segments().Put(key, OpenSegment{parts, std::move(reader)});
}

}  // namespace engine
