#include "engine/store/settled_files.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/store/folder.h"

namespace engine {
namespace {

// Bounds: metadata files are a few kilobytes each and an index has a few
// per segment; when a record is full its least recently used entry goes.
constexpr std::size_t kKeptFiles = 256;
constexpr std::size_t kKeptFileBytes = std::size_t{8} << 20;
constexpr std::size_t kKeptListings = 64;
constexpr std::size_t kLiveMappings = 256;

struct KeptFile {
  FileIdentity identity;
  std::shared_ptr<const std::string> bytes;
  std::uint64_t used = 0;
};

struct KeptListing {
  FileIdentity identity;
  std::vector<DirEntry> entries;
  std::uint64_t used = 0;
};

struct LiveMapping {
  FileIdentity identity;
  std::weak_ptr<const void> owner;
  std::string_view data;
};

std::mutex kept_mutex;
std::map<std::string, KeptFile> kept_files;
std::size_t kept_file_bytes = 0;
std::map<std::string, KeptListing> kept_listings;
std::vector<LiveMapping> live_mappings;
std::uint64_t clock_ticks = 0;

template <typename Map>
void drop_least_used(Map& map) {
  auto oldest = std::min_element(map.begin(), map.end(),
                                 [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
  if (oldest != map.end()) map.erase(oldest);
}

void drop_file(std::map<std::string, KeptFile>::iterator it) {
  kept_file_bytes -= it->second.bytes->size();
  kept_files.erase(it);
}

}  // namespace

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

std::shared_ptr<const std::string> kept_file(const std::string& path, const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(kept_mutex);
  auto it = kept_files.find(path);
  if (it == kept_files.end()) return nullptr;
  if (!(it->second.identity == identity)) {
    drop_file(it);
    return nullptr;
  }
  it->second.used = ++clock_ticks;
  return it->second.bytes;
}

void keep_file(const std::string& path, const FileIdentity& identity, std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->size() > kKeptFileBytes / 16 || !identity_settled(identity)) return;
  std::lock_guard<std::mutex> lock(kept_mutex);
  if (auto it = kept_files.find(path); it != kept_files.end()) drop_file(it);
  while (!kept_files.empty() &&
         (kept_files.size() >= kKeptFiles || kept_file_bytes + bytes->size() > kKeptFileBytes)) {
    auto oldest = std::min_element(kept_files.begin(), kept_files.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    drop_file(oldest);
  }
  kept_file_bytes += bytes->size();
  kept_files[path] = KeptFile{identity, std::move(bytes), ++clock_ticks};
}

SharedMapping live_mapping(const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(kept_mutex);
  for (const LiveMapping& m : live_mappings) {
    if (!(m.identity == identity)) continue;
    if (std::shared_ptr<const void> owner = m.owner.lock()) return SharedMapping{std::move(owner), m.data};
  }
  return SharedMapping{};
}

void remember_mapping(const FileIdentity& identity, const SharedMapping& mapping) {
  if (!identity.known || !mapping.owner) return;
  std::lock_guard<std::mutex> lock(kept_mutex);
  live_mappings.erase(std::remove_if(live_mappings.begin(), live_mappings.end(),
                                     [&](const LiveMapping& m) { return m.owner.expired() || m.identity == identity; }),
                      live_mappings.end());
  if (live_mappings.size() >= kLiveMappings) live_mappings.erase(live_mappings.begin());
  live_mappings.push_back(LiveMapping{identity, mapping.owner, mapping.data});
}

std::optional<std::vector<DirEntry>> kept_listing(const std::string& path, const FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(kept_mutex);
  auto it = kept_listings.find(path);
  if (it == kept_listings.end()) return std::nullopt;
  if (!(it->second.identity == identity)) {
    kept_listings.erase(it);
    return std::nullopt;
  }
  it->second.used = ++clock_ticks;
  return it->second.entries;
}

void keep_listing(const std::string& path, const FileIdentity& identity, const std::vector<DirEntry>& entries) {
  if (!identity_settled(identity)) return;
  std::lock_guard<std::mutex> lock(kept_mutex);
  kept_listings.erase(path);
  if (kept_listings.size() >= kKeptListings) drop_least_used(kept_listings);
  kept_listings[path] = KeptListing{identity, entries, ++clock_ticks};
}

void forget_settled_files() {
  std::lock_guard<std::mutex> lock(kept_mutex);
  kept_files.clear();
  kept_file_bytes = 0;
  kept_listings.clear();
  live_mappings.clear();
}

}  // namespace engine
