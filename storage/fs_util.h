// The folder removal behind _zel_se_rmdir, for the library's own callers
// that are given absolute paths (every desktop host passes those).
#pragma once

#include <cstdint>

namespace zelse {

// Removes the index folder at `path` two levels deep, as _zel_se_rmdir does
// (its files, its sub-folders' files, those sub-folders, itself), with the
// same results. Symbolic links inside the folder are never followed: a link
// is removed as an entry of its own and what it names is left alone. With
// `allow_absolute`, absolute paths are accepted; the file-system root is
// always refused (-102), whatever the path that names it.
int32_t remove_index_folder(const char* path, bool allow_absolute);

// True when `path` names the file-system root (however it is spelt), which
// no removal may start from.
bool names_filesystem_root(const char* path);

}  // namespace zelse
