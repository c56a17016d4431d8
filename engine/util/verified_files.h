// Which sealed files this process has already verified, by file identity, so
// that an on-disk segment opened again and again (one searcher per query)
// costs a checksum once rather than once per open.
//
// A file's identity is its device, inode, size and change times, plus which
// part of it is meant (a component packed in cf.dat). Changing a file's bytes
// in place changes its times; replacing it gives a new inode. Because file
// times are kept at a coarse grain, a file touched within kSettledSeconds of
// its verification could be changed again without its times moving, so such
// a file is verified but not remembered (the way version-control tools treat
// racily clean files); it is remembered at a later open. The record changes
// no result: a file not in it is simply verified. It is one of the caches
// ProcessCaches owns (process_caches.h), which also empties it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Where bytes came from: `known` is false for bytes with no file behind them
// (RAM files), which are verified every time.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  // The part meant: the whole file unless a component packed in it.
  std::uint64_t part_offset = 0, part_length = 0;
  // The bytes passed a stronger check on their way in (an authenticated
  // encrypted container) and have not changed since: no checksum is needed.
  bool authenticated = false;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the part [offset, offset + length) of the file `whole`.
FileIdentity part_of(const FileIdentity& whole, std::uint64_t offset, std::uint64_t length);

inline constexpr int kSettledSeconds = 2;

// unseal() (checksum.h) that skips the checksum for authenticated bytes and
// for a part already verified under the same identity, and remembers a
// settled file once it verified.
// Throws CorruptionError like unseal.
std::string_view unseal_known(std::string_view file, const FileIdentity& identity, const std::string& what);

// True when the part `identity` names is remembered as verified (a settled
// file on disk); it then counts as a skipped checksum. A file not
// remembered answers false and is left to unseal_known.
bool skip_if_verified(const FileIdentity& identity);

// True when a file of this identity can no longer change without getting a
// new identity (its status changed kSettledSeconds ago or more).
bool identity_settled(const FileIdentity& identity);

// Counts a checksum skipped elsewhere for authenticated bytes.
void count_skipped_checksum();

// How many checksums unseal_known has skipped in this process (tests and
// benchmarks watch it).
std::uint64_t skipped_checksums();

}  // namespace engine
