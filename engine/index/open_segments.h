// A process-wide record of segment readers opened over files on disk, so
// that a fresh searcher on an unchanged on-disk index (the library opens one
// per query) finds each segment decoded already instead of decoding it
// again. A reader is found by where its segment is, the identity of its
// cf.dat and the checksums of its two metadata files, and only while every
// component it read is still remembered as verified (util/verified_files.h):
// a file changed or replaced has a new identity, a file forgotten is opened
// and verified anew. Holds at most kOpenSegments readers, letting go of the
// least recently used (a reader keeps its cf.dat mapped, so a file removed
// by a later commit keeps its disk space until its reader is let go).
// Changes no result. The record is a cache ProcessCaches owns
// (util/process_caches.h), which also empties it. A reader found here is
// shared by every searcher that opens the segment; like every engine object it is used by one thread at a
// time, as the library takes one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/util/verified_files.h"

namespace engine {

class SegReader;

inline constexpr std::size_t kOpenSegments = 64;

struct SegmentKey {
  std::string where;
  FileIdentity data;  // of cf.dat
  std::uint64_t cfmeta_sum = 0, segmeta_sum = 0;
  bool operator==(const SegmentKey&) const = default;
};

// The reader remembered under `key` whose components are all still
// remembered as verified (each counted as a skipped checksum), or nullptr.
std::shared_ptr<const SegReader> find_open_segment(const SegmentKey& key);

// Remembers `reader`, opened from components of identities `parts`, when
// they are all files on disk that can no longer change unseen.
void remember_open_segment(const SegmentKey& key, const std::vector<FileIdentity>& parts,
                           std::shared_ptr<const SegReader> reader);

}  // namespace engine
