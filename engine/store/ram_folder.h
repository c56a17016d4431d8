// RAMFolder: an index folder held entirely in memory, entries in name order.
// Files are replaced whole by Local_Write and Local_Write_Pieces (views of
// the old bytes stay valid); a file written in pieces keeps them as they are,
// so bytes shared with another file are held once. RAM file handles append to a file in place, which is how a folder
// is filled from outside (the encrypted index loader). The file and handle
// types below belong to RAM folders only.
#pragma once

#include <map>

#include "engine/store/folder.h"

namespace engine {

// Flags of Local_Open_FileHandle.
enum : std::uint32_t {
  FH_READ_ONLY = 1,
  FH_WRITE_ONLY = 2,
  FH_CREATE = 4,
  FH_EXCLUSIVE = 8,
};

// A file of a RAMFolder: either one byte buffer (filled through handles) or
// immutable pieces (written whole by Local_Write_Pieces, as segments are).
// Shared by the folder and by open handles.
class RAMFile : public std::enable_shared_from_this<RAMFile> {
 public:
  // Access that may change the bytes: they count as unchecked from then on,
  // and a file held in pieces is gathered into one buffer first.
  std::string& Get_Contents();
  // The bytes as they stand, without copying them.
  FilePieces Pieces() const;
  // Replaces the bytes with `pieces`; they count as authenticated when their
  // identity says so (bytes the engine wrote from its own buffers).
  void Set_Pieces(FilePieces pieces);
  std::uint64_t Size() const { return chunked_ ? pieces_.Size() : contents_.size(); }
  // Marks the bytes as they stand as authenticated by their loader (an
  // encrypted container whose tag checked out): readers skip their
  // checksums until the bytes are next changed.
  void Mark_Authenticated() { authenticated_ = true; }
  bool Authenticated() const { return authenticated_; }

 private:
  std::string contents_;
  bool chunked_ = false;
  PieceList pieces_;
  std::vector<HashMark> marks_;
  bool authenticated_ = false;
};

// A handle on a RAM file: appends for a writer, whole contents for a reader.
class RAMFileHandle {
 public:
  RAMFileHandle(std::shared_ptr<RAMFile> file, std::uint32_t flags)
      : file_(std::move(file)), flags_(flags) {}
  // Appends bytes; false when the handle is read-only or closed.
  bool Write(const void* data, std::size_t size);
  bool Close();
  const std::shared_ptr<RAMFile>& Get_File() const { return file_; }

 private:
  std::shared_ptr<RAMFile> file_;
  std::uint32_t flags_;
  bool closed_ = false;
};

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
