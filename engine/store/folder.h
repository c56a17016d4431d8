// Folder: a tree of named files and sub-folders, the medium every index lives
// in, with what every kind of folder does. RAMFolder keeps byte buffers in
// memory (ram_folder.h, with its file and handle types), FSFolder is a real
// directory whose files are read through mmap, CompoundFileReader is a
// read-only view of a consolidated segment folder whose small files are
// packed in "cf.dat".
//
// "Local_" operations act on a direct entry of this folder; the others take a
// relative path with "/" between components and walk down with
// Local_Find_Folder, so a sub-folder that is a compound-file view answers for
// its own entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/pieces.h"
#include "engine/util/verified_files.h"

namespace engine {

class Folder;
using FolderPtr = std::shared_ptr<Folder>;
class RAMFileHandle;  // ram_folder.h

// Read-only bytes of a file and whatever keeps them alive (a RAM buffer or a
// mapping). Views stay valid as long as the FileBytes, even when the file is
// replaced or deleted meanwhile. `identity` says which file they are, where
// the folder knows (a directory's files), so that their checksum can be
// verified once per process (util/verified_files.h).
struct FileBytes {
  std::shared_ptr<const void> owner;
  std::string_view data;
  FileIdentity identity;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// What stands at a name, taken without following a link.
enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

// A file being written whole (Local_Open_Out). Bytes are appended in order;
// bytes already written may be overwritten in place (a header completed last).
// Nothing is durable until Sync returns. Every call throws IOError on failure.
class OutFile {
 public:
  virtual ~OutFile() = default;
  virtual void Write(const void* data, std::size_t size) = 0;
  // Overwrites `size` bytes at `offset`, all of them inside what was written.
  virtual void Write_At(std::uint64_t offset, const void* data, std::size_t size) = 0;
  // Puts the contents written so far on stable storage.
  virtual void Sync() = 0;
  virtual void Close() = 0;
};

// Held while an indexer writes an index; released by destruction.
class Lock {
 public:
  virtual ~Lock() = default;
};

class Folder : public std::enable_shared_from_this<Folder> {
 public:
  explicit Folder(std::string path) : path_(std::move(path)) {}
  virtual ~Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The folder's own path (a RAM folder's name, a directory's path).
  const std::string& Get_Path() const { return path_; }

  // ---- operations on direct entries ----
  virtual bool Local_Exists(const std::string& name) = 0;
  virtual bool Local_Is_Directory(const std::string& name) = 0;
  // What stands at `name` itself: a link is kLink, whatever it points to.
  virtual EntryKind Local_Kind(const std::string& name) = 0;
  // The sub-folder `name` (a compound-file view where one is mounted), or
  // nullptr when there is none.
  virtual FolderPtr Local_Find_Folder(const std::string& name) = 0;
  // Entries in a stable order ("." and ".." never listed).
  virtual std::vector<DirEntry> Local_List() = 0;
  // Creates the sub-folder; false when an entry of that name exists.
  virtual bool Local_MkDir(const std::string& name) = 0;
  // Whole contents of a file; throws NotFound when there is none, IOError when
  // it cannot be read.
  virtual FileBytes Local_Open_In(const std::string& name) = 0;
  // Creates or replaces a file with `bytes`; with `sync`, the bytes are on
  // stable storage when it returns. Throws IOError.
  virtual void Local_Write(const std::string& name, std::string bytes, bool sync) = 0;
  // The file's bytes as pieces (one piece unless the folder keeps the file
  // in several), with what the folder knows of them. Throws like
  // Local_Open_In.
  virtual FilePieces Local_Open_Pieces(const std::string& name);
  // Local_Write of the concatenated pieces; a RAM folder keeps the pieces
  // themselves (no copy), a directory writes them out in order.
  virtual void Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync);
  // Creates or truncates the file `name` and returns it open for writing;
  // unlike Local_Write, the bytes go out as they come. Throws IOError.
  virtual std::unique_ptr<OutFile> Local_Open_Out(const std::string& name) = 0;
  virtual bool Local_Delete(const std::string& name) = 0;
  // Removes the entry `name` and, when it is a folder, everything in it.
  // Never follows a link: a link is removed, not what it points to. Nothing
  // to remove is no failure. Throws IOError.
  virtual void Local_Delete_Tree(const std::string& name) = 0;
  // Renames an entry (a file or a folder) within this folder, replacing any
  // file of the new name atomically. Throws IOError.
  virtual void Local_Rename(const std::string& from, const std::string& to) = 0;
  // Swaps the two entries in one atomic step. False when the platform or
  // the file system offers no such step (nothing changed then); throws
  // IOError when it fails otherwise.
  virtual bool Local_Exchange(const std::string& a, const std::string& b) = 0;
  // Makes the folder's own entries (creations, renames, removals) durable.
  virtual void Local_Sync() {}
  // A handle on a RAM file (see the FH_ flags in ram_folder.h); nullptr where
  // the folder has no such handles, for a virtual file of a compound view, or when the file
  // is missing and FH_CREATE was not given.
  virtual std::unique_ptr<RAMFileHandle> Local_Open_FileHandle(const std::string& name,
                                                               std::uint32_t flags);
  // Puts `view` in place of the sub-folder `name` (mounting a compound view).
  virtual void Local_Mount(const std::string& name, FolderPtr view) = 0;
  // True for a compound-file view.
  virtual bool Is_Compound() const { return false; }
  // Exclusive write lock of the index stored in this folder; throws LockError
  // at once when another holder has it.
  virtual std::unique_ptr<Lock> Obtain_Write_Lock() = 0;

  // ---- path operations ----
  FolderPtr Find_Folder(std::string_view path);       // nullptr when missing
  FolderPtr Enclosing_Folder(std::string_view path);  // folder holding the last component
  FileBytes Open_In(std::string_view path);
  void Write(std::string_view path, std::string bytes, bool sync);
  bool Exists(std::string_view path);
  bool Delete(std::string_view path);
  // Creates every missing folder along `path`.
  void MkDirs(std::string_view path);

  // Packs the files of the sub-folder `path` (all but its ".json" files) into
  // "cf.dat", lists them in "cfmeta.json", removes the packed originals and
  // mounts the folder as a compound-file view.
  void Consolidate(std::string_view path);
  // Mounts an already consolidated sub-folder as a compound-file view without
  // writing anything. Throws Error("Can't consolidate <path>") when there is
  // no such sub-folder and "Can't consolidate <path> twice" when it already
  // is a view.
  void Generate_Virtual_Files(std::string_view path);

 private:
  std::string path_;
};

// Splits "a/b/c" into its components; empty components are dropped.
std::vector<std::string> split_path(std::string_view path);
// The last component of a path.
std::string local_part(std::string_view path);

}  // namespace engine
