#include "engine/util/verified_files.h"

#include <atomic>
#include <ctime>

#include "engine/util/checksum.h"
#include "engine/util/error.h"
#include "engine/util/lru_cache.h"
#include "engine/util/process_caches.h"

namespace engine {
namespace {

struct IdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    std::uint64_t h = id.device * 0x9e3779b97f4a7c15ull;
    for (std::uint64_t v : {id.inode, id.size, static_cast<std::uint64_t>(id.mtime_ns),
                            static_cast<std::uint64_t>(id.ctime_ns), id.part_offset, id.part_length})
      h = (h ^ v) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Bounded: the least recently used identity goes when it is full, which
// costs a checksum, never a result.
constexpr std::size_t kMaxRemembered = 1 << 16;

std::atomic<std::uint64_t> skipped{0};

LruCache<FileIdentity, bool, IdentityHash>& verified() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<LruCache<FileIdentity, bool, IdentityHash>>(kMaxRemembered));
  return cache;
}

// Every change to a file's bytes or times sets its change time to the
// present, and nobody can set it back: a file whose change time lies
// kSettledSeconds in the past cannot change later without a new identity.
bool settled(const FileIdentity& id) {
  timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t now_ns = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  return id.ctime_ns <= now_ns - std::int64_t{kSettledSeconds} * 1000000000;
}

}  // namespace

FileIdentity part_of(const FileIdentity& whole, std::uint64_t offset, std::uint64_t length) {
  FileIdentity part = whole;
  part.part_offset = whole.part_offset + offset;
  part.part_length = length;
  return part;
}

std::string_view unseal_known(std::string_view file, const FileIdentity& identity, const std::string& what) {
  if (identity.authenticated) {
    skipped.fetch_add(1, std::memory_order_relaxed);
    if (file.size() < 8) throw CorruptionError("file too short: " + what);
    return file.substr(0, file.size() - 8);
  }
  if (identity.known) {
    if (verified().Find(identity)) {
      skipped.fetch_add(1, std::memory_order_relaxed);
      if (file.size() < 8) throw CorruptionError("file too short: " + what);
      return file.substr(0, file.size() - 8);
    }
  }
  std::string_view body = unseal(file, what);
  if (identity.known && settled(identity)) verified().Put(identity, true);
  return body;
}

bool skip_if_verified(const FileIdentity& identity) {
  if (!identity.known || !verified().Find(identity)) return false;
  skipped.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool identity_settled(const FileIdentity& identity) { return identity.known && settled(identity); }

void count_skipped_checksum() { skipped.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t skipped_checksums() { return skipped.load(std::memory_order_relaxed); }

}  // namespace engine
