// Compound files: a consolidated segment folder keeps its small files packed
// in "cf.dat", listed in "cfmeta.json":
//   {"format": 1, "files": {"<name>": {"offset": <bytes>, "length": <bytes>}, ...}}
// Files whose names end in ".json" are never packed. CompoundFileReader is
// the read-only view that serves the packed ("virtual") files from cf.dat and
// passes everything else to the real folder; virtual files have no file
// handle of their own.
#pragma once

#include <map>
#include <string>

#include "engine/store/folder.h"

namespace engine {

class CompoundFileWriter {
 public:
  // Packs the real folder's files (all but ".json" ones), writes cf.dat and
  // cfmeta.json into it and deletes the packed originals.
  static void Write(Folder& folder);
  // Writes cf.dat and cfmeta.json holding `files` (name to bytes) into
  // `folder` directly, synced, without writing the files one by one. cf.dat
  // is the files' pieces one after another, never copied: a RAM folder keeps
  // them as they are, a directory writes them out in order. The marks of
  // each file are kept (moved to where it lies in cf.dat), and cf.dat counts
  // as authenticated when every file does.
  static void Write_Packed(Folder& folder, std::map<std::string, FilePieces> files);
  // The same for files given as buffers, counted as unchecked bytes.
  static void Write_Packed(Folder& folder, std::map<std::string, std::string> files);
};

class CompoundFileReader final : public Folder {
 public:
  // Reads cfmeta.json and maps cf.dat of `real`; throws CorruptionError when
  // the metadata is malformed or points outside cf.dat, NotFound when either
  // file is missing.
  static std::shared_ptr<CompoundFileReader> Open(FolderPtr real);

  bool Local_Exists(const std::string& name) override;
  bool Local_Is_Directory(const std::string& name) override;
  EntryKind Local_Kind(const std::string& name) override;
  FolderPtr Local_Find_Folder(const std::string& name) override;
  std::vector<DirEntry> Local_List() override;
  bool Local_MkDir(const std::string& name) override;
  FileBytes Local_Open_In(const std::string& name) override;
  void Local_Write(const std::string& name, std::string bytes, bool sync) override;
  std::unique_ptr<OutFile> Local_Open_Out(const std::string& name) override;
  bool Local_Delete(const std::string& name) override;
  void Local_Delete_Tree(const std::string& name) override;
  void Local_Rename(const std::string& from, const std::string& to) override;
  bool Local_Exchange(const std::string& a, const std::string& b) override;
  void Local_Sync() override;
  std::unique_ptr<RAMFileHandle> Local_Open_FileHandle(const std::string& name,
                                                       std::uint32_t flags) override;
  void Local_Mount(const std::string& name, FolderPtr view) override;
  bool Is_Compound() const override { return true; }
  std::unique_ptr<Lock> Obtain_Write_Lock() override;

  FilePieces Local_Open_Pieces(const std::string& name) override;
  void Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync) override;

  const FolderPtr& Real_Folder() const { return real_; }
  // The name of the real file that holds the packed ones ("cf.dat"), for
  // messages that must name a file the user can find on disk.
  static const char* Data_Name();
  // The identity of cf.dat and the checksum of cfmeta.json, which together
  // say which bytes every packed file holds.
  const FileIdentity& Data_Identity() const { return data_.identity; }
  std::uint64_t Meta_Checksum() const { return meta_sum_; }

  // A slot where the segment reader over this view is kept, so that readers
  // opened again and again (one per search) decode and verify a committed
  // segment once. The view lives exactly as long as the segment in its
  // folder; the slot changes no result.
  std::shared_ptr<const void>& Reader_Cache() { return reader_cache_; }

 private:
  struct Span {
    std::size_t offset;
    std::size_t length;
  };
  CompoundFileReader(FolderPtr real, FilePieces data, std::map<std::string, Span> files);

  FolderPtr real_;
  FilePieces data_;
  std::uint64_t meta_sum_ = 0;
  std::map<std::string, Span> files_;
  std::shared_ptr<const void> reader_cache_;
};

}  // namespace engine
