/*
 * Keeps an in-memory folder as a name-ordered map whose entries each hold either a shared RAMFile
 * or a sub-folder or mounted view. A RAMFile holds its bytes either as one string buffer, which
 * handles and out-files append to or overwrite, or as a PieceList set whole by Set_Pieces. Every
 * byte-level write goes through Get_Contents, which first gathers pieces into the buffer and
 * clears the authenticated flag. Readers get the bytes through Pieces() without a copy. Writing
 * under a name installs a new RAMFile rather than changing the old one, so holders of the old file
 * keep its bytes.
 */
#include "engine/store/ram_folder.h"

#include <utility>

#include "engine/store/compound_file_reader.h"
#include "engine/util/error.h"

namespace engine {

// Refuses when the handle is closed or lacks FH_WRITE_ONLY. Otherwise it appends through
// Get_Contents, which also gathers a pieced file into one buffer and drops its authenticated mark.
bool RAMFileHandle::Write(const void* data, std::size_t size) {
  if (closed_ || !(flags_ & FH_WRITE_ONLY)) return false;
  file_->Get_Contents().append(static_cast<const char*>(data), size);
  return true;
}

// Only marks the handle: the file stays listed, and later Write calls on this handle return false.
bool RAMFileHandle::Close() {
  closed_ = true;
  return true;
}

// The marks are dropped together with the pieces because they describe checksum states of the
// pieced bytes, which the caller may now change. The authenticated flag is cleared on every call,
// even one that only reads through the reference.
std::string& RAMFile::Get_Contents() {
  if (chunked_) {
    contents_ = pieces_.Flatten();
    pieces_ = PieceList();
    marks_.clear();
    chunked_ = false;
  }
  authenticated_ = false;
  return contents_;
}

// A buffer file becomes one piece whose owner is this RAMFile itself, with owner_bytes equal to
// the buffer's size and no room, so it cannot be extended in place.
FilePieces RAMFile::Pieces() const {
  FilePieces out;
  out.identity.authenticated = authenticated_;
  if (chunked_) {
    out.bytes = pieces_;
    out.marks = marks_;
  } else {
    out.bytes.Append(Piece{shared_from_this(), contents_, contents_.size()});
  }
  return out;
}

// The buffer's memory is released because a pieced file never reads contents_ until Get_Contents
// rebuilds it.
void RAMFile::Set_Pieces(FilePieces pieces) {
  contents_.clear();
  contents_.shrink_to_fit();
  pieces_ = std::move(pieces.bytes);
  marks_ = std::move(pieces.marks);
  authenticated_ = pieces.identity.authenticated;
  chunked_ = true;
}

// Marks the folder locked for the life of an indexer. The lock file is only
// there so that the folder looks like any other index while it is written.
class RAMFolder::WriteLock final : public Lock {
 public:
  // The flag lives in the folder object, so a second lock on the same folder in this process
  // throws LockError. The lock file holding "{}" is written only after that check. The destructor
  // clears the flag and deletes the file.
  explicit WriteLock(std::shared_ptr<RAMFolder> folder) : folder_(std::move(folder)) {
    if (folder_->locked_) throw LockError("index is locked by another indexer: " + folder_->Get_Path());
    folder_->MkDirs("locks");
    folder_->Write("locks/write.lock", "{}", false);
    folder_->locked_ = true;
  }
  ~WriteLock() override {
    folder_->locked_ = false;
    folder_->Delete("locks/write.lock");
  }

 private:
  std::shared_ptr<RAMFolder> folder_;
};

namespace {

// Writes into a RAM file that the folder already lists.
class RAMOutFile final : public OutFile {
 public:
  explicit RAMOutFile(std::shared_ptr<RAMFile> file) : file_(std::move(file)) {}
  void Write(const void* data, std::size_t size) override {
    file_->Get_Contents().append(static_cast<const char*>(data), size);
  }
  // Only overwrites bytes that already exist. The check compares size with bytes.size() - offset
  // so that offset + size cannot overflow. For a 10-byte file, offset 8 with size 2 is accepted,
  // while size 3 throws.
  void Write_At(std::uint64_t offset, const void* data, std::size_t size) override {
    std::string& bytes = file_->Get_Contents();
    if (offset > bytes.size() || size > bytes.size() - offset) throw IOError("write past the end of a RAM file");
    bytes.replace(static_cast<std::size_t>(offset), size, static_cast<const char*>(data), size);
  }
  void Sync() override {}
  void Close() override {}

 private:
  std::shared_ptr<RAMFile> file_;
};

}  // namespace

bool RAMFolder::Local_Exists(const std::string& name) { return entries_.count(name) > 0; }

bool RAMFolder::Local_Is_Directory(const std::string& name) {
  auto it = entries_.find(name);
  return it != entries_.end() && it->second.folder != nullptr;
}

EntryKind RAMFolder::Local_Kind(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return EntryKind::kNone;
  return it->second.folder ? EntryKind::kFolder : EntryKind::kFile;
}

FolderPtr RAMFolder::Local_Find_Folder(const std::string& name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.folder;
}

std::vector<DirEntry> RAMFolder::Local_List() {
  std::vector<DirEntry> list;
  list.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) list.push_back(DirEntry{name, entry.folder != nullptr});
  return list;
}

bool RAMFolder::Local_MkDir(const std::string& name) {
  // Rejects empty names, names containing '/', and names already taken. The sub-folder's path is
  // the bare name under a root with an empty path, else the parent path joined with '/', so
  // "seg_1" under "idx" gives "idx/seg_1".
  if (name.empty() || name.find('/') != std::string::npos || entries_.count(name)) return false;
  std::string sub = Get_Path().empty() ? name : Get_Path() + "/" + name;
  entries_[name].folder = std::make_shared<RAMFolder>(std::move(sub));
  return true;
}

// Of the identity, only the authenticated flag is carried over; the other fields keep their
// defaults.
FileBytes RAMFolder::Local_Open_In(const std::string& name) {
  FilePieces pieces = Local_Open_Pieces(name);
  FileIdentity identity;
  identity.authenticated = pieces.identity.authenticated;
  // As one buffer: in place when the file is one piece, else a copy.
  Piece whole = pieces.bytes.Contiguous(0, pieces.bytes.Size());
  return FileBytes{std::move(whole.owner), whole.data, identity};
}

FilePieces RAMFolder::Local_Open_Pieces(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.file)
    throw NotFound("no file " + name + " in " + Get_Path());
  return std::as_const(*it->second.file).Pieces();
}

// The sync flag is ignored. Any file already at the name is replaced, and a folder there makes the
// call throw. Because assigning through Get_Contents clears the flag, the new file starts
// unauthenticated.
void RAMFolder::Local_Write(const std::string& name, std::string bytes, bool) {
  auto it = entries_.find(name);
  if (it != entries_.end() && it->second.folder) throw IOError("a folder stands at " + name);
  auto file = std::make_shared<RAMFile>();
  file->Get_Contents() = std::move(bytes);
  entries_[name] = Entry{std::move(file), nullptr};
}

void RAMFolder::Local_Write_Pieces(const std::string& name, FilePieces pieces, bool) {
  auto it = entries_.find(name);
  if (it != entries_.end() && it->second.folder) throw IOError("a folder stands at " + name);
  auto file = std::make_shared<RAMFile>();
  file->Set_Pieces(std::move(pieces));
  entries_[name] = Entry{std::move(file), nullptr};
}

// Returns false for a missing name or a non-empty folder. A file is always removed.
bool RAMFolder::Local_Delete(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  if (it->second.folder) {
    FolderPtr sub = it->second.folder;
    // A compound view lists its packed files too; what must be empty is the
    // folder behind it.
    if (sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
    if (!sub->Local_List().empty()) return false;
  }
  entries_.erase(it);
  return true;
}

// The new empty file replaces any file at the name at once, so until the writer's bytes arrive the
// name lists an empty file.
std::unique_ptr<OutFile> RAMFolder::Local_Open_Out(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) throw IOError("bad file name '" + name + "'");
  auto it = entries_.find(name);
  if (it != entries_.end() && it->second.folder) throw IOError("a folder stands at " + name);
  auto file = std::make_shared<RAMFile>();
  entries_[name] = Entry{file, nullptr};
  return std::make_unique<RAMOutFile>(std::move(file));
}

// Removes the entry whatever it holds, folder contents included. A missing name is ignored.
void RAMFolder::Local_Delete_Tree(const std::string& name) { entries_.erase(name); }

// A file over a non-empty folder throws, and so does a folder over a file. Renaming a name onto
// itself passes these checks and then returns unchanged.
void RAMFolder::Local_Rename(const std::string& from, const std::string& to) {
  auto it = entries_.find(from);
  if (it == entries_.end()) throw IOError("cannot rename " + from);
  auto target = entries_.find(to);
  // As on a disk: a folder replaces only an empty folder, a file only a file.
  if (target != entries_.end() && target != it &&
      (target->second.folder ? !it->second.folder || !target->second.folder->Local_List().empty()
                             : it->second.folder != nullptr))
    throw IOError("cannot rename " + from + " over " + to);
  if (target == it) return;
  Entry moved = std::move(it->second);
  entries_.erase(it);
  entries_[to] = std::move(moved);
}

// Swaps the two entries whatever their kinds and always returns true. It throws when either name
// is missing.
bool RAMFolder::Local_Exchange(const std::string& a, const std::string& b) {
  auto ia = entries_.find(a), ib = entries_.find(b);
  if (ia == entries_.end() || ib == entries_.end()) throw IOError("cannot exchange " + a + " and " + b);
  std::swap(ia->second, ib->second);
  return true;
}

// Returns nullptr for a name that holds a folder, and for an existing file when FH_CREATE and
// FH_EXCLUSIVE are both set. A missing name is created only with FH_CREATE and a name that is
// non-empty and has no '/'.
std::unique_ptr<RAMFileHandle> RAMFolder::Local_Open_FileHandle(const std::string& name,
                                                                std::uint32_t flags) {
  auto it = entries_.find(name);
  if (it != entries_.end()) {
    if (!it->second.file) return nullptr;
    if ((flags & FH_CREATE) && (flags & FH_EXCLUSIVE)) return nullptr;
    return std::make_unique<RAMFileHandle>(it->second.file, flags);
  }
  if (!(flags & FH_CREATE) || name.empty() || name.find('/') != std::string::npos) return nullptr;
  auto file = std::make_shared<RAMFile>();
  entries_[name] = Entry{file, nullptr};
  return std::make_unique<RAMFileHandle>(std::move(file), flags);
}

// Replaces any entry at the name without checking it.
void RAMFolder::Local_Mount(const std::string& name, FolderPtr view) {
  entries_[name] = Entry{nullptr, std::move(view)};
}

// The lock holds a shared pointer to the folder, so the folder lives at least as long as the lock.
std::unique_ptr<Lock> RAMFolder::Obtain_Write_Lock() {
  return std::make_unique<WriteLock>(std::static_pointer_cast<RAMFolder>(shared_from_this()));
}

}  // namespace engine
