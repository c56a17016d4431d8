/*
 * Keeps three process-wide records so that reopening an on-disk index can reuse earlier reads.
 * Small files' bytes and folder listings are kept by path in LRU caches, and each lookup checks
 * them against the caller's identity. Live mappings are kept by identity and held weakly. Each
 * accessor creates its cache on first use and hands it to ProcessCaches, which owns it. A lookup
 * that finds a different identity erases the record and reports a miss.
 */
#include "engine/store/settled_files.h"

#include <algorithm>
#include <mutex>

#include "engine/store/folder.h"
#include "engine/util/lru_cache.h"
#include "engine/util/process_caches.h"

namespace engine {
namespace {

// Bounds: metadata files are a few kilobytes each and an index has a few
// per segment; when a record is full its least recently used entry goes.
constexpr std::size_t kKeptFiles = 256;
// 8 << 20 is 8388608 bytes. keep_file turns away any file over a sixteenth of that, 524288 bytes,
// so no single file can take more than that share of the bound.
constexpr std::size_t kKeptFileBytes = std::size_t{8} << 20;
constexpr std::size_t kKeptListings = 64;
constexpr std::size_t kLiveMappings = 256;

struct KeptFile {
  FileIdentity identity;
  std::shared_ptr<const std::string> bytes;
};

struct KeptListing {
  FileIdentity identity;
  std::vector<DirEntry> entries;
};

using KeptFiles = LruCache<std::string, KeptFile>;
using KeptListings = LruCache<std::string, KeptListing>;

KeptFiles& kept_files() {
  static auto& cache = ProcessCaches::Get().Own(std::make_unique<KeptFiles>(kKeptFiles, kKeptFileBytes));
  return cache;
}

KeptListings& kept_listings() {
  static auto& cache = ProcessCaches::Get().Own(std::make_unique<KeptListings>(kKeptListings));
  return cache;
}

// Mappings are held weakly, so they are not a least-recently-used cache:
// the oldest record goes when there are kLiveMappings.
class LiveMappings final : public ClearableCache {
 public:
  // Scans the records in order. A matching record whose owner has gone is skipped, and an empty
  // SharedMapping is returned when nothing live matches.
  SharedMapping Find(const FileIdentity& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Record& m : records_) {
      if (!(m.identity == identity)) continue;
      if (std::shared_ptr<const void> owner = m.owner.lock()) return SharedMapping{std::move(owner), m.data};
    }
    return SharedMapping{};
  }
  // Expired records and any earlier record for the same identity go first, so each identity has at
  // most one record. If kLiveMappings records remain, the oldest at the front goes. With 256 live
  // records and a new identity, one is erased and the count stays 256.
  void Remember(const FileIdentity& identity, const SharedMapping& mapping) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const Record& m) { return m.owner.expired() || m.identity == identity; }),
                   records_.end());
    if (records_.size() >= kLiveMappings) records_.erase(records_.begin());
    records_.push_back(Record{identity, mapping.owner, mapping.data});
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  struct Record {
    FileIdentity identity;
    std::weak_ptr<const void> owner;
    std::string_view data;
  };
  std::mutex mutex_;
  std::vector<Record> records_;
};

LiveMappings& live_mappings() {
  static auto& cache = ProcessCaches::Get().Own(std::make_unique<LiveMappings>());
  return cache;
}

}  // namespace

// Times become nanoseconds as seconds times 1e9 plus nanoseconds: 2 s and 500 ns give 2000000500.
// part_length is the whole size, so the identity covers the entire file.
FileIdentity identity_of(const struct stat& st) {
  FileIdentity identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
  const timespec &mtime = st.st_mtimespec, &ctime = st.st_ctimespec;
#else
  const timespec &mtime = st.st_mtim, &ctime = st.st_ctim;
#endif
  identity.mtime_ns = std::int64_t{mtime.tv_sec} * 1000000000 + mtime.tv_nsec;
  identity.ctime_ns = std::int64_t{ctime.tv_sec} * 1000000000 + ctime.tv_nsec;
  identity.part_length = identity.size;
  return identity;
}

// A record under another identity is erased on sight, so a replaced file never returns its old
// bytes.
std::shared_ptr<const std::string> kept_file(const std::string& path, const FileIdentity& identity) {
  std::optional<KeptFile> kept = kept_files().Find(path);
  if (!kept) return nullptr;
  if (!(kept->identity == identity)) {
    kept_files().Erase(path);
    return nullptr;
  }
  return std::move(kept->bytes);
}

// Nothing is kept for null bytes, a file over the per-file limit, or an unsettled identity. The
// byte size is the entry's weight against the 8 MiB bound.
void keep_file(const std::string& path, const FileIdentity& identity, std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->size() > kKeptFileBytes / 16 || !identity_settled(identity)) return;
  const std::size_t size = bytes->size();
  kept_files().Put(path, KeptFile{identity, std::move(bytes)}, size);
}

SharedMapping live_mapping(const FileIdentity& identity) { return live_mappings().Find(identity); }

void remember_mapping(const FileIdentity& identity, const SharedMapping& mapping) {
  // Mappings with an unknown identity or no owner are not recorded.
  if (!identity.known || !mapping.owner) return;
  live_mappings().Remember(identity, mapping);
}

std::optional<std::vector<DirEntry>> kept_listing(const std::string& path, const FileIdentity& identity) {
  std::optional<KeptListing> kept = kept_listings().Find(path);
  if (!kept) return std::nullopt;
  if (!(kept->identity == identity)) {
    kept_listings().Erase(path);
    return std::nullopt;
  }
  return std::move(kept->entries);
}

// Only settled identities are kept. Listings are bounded by count, not by weight.
void keep_listing(const std::string& path, const FileIdentity& identity, const std::vector<DirEntry>& entries) {
  if (!identity_settled(identity)) return;
  kept_listings().Put(path, KeptListing{identity, entries});
}

}  // namespace engine
