// Copying a stored segment (contracts in segment_copy.h).
#include "engine/index/segment_copy.h"

#include <cjson/cJSON.h>

#include <new>

#include "engine/index/segment_format.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/error.h"
#include "engine/util/file_names.h"
#include "engine/util/json.h"

namespace engine {

void copy_segment(Folder& source, const std::string& from_name, const std::string& what, Folder& target,
                  const std::string& name) {
  FolderPtr from = source.Local_Find_Folder(from_name);
  if (!from) throw NotFound("segment " + from_name + " missing in " + source.Get_Path());
  if (from->Is_Compound()) from = static_cast<CompoundFileReader*>(from.get())->Real_Folder();
  if (!target.Local_MkDir(name)) throw IOError("cannot create segment folder " + name);
  FolderPtr to = target.Local_Find_Folder(name);
  for (const DirEntry& e : from->Local_List()) {
    if (e.is_dir || file_names::number_in(e.name, "deletions_", ".bin")) continue;
    if (e.name != seg::kMeta) {
      // Written out piece by piece; the copy is verified when it is opened.
      FilePieces bytes = from->Local_Open_Pieces(e.name);
      bytes.marks.clear();
      bytes.identity = FileIdentity{};
      to->Local_Write_Pieces(e.name, std::move(bytes), true);
      continue;
    }
    std::string copy(from->Local_Open_In(e.name).data);
    {
      JsonPtr meta(cJSON_ParseWithLength(copy.data(), copy.size()));
      if (!meta) throw CorruptionError("malformed segmeta.json in " + what);
      // The copy names its own folder, also when the source's metadata
      // names none (replacing fails then, and the new item stays ours).
      cJSON* renamed = cJSON_CreateString(name.c_str());
      if (!renamed) throw std::bad_alloc();
      if (!cJSON_ReplaceItemInObjectCaseSensitive(meta.get(), "name", renamed) &&
          !cJSON_AddItemToObject(meta.get(), "name", renamed)) {
        cJSON_Delete(renamed);
        throw std::bad_alloc();
      }
      char* text = cJSON_Print(meta.get());
      if (!text) throw std::bad_alloc();
      copy = text;
      cJSON_free(text);
    }
    to->Local_Write(e.name, std::move(copy), true);
  }
  to->Local_Sync();  // the index folder is synced by the commit
  target.Generate_Virtual_Files(name);
}

}  // namespace engine
