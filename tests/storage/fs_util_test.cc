// The folder helpers, in a temporary working directory with relative paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "storage/error.h"
#include "storage/fs_util.h"
#include "storage/paths.h"
#include "tests/support/temp_dir.h"
#include "zelse.h"

namespace {

namespace fs = std::filesystem;
using zelse::testing::read_file;
using zelse::testing::ScopedTempDir;
using zelse::testing::write_file;

TEST(FsUtilTest, NullPathsAreRefused) {
  EXPECT_EQ(_zel_se_mkdir(nullptr), -101);
  EXPECT_EQ(_zel_se_checkdir(nullptr), -101);
  EXPECT_EQ(_zel_se_is_folder_empty(nullptr), -101);
  EXPECT_EQ(_zel_se_rmdir(nullptr), -101);
  EXPECT_EQ(_zel_se_create_file(nullptr, "x", 1), -101);
}

TEST(FsUtilTest, MkdirMakesParentsAndRefusesLongPaths) {
  ScopedTempDir dir;
  EXPECT_EQ(_zel_se_mkdir("a/b/c/"), 0);
  EXPECT_EQ(_zel_se_checkdir("a"), 1);
  EXPECT_EQ(_zel_se_checkdir("a/b/c"), 1);
  EXPECT_EQ(_zel_se_mkdir("a/b/c/"), 0);  // again: nothing changes
  EXPECT_EQ(_zel_se_is_folder_empty("a/b/c"), 1);

  write_file("file", "x");
  EXPECT_EQ(_zel_se_mkdir("file/b"), 0);  // a file in the way: not reported
  EXPECT_EQ(_zel_se_checkdir("file/b"), 0);
  EXPECT_EQ(_zel_se_checkdir("file"), 0);
  EXPECT_EQ(_zel_se_checkdir("missing"), 0);

  // Up to 255 bytes (one trailing "/" aside) a path is made; a longer one is
  // refused whole rather than cut into a folder nobody named.
  const std::string part(100, 'p');
  const std::string fits = part + "/" + part + "/" + std::string(53, 'q');  // 255 bytes
  EXPECT_EQ(_zel_se_mkdir((fits + "/").c_str()), 0);
  EXPECT_EQ(_zel_se_checkdir(fits.c_str()), 1);
  const std::string longer = std::string(100, 'l') + "/" + part + "/" + part;  // 302 bytes
  EXPECT_EQ(_zel_se_mkdir(longer.c_str()), -101);
  EXPECT_FALSE(fs::exists(std::string(100, 'l')));
  EXPECT_EQ(_zel_se_mkdir((fits + "x").c_str()), -101);

  // An absolute path's root is never a prefix to create.
  const std::string absolute = (dir.path() / "abs" / "x").string();
  EXPECT_EQ(_zel_se_mkdir(absolute.c_str()), 0);
  EXPECT_EQ(_zel_se_checkdir(absolute.c_str()), 1);
}

TEST(FsUtilTest, FolderEmptiness) {
  ScopedTempDir dir;
  _zel_se_mkdir("empty");
  _zel_se_mkdir("hidden");
  write_file("hidden/.x", "");
  write_file("plain", "");
  EXPECT_EQ(_zel_se_is_folder_empty("empty"), 1);
  EXPECT_EQ(_zel_se_is_folder_empty("hidden"), 0);
  EXPECT_EQ(_zel_se_is_folder_empty("plain"), -105);
  EXPECT_EQ(_zel_se_is_folder_empty("missing"), -105);
}

TEST(FsUtilTest, RmdirRemovesTwoLevels) {
  ScopedTempDir dir;
  _zel_se_mkdir("idx/seg_1");
  _zel_se_mkdir("idx/locks");
  write_file("idx/snapshot_1.json", "{}");
  write_file("idx/seg_1/cf.dat", "data");
  write_file("idx/seg_1/.hidden", "h");
  EXPECT_EQ(_zel_se_rmdir("idx"), 0);
  EXPECT_FALSE(fs::exists("idx"));

  EXPECT_EQ(_zel_se_rmdir("idx"), 0);  // gone already: nothing to do
  write_file("plain", "keep");
  EXPECT_EQ(_zel_se_rmdir("plain"), -105);
  EXPECT_EQ(read_file("plain"), "keep");

  const std::string absolute = (dir.path() / "abs").string();
  _zel_se_mkdir(absolute.c_str());
  EXPECT_EQ(_zel_se_rmdir(absolute.c_str()), -102);
  EXPECT_TRUE(fs::exists(absolute));

  // A third level is beyond reach: the removal stops with -104.
  _zel_se_mkdir("deep/sub/further");
  write_file("deep/sub/file", "x");
  EXPECT_EQ(_zel_se_rmdir("deep"), -104);
  EXPECT_FALSE(fs::exists("deep/sub/file"));
  EXPECT_TRUE(fs::exists("deep/sub/further"));
}

TEST(FsUtilTest, RmdirNeverFollowsALinkOutOfTheFolder) {
  ScopedTempDir dir;
  _zel_se_mkdir("outside/deep");
  write_file("outside/KEEP_ME.txt", "keep");
  write_file("outside/deep/KEEP_TOO.txt", "keep");
  _zel_se_mkdir("idx/seg_1");
  write_file("idx/seg_1/cf.dat", "data");
  fs::create_directory_symlink("../outside", "idx/linked_folder");
  fs::create_symlink("../outside/KEEP_ME.txt", "idx/linked_file");
  fs::create_directory_symlink("../../outside", "idx/seg_1/linked_folder");
  fs::create_symlink("../../outside/KEEP_ME.txt", "idx/seg_1/linked_file");
  EXPECT_EQ(_zel_se_rmdir("idx"), 0);
  EXPECT_FALSE(fs::exists("idx"));
  EXPECT_EQ(read_file("outside/KEEP_ME.txt"), "keep");
  EXPECT_EQ(read_file("outside/deep/KEEP_TOO.txt"), "keep");

  // A dangling link is neither file nor folder: it is passed over, so the
  // folder holding it stays.
  _zel_se_mkdir("idx2/seg_1");
  fs::create_symlink("nowhere", "idx2/seg_1/dangling");
  EXPECT_EQ(_zel_se_rmdir("idx2"), -104);
  EXPECT_TRUE(fs::is_symlink("idx2/seg_1/dangling"));

  // A link named as the folder itself is followed: the host named it.
  _zel_se_mkdir("real");
  write_file("real/file", "x");
  fs::create_directory_symlink("real", "named_link");
  EXPECT_EQ(_zel_se_rmdir("named_link"), 0);
  EXPECT_FALSE(fs::exists("real/file"));
}

TEST(FsUtilTest, TheRootIsKnownHoweverSpelt) {
  for (const char* root : {"/", "//", "/.", "/tmp/..", "/./tmp/../"}) EXPECT_TRUE(zelse::names_filesystem_root(root)) << root;
  for (const char* other : {"/tmp", ".", "", "missing/path"}) EXPECT_FALSE(zelse::names_filesystem_root(other)) << other;
  EXPECT_FALSE(zelse::names_filesystem_root(nullptr));
}

TEST(FsUtilTest, RmdirRefusesEntryPathsBeyondItsBuffer) {
  ScopedTempDir dir;
  // Folder path of 300 bytes plus an entry name of 250: the joined path would
  // not fit 511 bytes, so the entry is not touched (and is never cut into
  // another path).
  const std::string folder = std::string(150, 'f') + "/" + std::string(149, 'g');
  fs::create_directories(folder);  // beyond what _zel_se_mkdir keeps of a path
  const std::string entry = folder + "/" + std::string(250, 'e');
  write_file(entry, "x");
  EXPECT_EQ(_zel_se_rmdir(folder.c_str()), -103);
  EXPECT_TRUE(fs::exists(entry));
}

TEST(PathsTest, JoinedWithin511BytesAndNeverFromTheRoot) {
  EXPECT_EQ(zelse::joined_path("a/b", "c"), "a/b/c");
  EXPECT_EQ(zelse::joined_path("/abs", "c"), "/abs/c");
  EXPECT_EQ(zelse::joined_path("", "c"), "c");  // below the working directory, not "/c"
  const std::string folder(509, 'f');
  EXPECT_EQ(zelse::joined_path(folder, "x")->size(), 511u);
  EXPECT_EQ(zelse::joined_path(folder, "xy"), std::nullopt);
  EXPECT_THROW(zelse::join_path(folder, "xy"), zelse::StorageError);
  EXPECT_EQ(zelse::join_path(folder, "x"), folder + "/x");
}

TEST(FsUtilTest, CreateFile) {
  ScopedTempDir dir;
  EXPECT_EQ(_zel_se_create_file("f", "abc", 3), 0);
  EXPECT_EQ(read_file("f"), "abc");
  EXPECT_EQ(_zel_se_create_file("f", nullptr, 3), 0);  // truncated to nothing
  EXPECT_EQ(read_file("f"), "");
  EXPECT_EQ(_zel_se_create_file("g", "abc", 0), 0);
  EXPECT_TRUE(fs::exists("g"));
  EXPECT_EQ(_zel_se_create_file("no/dir/f", "abc", 3), -106);
}

}  // namespace
