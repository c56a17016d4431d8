#include "engine/util/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace engine {
namespace {

// The strongest sync the platform offers for `fd`; `whole` asks for the
// file's metadata too (a directory's entries), not just what reading the
// data back needs.
bool full_sync(int fd, bool whole) {
#if defined(F_FULLFSYNC)
  (void)whole;
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
#else
  for (;;) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    const int r = whole ? ::fsync(fd) : ::fdatasync(fd);
#else
    const int r = ::fsync(fd);
#endif
    if (r == 0) return true;
    if (errno != EINTR) return false;
  }
#endif
}

}  // namespace

bool sync_file_data(int fd) { return full_sync(fd, false); }

bool sync_directory(int fd) { return full_sync(fd, true); }

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

bool sync_directory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = sync_directory(fd);
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

}  // namespace engine
