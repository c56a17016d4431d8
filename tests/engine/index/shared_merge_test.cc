// Merging a small segment into a large one in RAM shares the large one's
// stored-document blocks instead of copying them (the same memory, checked
// by address), rewrites only blocks that lose documents, and gives files
// byte for byte the same as a directory index built the same way; a copy
// written to disk passes every checksum.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/index/snapshot.h"
#include "engine/store/fs_folder.h"
#include "engine/store/ram_folder.h"
#include "engine/util/verified_files.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;

// A batch of `n` messages starting at number `first`, long enough that a
// batch fills several stored blocks.
std::vector<Doc> batch(int first, int n) {
  std::vector<Doc> docs;
  for (int i = first; i < first + n; ++i) {
    Doc d;
    const std::string id = std::to_string(i);
    d.Store("id", id);
    d.Store("date", std::to_string(100000 + i));
    d.Store("body", "message " + id + " with a body long enough to fill blocks " + std::string(60, 'a' + i % 26));
    docs.push_back(std::move(d));
  }
  return docs;
}

// Adds the documents, optionally deletes one by id, optimises and commits,
// as the main index takes every batch.
void add_batch(const FolderPtr& folder, const std::vector<Doc>& docs, const std::string& delete_id = "") {
  Indexer indexer(testing::test_schema(), folder, Indexer::CREATE);
  for (const Doc& d : docs) indexer.Add_Doc(d);
  if (!delete_id.empty()) indexer.Delete_By_Term("id", delete_id);
  indexer.Optimize();
  indexer.Commit();
}

std::shared_ptr<const SegReader> only_segment(const FolderPtr& folder) {
  auto reader = IndexReader::Open(folder);
  EXPECT_EQ(reader->Segments().size(), 1u);
  return reader->Segments().at(0).reader;
}

std::vector<const char*> block_addresses(const SegReader& r) {
  std::vector<const char*> out;
  for (std::uint32_t b = 0; b < r.Doc_Block_Count(); ++b) out.push_back(r.Doc_Block_Bytes(b).data());
  return out;
}

TEST(SharedMergeTest, LargeSegmentsBlocksAreSharedNotCopied) {
  auto folder = std::make_shared<RAMFolder>("index");
  add_batch(folder, batch(0, 300));
  add_batch(folder, batch(300, 300));
  const auto big = only_segment(folder);
  const std::vector<const char*> before = block_addresses(*big);
  ASSERT_GE(before.size(), 8u);
  EXPECT_GE(big->Docs_Pieces().Count(), 2u);  // the first batch's blocks and the second's

  add_batch(folder, batch(600, 50));
  const auto merged = only_segment(folder);
  EXPECT_EQ(merged->Doc_Count(), 650u);
  const std::vector<const char*> after = block_addresses(*merged);
  ASSERT_GT(after.size(), before.size());
  for (std::size_t b = 0; b < before.size(); ++b) EXPECT_EQ(after[b], before[b]) << "block " << b;
  EXPECT_EQ(merged->Docs_Pieces().At(0).data.data(), big->Docs_Pieces().At(0).data.data());
  for (std::uint32_t d = 0; d < 650; ++d)
    ASSERT_EQ(merged->Fetch_Doc(d).Extract("id")->bytes, std::to_string(d));
}

TEST(SharedMergeTest, BlocksLosingDocumentsAreRewrittenTheRestShared) {
  auto folder = std::make_shared<RAMFolder>("index");
  add_batch(folder, batch(0, 400));
  const auto big = only_segment(folder);
  const std::vector<const char*> before = block_addresses(*big);
  ASSERT_GE(before.size(), 6u);
  const std::uint32_t affected = 2;
  const std::uint32_t victim = big->Doc_Block_First(affected) + 1;

  add_batch(folder, batch(400, 20), std::to_string(victim));
  const auto merged = only_segment(folder);
  EXPECT_EQ(merged->Doc_Count(), 419u);
  const std::vector<const char*> after = block_addresses(*merged);
  for (std::size_t b = 0; b < before.size(); ++b) {
    if (b == affected) {
      EXPECT_NE(after[b], before[b]);
      EXPECT_EQ(merged->Doc_Block_First(static_cast<std::uint32_t>(b) + 1),
                big->Doc_Block_First(static_cast<std::uint32_t>(b) + 1) - 1);
    } else {
      EXPECT_EQ(after[b], before[b]) << "block " << b;
    }
  }
  std::uint32_t d = 0;
  for (int id = 0; id < 420; ++id) {
    if (id == static_cast<int>(victim)) continue;
    ASSERT_EQ(merged->Fetch_Doc(d++).Extract("id")->bytes, std::to_string(id));
  }
}

// Every file of an index, by path.
void collect(Folder& folder, const std::string& path, std::map<std::string, std::string>& out) {
  for (const DirEntry& e : folder.Local_List()) {
    if (e.name == "locks") continue;
    if (e.is_dir) {
      FolderPtr sub = folder.Local_Find_Folder(e.name);
      if (sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
      collect(*sub, path + e.name + "/", out);
    } else {
      out[path + e.name] = folder.Local_Open_Pieces(e.name).bytes.Flatten();
    }
  }
}

TEST(SharedMergeTest, SharedSegmentsWriteTheSameBytesAsADirectoryIndex) {
  FolderFactory disk(Medium::FS);
  auto ram = std::make_shared<RAMFolder>("index");
  FolderPtr fs = disk.Make("index");
  for (const FolderPtr& folder : {FolderPtr(ram), fs}) {
    add_batch(folder, batch(0, 200));
    add_batch(folder, batch(200, 100));
    add_batch(folder, batch(300, 100), "150");
    add_batch(folder, batch(400, 100));
  }
  ASSERT_GE(only_segment(ram)->Docs_Pieces().Count(), 2u);
  std::map<std::string, std::string> ram_files, fs_files;
  collect(*ram, "", ram_files);
  collect(*fs, "", fs_files);
  EXPECT_EQ(ram_files, fs_files);

  // The RAM index copied to a directory: every footer checks out when read
  // back from the disk.
  FolderPtr copy = disk.Make("copy");
  {
    Indexer indexer(testing::test_schema(), copy, Indexer::CREATE);
    indexer.Add_Index(ram);
    indexer.Commit();
  }
  forget_verified_files();
  auto reader = IndexReader::Open(std::make_shared<FSFolder>(disk.Path("copy").string()));
  EXPECT_EQ(reader->Doc_Max(), 499u);
  std::map<std::string, std::string> copied;
  const std::string name = reader->Segments().at(0).reader->Name();
  collect(*std::make_shared<FSFolder>((disk.Path("copy") / name).string()), "", copied);
  EXPECT_EQ(copied.at("cf.dat"), ram_files.at(only_segment(ram)->Name() + "/cf.dat"));
}

}  // namespace
}  // namespace engine
