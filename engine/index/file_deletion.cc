// Removing an index's files (contracts in file_deletion.h).
#include "engine/index/file_deletion.h"

#include <algorithm>

#include "engine/index/lucy_index.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/file_names.h"

namespace engine {

// A compound segment folder is unwrapped to its real folder so the files themselves are deleted.
// Sub-folders are removed depth first, and the entry itself goes last, whether it was a file or a
// now-empty folder.
void delete_tree(Folder& folder, const std::string& name) {
  FolderPtr sub = folder.Local_Find_Folder(name);
  if (sub) {
    if (sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
    for (const DirEntry& e : sub->Local_List()) {
      if (e.is_dir) delete_tree(*sub, e.name);
      else sub->Local_Delete(e.name);
    }
  }
  folder.Local_Delete(name);
}

void remove_obsolete_files(Folder& folder, const Snapshot& live) {
  const std::string snapshot_name = file_names::snapshot(live.generation);
  // The lock folder, the live snapshot and its schema always stay.
  for (const DirEntry& e : folder.Local_List()) {
    if (e.name == file_names::kLocks || e.name == snapshot_name || e.name == live.schema_file) continue;
    // Lucy's names are taken too: what remains of an index converted in place.
    const bool ours = LucyIndex::Is_Lucy_Entry(e) ||
                      file_names::number_in(e.name, "snapshot_", ".json") ||
                      file_names::number_in(e.name, "schema_", ".json") ||
                      file_names::number_in(e.name, "snapshot_", ".json.temp") ||
                      file_names::is_partial_write(e.name) ||
                      (e.is_dir && file_names::number_in(e.name, "seg_", ""));
    // Names no writer makes are left alone.
    if (!ours) continue;
    auto seg = std::find_if(live.segments.begin(), live.segments.end(),
                            [&](const SegmentEntry& s) { return s.name == e.name; });
    // Entries that belong to no live segment are removed whole.
    if (seg == live.segments.end()) {
      if (e.is_dir) delete_tree(folder, e.name);
      else folder.Local_Delete(e.name);
      continue;
    }
    // A live segment: drop deletion files of earlier commits.
    FolderPtr sub = folder.Local_Find_Folder(e.name);
    if (!sub) continue;
    // The snapshot names deletion files as "segment/file", hence the joined path. Every other
    // numbered deletion file and any partial write is removed.
    for (const DirEntry& f : sub->Local_List())
      if ((file_names::number_in(f.name, "deletions_", ".bin") && seg->name + "/" + f.name != seg->deletions) ||
          file_names::is_partial_write(f.name))
        sub->Local_Delete(f.name);
  }
}

}  // namespace engine
