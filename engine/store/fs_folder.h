// FSFolder: an index folder that is a real directory. Files are read through
// read-only mappings (zero-copy); writes go to whole files, optionally synced.
// Syncs go through engine/util/file_sync.h (a full flush on macOS).
// The write lock is an flock on "locks/write.lock", which the system releases
// with the process, so a crashed writer never leaves the index locked.
#pragma once

#include <map>

#include "engine/store/folder.h"

namespace engine {

class FSFolder final : public Folder {
 public:
  explicit FSFolder(std::string path) : Folder(std::move(path)) {}

  // True when the directory exists.
  bool Check() const;

  bool Local_Exists(const std::string& name) override;
  bool Local_Is_Directory(const std::string& name) override;
  EntryKind Local_Kind(const std::string& name) override;
  FolderPtr Local_Find_Folder(const std::string& name) override;
  std::vector<DirEntry> Local_List() override;
  bool Local_MkDir(const std::string& name) override;
  FileBytes Local_Open_In(const std::string& name) override;
  void Local_Write(const std::string& name, std::string bytes, bool sync) override;
  void Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync) override;
  std::unique_ptr<OutFile> Local_Open_Out(const std::string& name) override;
  bool Local_Delete(const std::string& name) override;
  void Local_Delete_Tree(const std::string& name) override;
  void Local_Rename(const std::string& from, const std::string& to) override;
  bool Local_Exchange(const std::string& a, const std::string& b) override;
  void Local_Sync() override;
  void Local_Mount(const std::string& name, FolderPtr view) override;
  std::unique_ptr<Lock> Obtain_Write_Lock() override;

 private:
  std::string full(const std::string& name) const;
  // Writes the file whole under a temporary name and renames it into place.
  void write_pieces(const std::string& name, const PieceList& bytes, bool sync);

  std::map<std::string, FolderPtr> mounts_;
};

}  // namespace engine
