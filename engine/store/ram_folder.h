// RAMFolder: an index folder held entirely in memory, entries in name order.
// Files are replaced whole by Local_Write and Local_Write_Pieces (views of
// the old bytes stay valid); a file written in pieces keeps them as they are,
// so bytes shared with another file are held once. RAM file handles append to a file in place, which is how a folder
// is filled from outside (the encrypted index loader).
#pragma once

#include <map>

#include "engine/store/folder.h"

namespace engine {

class RAMFolder final : public Folder {
 public:
  explicit RAMFolder(std::string path = std::string()) : Folder(std::move(path)) {}

  bool Local_Exists(const std::string& name) override;
  bool Local_Is_Directory(const std::string& name) override;
  EntryKind Local_Kind(const std::string& name) override;
  FolderPtr Local_Find_Folder(const std::string& name) override;
  std::vector<DirEntry> Local_List() override;
  bool Local_MkDir(const std::string& name) override;
  FileBytes Local_Open_In(const std::string& name) override;
  void Local_Write(const std::string& name, std::string bytes, bool sync) override;
  FilePieces Local_Open_Pieces(const std::string& name) override;
  void Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync) override;
  std::unique_ptr<OutFile> Local_Open_Out(const std::string& name) override;
  bool Local_Delete(const std::string& name) override;
  void Local_Delete_Tree(const std::string& name) override;
  void Local_Rename(const std::string& from, const std::string& to) override;
  bool Local_Exchange(const std::string& a, const std::string& b) override;
  std::unique_ptr<RAMFileHandle> Local_Open_FileHandle(const std::string& name,
                                                       std::uint32_t flags) override;
  void Local_Mount(const std::string& name, FolderPtr view) override;
  std::unique_ptr<Lock> Obtain_Write_Lock() override;

 private:
  struct Entry {
    std::shared_ptr<RAMFile> file;  // set for a file
    FolderPtr folder;               // set for a sub-folder or a mounted view
  };
  class WriteLock;

  std::map<std::string, Entry> entries_;
  bool locked_ = false;
};

}  // namespace engine
