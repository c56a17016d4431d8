// Copying a stored segment from one index folder into another as it is,
// without decoding it: what adding an index does with a segment that has
// nothing deleted.
#pragma once

#include <string>

#include "engine/store/folder.h"

namespace engine {

// Copies the segment folder `from` (of the index in `source`, named for
// errors by `what`) into `target` as the new segment folder `name`: every
// file but deletion files, written out piece by piece (the copy is verified
// when it is opened), with its segmeta.json naming the new folder. The new
// folder is synced and its virtual files generated; the index folder is left
// to the commit to sync. Throws NotFound when `source` holds no folder
// `from`, CorruptionError for a malformed segmeta.json, IOError when the
// folder cannot be made or written.
void copy_segment(Folder& source, const std::string& from, const std::string& what, Folder& target,
                  const std::string& name);

}  // namespace engine
