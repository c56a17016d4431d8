// The folder operations, written once and run on RAM and file-system folders.
#include "engine/store/folder.h"

#include <gtest/gtest.h>

#include "engine/store/compound_file_reader.h"
#include "engine/store/ram_folder.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;

// Parameterized fixture that runs each test on both media, giving every test a fresh folder named
// "root" from a factory for the medium; factory_ is declared before folder_ because members
// initialize in declaration order and folder_ is made from factory_.
class FolderTest : public ::testing::TestWithParam<Medium> {
 protected:
  FolderFactory factory_{GetParam()};
  FolderPtr folder_ = factory_.Make("root");
};

TEST_P(FolderTest, FilesAndFolders) {
  folder_->Write("a.txt", "hello", true);
  EXPECT_EQ(folder_->Open_In("a.txt").data, "hello");
  // The explicit length of 8 keeps the embedded NUL byte, which a plain C string would cut off
  // after "with", and the read is compared over all 8 bytes through string_view.
  folder_->Write("a.txt", std::string("with\0nul", 8), false);
  EXPECT_EQ(folder_->Open_In("a.txt").data, std::string_view("with\0nul", 8));
  EXPECT_THROW(folder_->Open_In("missing"), NotFound);

  folder_->MkDirs("x/y");
  EXPECT_TRUE(folder_->Local_Is_Directory("x"));
  // Creating a directory that already exists returns false rather than throwing.
  EXPECT_FALSE(folder_->Local_MkDir("x"));
  folder_->Write("x/y/z.bin", "zz", false);
  EXPECT_EQ(folder_->Find_Folder("x/y")->Open_In("z.bin").data, "zz");
  // A missing folder comes back as nullptr, whereas opening a missing file throws NotFound.
  EXPECT_EQ(folder_->Find_Folder("x/none"), nullptr);

  // Only direct entries are listed, in name order: "x" appears, but nothing inside it does.
  const auto list = folder_->Local_List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a.txt");
  EXPECT_FALSE(list[0].is_dir);
  EXPECT_EQ(list[1].name, "x");
  EXPECT_TRUE(list[1].is_dir);

  // A view outlives a replacement of its file.
  FileBytes old = folder_->Open_In("x/y/z.bin");
  // After the rename, w.bin is written with new bytes, yet the view taken earlier still reads the
  // old "zz".
  folder_->Local_Find_Folder("x")->Local_Find_Folder("y")->Local_Rename("z.bin", "w.bin");
  folder_->Write("x/y/w.bin", "new", false);
  EXPECT_EQ(old.data, "zz");
  EXPECT_TRUE(folder_->Delete("x/y/w.bin"));
  EXPECT_FALSE(folder_->Exists("x/y/w.bin"));
}

TEST_P(FolderTest, ConsolidateAndMount) {
  folder_->MkDirs("seg_1");
  folder_->Write("seg_1/a.dat", "AAAA", false);
  folder_->Write("seg_1/b.dat", "", false);
  folder_->Write("seg_1/segmeta.json", "{}", false);
  // Consolidating seg_1 turns it into a compound folder, and its three files, including the empty
  // b.dat, are then read back through that view.
  folder_->Consolidate("seg_1");
  FolderPtr view = folder_->Find_Folder("seg_1");
  ASSERT_TRUE(view->Is_Compound());
  EXPECT_EQ(view->Open_In("a.dat").data, "AAAA");
  EXPECT_EQ(view->Open_In("b.dat").data, "");
  EXPECT_EQ(view->Open_In("segmeta.json").data, "{}");
  // Virtual files have no handle of their own; real ones do (on RAM).
  EXPECT_EQ(view->Local_Open_FileHandle("a.dat", FH_READ_ONLY), nullptr);
  std::vector<std::string> names;
  for (const DirEntry& e : view->Local_List()) names.push_back(e.name);
  // The listing holds the compound's own cf.dat and cfmeta.json alongside the three virtual files,
  // sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat", "cf.dat", "cfmeta.json", "segmeta.json"}));

  // Each failure's message is checked exactly: mounting seg_1 a second time, then mounting a
  // folder that does not exist.
  try {
    folder_->Generate_Virtual_Files("seg_1");
    FAIL() << "mounted twice";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Can't consolidate seg_1 twice");
  }
  try {
    folder_->Generate_Virtual_Files("seg_9");
    FAIL() << "mounted a missing folder";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Can't consolidate seg_9");
  }
  // Mounting an already consolidated plain folder writes nothing.
  folder_->MkDirs("seg_2");
  // The compound files for the empty seg_2 are written directly here, so the mount that follows
  // only has to find them.
  CompoundFileWriter::Write(*folder_->Find_Folder("seg_2"));
  folder_->Generate_Virtual_Files("seg_2");
  EXPECT_TRUE(folder_->Find_Folder("seg_2")->Is_Compound());
}

// The operations a whole tree is replaced with: files streamed out with a
// header completed last, entries of either kind told apart, two folders
// swapped, a folder removed with everything in it.
TEST_P(FolderTest, StreamedFilesExchangeAndTreeRemoval) {
  auto out = folder_->Local_Open_Out("stream.bin");
  out->Write("....body", 8);
  // The 4-byte placeholder at offset 0 is overwritten after the body has been written, giving
  // "headbody".
  out->Write_At(0, "head", 4);
  // Offset 6 plus 3 bytes reaches byte 9, past the 8 bytes written so far, so IOError is thrown.
  EXPECT_THROW(out->Write_At(6, "xyz", 3), IOError);  // past the end
  out->Sync();
  out->Close();
  EXPECT_EQ(folder_->Open_In("stream.bin").data, "headbody");

  folder_->MkDirs("a/deep");
  folder_->Write("a/deep/f", "1", false);
  folder_->MkDirs("b");
  folder_->Write("b/g", "2", false);
  EXPECT_EQ(folder_->Local_Kind("a"), EntryKind::kFolder);
  EXPECT_EQ(folder_->Local_Kind("stream.bin"), EntryKind::kFile);
  EXPECT_EQ(folder_->Local_Kind("none"), EntryKind::kNone);
  // An output file cannot be opened under a name that already belongs to a folder.
  EXPECT_THROW(folder_->Local_Open_Out("a"), IOError);

  // Exchange swaps whole subtrees: afterwards "a" holds b's g, and "b" holds a's deep/f.
  ASSERT_TRUE(folder_->Local_Exchange("a", "b"));
  EXPECT_EQ(folder_->Open_In("a/g").data, "2");
  EXPECT_EQ(folder_->Open_In("b/deep/f").data, "1");
  folder_->Local_Rename("b", "c");  // folders rename too
  EXPECT_EQ(folder_->Open_In("c/deep/f").data, "1");

  // Tree removal also accepts a plain file and a missing name without throwing, leaving only "a".
  folder_->Local_Delete_Tree("c");
  folder_->Local_Delete_Tree("stream.bin");
  folder_->Local_Delete_Tree("none");
  std::vector<std::string> names;
  for (const DirEntry& e : folder_->Local_List()) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"a"});
}

TEST_P(FolderTest, LockIsExclusiveUntilReleased) {
  auto lock = folder_->Obtain_Write_Lock();
  EXPECT_THROW(folder_->Obtain_Write_Lock(), LockError);
  // Releasing the returned lock object frees the lock, so the next attempt succeeds.
  lock.reset();
  EXPECT_NO_THROW(folder_->Obtain_Write_Lock());
}

INSTANTIATE_TEST_SUITE_P(Media, FolderTest, ::testing::Values(Medium::RAM, Medium::FS),
                         testing::medium_name);

// Removing a tree never reaches through a link: a linked folder inside it,
// or the tree's own name being a link, loses only the link.
TEST(FSFolderTest, TreeRemovalNeverFollowsLinks) {
  zelse::testing::ScopedTempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories("outside/sub");
  zelse::testing::write_file("outside/keep.txt", "k");
  zelse::testing::write_file("outside/sub/keep2.txt", "k");
  fs::create_directories("root/tree/inner");
  // Three links are set up: a folder link inside the tree, a file link inside the tree, and a tree
  // name that is itself a folder link.
  fs::create_directory_symlink(fs::absolute("outside"), "root/tree/inner/link");
  fs::create_symlink(fs::absolute("outside/keep.txt"), "root/tree/file_link");
  fs::create_directory_symlink(fs::absolute("outside"), "root/linked_tree");
  auto root = std::make_shared<FSFolder>("root");
  // A link to a folder is reported as kLink, not kFolder.
  EXPECT_EQ(root->Local_Kind("linked_tree"), EntryKind::kLink);
  root->Local_Delete_Tree("tree");
  root->Local_Delete_Tree("linked_tree");
  EXPECT_TRUE(root->Local_List().empty());
  // The files the links pointed to survive both removals.
  EXPECT_EQ(zelse::testing::read_file("outside/keep.txt"), "k");
  EXPECT_EQ(zelse::testing::read_file("outside/sub/keep2.txt"), "k");
}

TEST(RAMFolderTest, FileHandlesAppendAndRead) {
  auto folder = std::make_shared<RAMFolder>("mainindex");
  auto handle = folder->Local_Open_FileHandle("f", FH_WRITE_ONLY | FH_CREATE);
  ASSERT_NE(handle, nullptr);
  // Successive writes append to each other, and the embedded NUL byte is kept in the stored
  // contents.
  EXPECT_TRUE(handle->Write("ab", 2));
  EXPECT_TRUE(handle->Write("\0c", 2));
  EXPECT_TRUE(handle->Close());
  // Once the handle is closed, further writes return false.
  EXPECT_FALSE(handle->Write("x", 1));
  EXPECT_EQ(folder->Open_In("f").data, std::string_view("ab\0c", 4));
  auto reader = folder->Local_Open_FileHandle("f", FH_READ_ONLY);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Get_File()->Get_Contents(), std::string("ab\0c", 4));
  // A read-only handle refuses to write.
  EXPECT_FALSE(reader->Write("x", 1));
  // Opening a handle on a missing file gives nullptr rather than an exception.
  EXPECT_EQ(folder->Local_Open_FileHandle("missing", FH_READ_ONLY), nullptr);
}

}  // namespace
}  // namespace engine
