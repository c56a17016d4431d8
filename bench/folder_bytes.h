// The bytes an index takes in its folder, shared by the benchmarks that
// report an index's size.
#pragma once

#include <cstdint>

#include "engine/store/folder.h"

namespace bench {

// Bytes of every file below `folder`. A segment's compound view lists both
// cf.dat and the files packed in it: cf.dat is left out, so its bytes count
// once.
inline std::uint64_t folder_bytes(engine::Folder& folder) {
  std::uint64_t total = 0;
  for (const engine::DirEntry& e : folder.Local_List()) {
    if (folder.Is_Compound() && e.name == "cf.dat") continue;
    if (e.is_dir) {
      if (engine::FolderPtr sub = folder.Local_Find_Folder(e.name)) total += folder_bytes(*sub);
    } else {
      total += folder.Local_Open_Pieces(e.name).bytes.Size();
    }
  }
  return total;
}

}  // namespace bench
