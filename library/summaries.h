// Counts, newest ingestion dates and term lists of an index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/folder.h"
#include "storage/c_resources.h"

namespace zelse {

// The number of messages in the main RAM index. Throws engine::Error.
int32_t main_ram_message_count();

// The newest stored ingestion date among the matches of `query` (null: all)
// in the full date window of the index in `folder`, as a malloc'ed text of
// its own length; "0000000000000" in a zeroed 20-byte malloc'ed block when
// there is none. Throws engine::Error and std::bad_alloc.
MallocPtr<char> get_latest_timestamp(const engine::FolderPtr& folder, const char* query);

// get_latest_timestamp of the main RAM index, and of the on-disk
// index at `path` (not null).
MallocPtr<char> latest_ram_timestamp(const char* query);
MallocPtr<char> latest_fs_timestamp(const char* path);

// The terms of `field` in the main RAM index that begin with `prefix`
// (compared byte for byte, not analysed), ascending; none for an unknown
// field. Throws engine::Error.
std::vector<std::string> terms_with_prefix(const char* prefix, const char* field);

}  // namespace zelse
