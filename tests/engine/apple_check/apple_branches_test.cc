// The engine's macOS branches at work on Linux. This binary links the file
// sync, the file-system folder and the settled-file records compiled with
// macos_shim.h, in place of the engine's own, so every call below runs the
// lines a Mac runs: the kernel refuses F_FULLFSYNC here, as a file system on
// a Mac that cannot flush its drive does, and renamex_np is the stand-in
// below, which swaps or refuses as a test asks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/store/fs_folder.h"
#include "engine/store/settled_files.h"
#include "engine/util/error.h"
#include "engine/util/file_sync.h"
#include "tests/engine/apple_check/macos_sdk.h"
#include "tests/support/temp_dir.h"

namespace {

struct RenamexCall {
  std::string from, to;
  unsigned flags;
};
std::vector<RenamexCall> renamex_calls;
int swap_refusal = 0;  // the errno of a system without the swap; 0: it swaps

}  // namespace

// renamex_np as macOS answers it: RENAME_SWAP exchanges the two entries
// (here by three renames, enough for a test), or fails with `swap_refusal`.
extern "C" int renamex_np(const char* from, const char* to, unsigned int flags) {
  renamex_calls.push_back(RenamexCall{from, to, flags});
  if (flags != RENAME_SWAP) {
    errno = EINVAL;
    return -1;
  }
  if (swap_refusal != 0) {
    errno = swap_refusal;
    return -1;
  }
  const std::string aside = std::string(to) + ".swapping";
  if (std::rename(from, aside.c_str()) != 0) return -1;
  if (std::rename(to, from) != 0) {
    const int err = errno;
    std::rename(aside.c_str(), from);
    errno = err;
    return -1;
  }
  return std::rename(aside.c_str(), to);
}

namespace engine {
namespace {

using zelse::testing::read_file;
using zelse::testing::ScopedTempDir;
using zelse::testing::write_file;

// Where F_FULLFSYNC is refused, fsync does the work: files and folders
// written with a sync are written, and a sync that fails is still reported.
TEST(AppleSyncTest, RefusedFullSyncFallsBackToFsync) {
  ScopedTempDir dir;
  FSFolder folder(dir.path().string());
  auto out = folder.Local_Open_Out("streamed");
  out->Write("abc", 3);
  EXPECT_NO_THROW(out->Sync());
  out->Close();
  EXPECT_NO_THROW(folder.Local_Write("whole", "def", true));
  EXPECT_NO_THROW(folder.Local_Sync());
  EXPECT_EQ(read_file("streamed"), "abc");
  EXPECT_EQ(read_file("whole"), "def");

  const int fd = ::open("whole", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_FULLFSYNC), -1);  // so the calls above took the fallback
  ::close(fd);
  errno = 0;
  EXPECT_FALSE(sync_file_data(-1));
  EXPECT_EQ(errno, EBADF);
}

// Local_Exchange swaps by renamex_np; where the system cannot, it answers
// false with both entries in place, and its caller swaps by two renames.
TEST(AppleExchangeTest, SwapsOrAnswersThatItCannot) {
  struct Case {
    const char* name;
    int refusal;
  };
  for (const Case& c : {Case{"swap offered", 0}, Case{"file system without the swap", ENOTSUP},
                        Case{"flag not known", EINVAL}}) {
    ScopedTempDir dir;
    FSFolder folder(dir.path().string());
    folder.Local_MkDir("a");
    folder.Local_MkDir("b");
    write_file("a/f", "A");
    write_file("b/f", "B");
    renamex_calls.clear();
    swap_refusal = c.refusal;
    const bool swapped = c.refusal == 0;
    EXPECT_EQ(folder.Local_Exchange("a", "b"), swapped) << c.name;
    ASSERT_EQ(renamex_calls.size(), 1u) << c.name;
    EXPECT_EQ(renamex_calls[0].from, (dir.path() / "a").string()) << c.name;
    EXPECT_EQ(renamex_calls[0].to, (dir.path() / "b").string()) << c.name;
    EXPECT_EQ(renamex_calls[0].flags, unsigned{RENAME_SWAP}) << c.name;
    EXPECT_EQ(read_file("a/f"), swapped ? "B" : "A") << c.name;
    EXPECT_EQ(read_file("b/f"), swapped ? "A" : "B") << c.name;
  }
  // Any other failure is one.
  ScopedTempDir dir;
  FSFolder folder(dir.path().string());
  folder.Local_MkDir("a");
  swap_refusal = 0;
  EXPECT_THROW(folder.Local_Exchange("a", "missing"), IOError);
  EXPECT_TRUE(folder.Local_Is_Directory("a"));
}

// A file's identity takes each time from its own field under macOS's names.
TEST(AppleSettledFilesTest, IdentityReadsEachTime) {
  ScopedTempDir dir;
  write_file("f", "abc");
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "f", times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat("f", &st), 0);
  const FileIdentity identity = identity_of(st);
  EXPECT_EQ(identity.mtime_ns, 1000000000123456789);
  EXPECT_EQ(identity.ctime_ns, std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec);
  EXPECT_EQ(identity.size, 3u);
  EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(st.st_ino));
}

}  // namespace
}  // namespace engine
