#include "engine/store/fs_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include "engine/store/settled_files.h"
#include "engine/util/error.h"
#include "engine/util/file_sync.h"

namespace engine {
namespace {

std::string describe(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A file written as the bytes come, straight to the descriptor (callers
// hand over large chunks, so there is no buffering of our own).
class FSOutFile final : public OutFile {
 public:
  FSOutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FSOutFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Write(const void* data, std::size_t size) override {
    put(static_cast<const char*>(data), size, -1);
    written_ += size;
    // A large file starts on its way to the disk as it is written, so that
    // its sync has less to wait for.
    if (written_ - handed_ >= kWritebackStep) {
      start_writeback(open_fd(), handed_, written_ - handed_);
      handed_ = written_;
    }
  }

  void Write_At(std::uint64_t offset, const void* data, std::size_t size) override {
    if (offset > written_ || size > written_ - offset) throw IOError("write past the end of " + path_);
    put(static_cast<const char*>(data), size, static_cast<off_t>(offset));
  }

  void Sync() override {
    if (!sync_file_data(open_fd())) throw IOError(describe("cannot sync", path_));
  }

  void Close() override {
    const int fd = open_fd();
    fd_ = -1;
    if (::close(fd) != 0) throw IOError(describe("cannot close", path_));
  }

 private:
  int open_fd() const {
    if (fd_ < 0) throw IOError("file already closed: " + path_);
    return fd_;
  }
  // Writes all `size` bytes at the end of the file, or at `at` when it is
  // not negative.
  void put(const char* p, std::size_t size, off_t at) {
    while (size > 0) {
      const ssize_t n = at < 0 ? ::write(open_fd(), p, size) : ::pwrite(open_fd(), p, size, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw IOError(describe("cannot write", path_));
      }
      p += n;
      size -= static_cast<std::size_t>(n);
      if (at >= 0) at += n;
    }
  }
  static constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
  int fd_;
  std::string path_;
  std::uint64_t written_ = 0;
  std::uint64_t handed_ = 0;  // bytes whose writeback was started
};

// Removes `name` in the directory open as `parent`; a folder with
// everything in it. Each level is opened relative to the one above and
// without following links, so a link (or a folder swapped for a link
// meanwhile) is unlinked itself and nothing outside the tree is touched.
void remove_at(int parent, const char* name, const std::string& what) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw IOError(describe("cannot inspect", what));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) throw IOError(describe("cannot remove", what));
    return;
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw IOError(describe("cannot open", what));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
    throw IOError(describe("cannot list", what));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  try {
    for (const std::string& child : names) remove_at(::dirfd(dir), child.c_str(), what + "/" + child);
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw IOError(describe("cannot remove", what));
}

// Files smaller than this are read into memory rather than mapped: a
// mapping costs a page fault per page touched and, when it is let go, a TLB
// flush, which for a few kilobytes of metadata (opened by every fresh
// searcher) costs far more than copying them.
constexpr std::size_t kReadWholeBelow = std::size_t{128} << 10;

class FSWriteLock final : public Lock {
 public:
  FSWriteLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FSWriteLock() override {
    ::unlink(path_.c_str());
    ::close(fd_);  // releases the flock
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::string FSFolder::full(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw InvalidArgument("bad entry name '" + name + "' in " + Get_Path());
  return Get_Path() + "/" + name;
}

bool FSFolder::Check() const {
  struct stat st {};
  return ::stat(Get_Path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FSFolder::Local_Exists(const std::string& name) {
  struct stat st {};
  return mounts_.count(name) || ::stat(full(name).c_str(), &st) == 0;
}

bool FSFolder::Local_Is_Directory(const std::string& name) {
  struct stat st {};
  return mounts_.count(name) || (::stat(full(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

EntryKind FSFolder::Local_Kind(const std::string& name) {
  if (mounts_.count(name)) return EntryKind::kFolder;
  struct stat st {};
  if (::lstat(full(name).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kNone;
    throw IOError(describe("cannot inspect", full(name)));
  }
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

FolderPtr FSFolder::Local_Find_Folder(const std::string& name) {
  if (auto it = mounts_.find(name); it != mounts_.end()) return it->second;
  if (!Local_Is_Directory(name)) return nullptr;
  return std::make_shared<FSFolder>(full(name));
}

std::vector<DirEntry> FSFolder::Local_List() {
  // A settled folder listed before and unchanged since lists the same.
  struct stat folder_status {};
  const bool known = ::stat(Get_Path().c_str(), &folder_status) == 0 && S_ISDIR(folder_status.st_mode);
  const FileIdentity identity = known ? identity_of(folder_status) : FileIdentity{};
  if (known)
    if (std::optional<std::vector<DirEntry>> kept = kept_listing(Get_Path(), identity)) return std::move(*kept);
  DIR* dir = ::opendir(Get_Path().c_str());
  if (dir == nullptr) throw IOError(describe("cannot list", Get_Path()));
  std::vector<DirEntry> list;
  // A link's kind is that of what it points to, which can change while the
  // folder does not: such a listing is not kept.
  bool looked_up = false;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string name = e->d_name;
    // The listing's own type where the file system gives one; a link (or an
    // unknown type) is looked up, as a link to a folder lists as a folder.
    bool is_dir = false;
#ifdef DT_DIR
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
#endif
    {
      struct stat st {};
      is_dir = ::stat((Get_Path() + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      looked_up = true;
    }
    list.push_back(DirEntry{std::move(name), is_dir});
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  if (known && !looked_up) keep_listing(Get_Path(), identity, list);
  return list;
}

bool FSFolder::Local_MkDir(const std::string& name) {
  return ::mkdir(full(name).c_str(), 0755) == 0;
}

FileBytes FSFolder::Local_Open_In(const std::string& name) {
  const std::string path = full(name);
  // One status call tells whether what this process read or mapped of the
  // file is still what it holds; anything else opens it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const FileIdentity identity = identity_of(st);
    if (identity.size < kReadWholeBelow) {
      if (std::shared_ptr<const std::string> kept = kept_file(path, identity)) {
        const std::string_view view(*kept);
        return FileBytes{std::move(kept), view, identity};
      }
    } else if (SharedMapping mapped = live_mapping(identity); mapped.owner) {
      return FileBytes{std::move(mapped.owner), mapped.data, identity};
    }
  }
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) throw NotFound(describe("cannot open", path));
    throw IOError(describe("cannot open", path));
  }
  if (::fstat(f.fd, &st) != 0) throw IOError(describe("cannot stat", path));
  if (!S_ISREG(st.st_mode)) throw IOError("not a file: " + path);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return FileBytes{nullptr, std::string_view(), FileIdentity{}};
  const FileIdentity identity = identity_of(st);
  if (size < kReadWholeBelow) {
    auto bytes = std::make_shared<std::string>(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(f.fd, bytes->data() + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IOError(describe("cannot read", path));
      // Shorter than its status said: cut while it was read.
      if (n == 0) throw IOError("file changed while it was read: " + path);
      done += static_cast<std::size_t>(n);
    }
    keep_file(path, identity, bytes);
    const std::string_view view(*bytes);
    return FileBytes{std::move(bytes), view, identity};
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
  if (map == MAP_FAILED) throw IOError(describe("cannot map", path));
  std::shared_ptr<const void> owner(map, [size](const void* p) {
    ::munmap(const_cast<void*>(p), size);
  });
  const SharedMapping mapped{std::move(owner), std::string_view(static_cast<const char*>(map), size)};
  remember_mapping(identity, mapped);
  return FileBytes{mapped.owner, mapped.data, identity};
}

void FSFolder::Local_Write(const std::string& name, std::string bytes, bool sync) {
  write_pieces(name, PieceList(Piece{nullptr, bytes, bytes.size()}), sync);
}

void FSFolder::Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync) {
  write_pieces(name, pieces.bytes, sync);
}

void FSFolder::write_pieces(const std::string& name, const PieceList& bytes, bool sync) {
  // Written beside the target and renamed over it: a file is replaced by a
  // new inode, so mappings of the old contents stay intact and a reader
  // never sees a half-written file.
  const std::string path = full(name);
  static std::atomic<std::uint64_t> counter{0};
  const std::string temp = path + ".part-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) throw IOError(describe("cannot create", path));
  auto fail = [&](const char* what) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    throw IOError(describe(what, path));
  };
  for (std::size_t i = 0; i < bytes.Count(); ++i) {
    const std::string_view piece = bytes.At(i).data;
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = ::write(f.fd, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot write");
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (sync && !sync_file_data(f.fd)) fail("cannot sync");
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) fail("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

bool FSFolder::Local_Delete(const std::string& name) {
  mounts_.erase(name);
  const std::string path = full(name);
  return ::unlink(path.c_str()) == 0 || ::rmdir(path.c_str()) == 0;
}

std::unique_ptr<OutFile> FSFolder::Local_Open_Out(const std::string& name) {
  const std::string path = full(name);
  // 0666 less the umask, as a file created with fopen.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw IOError(describe("cannot create", path));
  return std::make_unique<FSOutFile>(fd, path);
}

void FSFolder::Local_Delete_Tree(const std::string& name) {
  mounts_.erase(name);
  const std::string path = full(name);
  Fd dir{::open(Get_Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) throw IOError(describe("cannot open", Get_Path()));
  remove_at(dir.fd, name.c_str(), path);
}

void FSFolder::Local_Rename(const std::string& from, const std::string& to) {
  if (::rename(full(from).c_str(), full(to).c_str()) != 0)
    throw IOError(describe("cannot rename", full(from)));
  if (auto it = mounts_.find(from); it != mounts_.end()) {
    mounts_[to] = std::move(it->second);
    mounts_.erase(from);
  }
}

bool FSFolder::Local_Exchange(const std::string& a, const std::string& b) {
  const std::string pa = full(a), pb = full(b);
  int r = -1;
  errno = ENOSYS;
#if defined(__linux__) && defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
  r = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, pa.c_str(), AT_FDCWD, pb.c_str(), RENAME_EXCHANGE));
#elif defined(__APPLE__) && defined(RENAME_SWAP)
  r = ::renamex_np(pa.c_str(), pb.c_str(), RENAME_SWAP);
#endif
  if (r != 0) {
    // No exchange on this system or this file system.
    if (errno == ENOSYS || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return false;
    throw IOError(describe("cannot exchange", pa));
  }
  FolderPtr ma, mb;
  if (auto it = mounts_.find(a); it != mounts_.end()) ma = std::move(it->second);
  if (auto it = mounts_.find(b); it != mounts_.end()) mb = std::move(it->second);
  mounts_.erase(a);
  mounts_.erase(b);
  if (mb) mounts_[a] = std::move(mb);
  if (ma) mounts_[b] = std::move(ma);
  return true;
}

void FSFolder::Local_Sync() {
  if (!sync_directory(Get_Path())) throw IOError(describe("cannot sync", Get_Path()));
}

void FSFolder::Local_Mount(const std::string& name, FolderPtr view) {
  mounts_[name] = std::move(view);
}

std::unique_ptr<Lock> FSFolder::Obtain_Write_Lock() {
  if (!Local_Is_Directory("locks") && !Local_MkDir("locks") && !Local_Is_Directory("locks"))
    throw IOError(describe("cannot create", full("locks")));
  const std::string path = full("locks") + "/write.lock";
  // Retry when the file we locked was unlinked by its previous holder between
  // our open and our flock: the lock must be on the file now at that path.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw IOError(describe("cannot create", path));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) throw LockError("index is locked by another indexer: " + Get_Path());
      errno = err;
      throw IOError(describe("cannot lock", path));
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return std::make_unique<FSWriteLock>(fd, path);
    ::close(fd);
  }
  throw LockError("index lock keeps changing: " + Get_Path());
}

}  // namespace engine
