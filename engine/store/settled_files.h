// What this process has read from files and folders on disk, kept by path
// and file identity, so that opening an unchanged on-disk index again (the
// library opens one per search) costs one status call per file instead of
// opening, reading or mapping, and closing it.
//
// Only what cannot change unseen is kept: a file or folder whose status
// changed kSettledSeconds ago or more (util/verified_files.h). Any later
// change to its bytes or entries, or a replacement under the same name,
// gives it a new identity, and what is kept for the old one is then not
// used. So every answer is what reading the file or listing the folder
// afresh would give, and the records change no result. Bounded; used by one
// thread at a time like every engine object, locked all the same. The
// records are caches ProcessCaches owns (util/process_caches.h), which also
// empties them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/verified_files.h"

namespace engine {

struct DirEntry;

// The identity of a file or folder from its status.
FileIdentity identity_of(const struct stat& st);

// Bytes of a small file read whole, kept while settled: the bytes read at
// `path` under `identity`, or nullptr.
std::shared_ptr<const std::string> kept_file(const std::string& path, const FileIdentity& identity);
void keep_file(const std::string& path, const FileIdentity& identity, std::shared_ptr<const std::string> bytes);

// Mappings of large files that something still holds (a segment reader kept
// open, a searcher), by identity: opening the file again shares the mapping
// instead of making one more and letting it go, which costs page faults and
// a TLB flush. Two mappings of one file show the same bytes. Holds no
// mapping alive itself (weak references), so it does not change how long a
// removed file's space stays in use. `data` is empty when there is none.
struct SharedMapping {
  std::shared_ptr<const void> owner;
  std::string_view data;
};
SharedMapping live_mapping(const FileIdentity& identity);
void remember_mapping(const FileIdentity& identity, const SharedMapping& mapping);

// A folder's listing, kept while the folder is settled and lists no entry
// whose kind needs a lookup of its own (a link).
std::optional<std::vector<DirEntry>> kept_listing(const std::string& path, const FileIdentity& identity);
void keep_listing(const std::string& path, const FileIdentity& identity, const std::vector<DirEntry>& entries);

}  // namespace engine
