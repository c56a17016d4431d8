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
#include <cstring>

#include "engine/util/error.h"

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

FolderPtr FSFolder::Local_Find_Folder(const std::string& name) {
  if (auto it = mounts_.find(name); it != mounts_.end()) return it->second;
  if (!Local_Is_Directory(name)) return nullptr;
  return std::make_shared<FSFolder>(full(name));
}

std::vector<DirEntry> FSFolder::Local_List() {
  DIR* dir = ::opendir(Get_Path().c_str());
  if (dir == nullptr) throw IOError(describe("cannot list", Get_Path()));
  std::vector<DirEntry> list;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string name = e->d_name;
    struct stat st {};
    const bool is_dir = ::stat((Get_Path() + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    list.push_back(DirEntry{std::move(name), is_dir});
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return list;
}

bool FSFolder::Local_MkDir(const std::string& name) {
  return ::mkdir(full(name).c_str(), 0755) == 0;
}

FileBytes FSFolder::Local_Open_In(const std::string& name) {
  const std::string path = full(name);
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) throw NotFound(describe("cannot open", path));
    throw IOError(describe("cannot open", path));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw IOError(describe("cannot stat", path));
  if (!S_ISREG(st.st_mode)) throw IOError("not a file: " + path);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return FileBytes{nullptr, std::string_view()};
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0);
  if (map == MAP_FAILED) throw IOError(describe("cannot map", path));
  std::shared_ptr<const void> owner(map, [size](const void* p) {
    ::munmap(const_cast<void*>(p), size);
  });
  return FileBytes{std::move(owner), std::string_view(static_cast<const char*>(map), size)};
}

void FSFolder::Local_Write(const std::string& name, std::string bytes, bool sync) {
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
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(f.fd) != 0) fail("cannot sync");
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

void FSFolder::Local_Rename(const std::string& from, const std::string& to) {
  if (::rename(full(from).c_str(), full(to).c_str()) != 0)
    throw IOError(describe("cannot rename", full(from)));
}

void FSFolder::Local_Sync() {
  Fd f{::open(Get_Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0 || ::fsync(f.fd) != 0) throw IOError(describe("cannot sync", Get_Path()));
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
