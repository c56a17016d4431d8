// On-disk segments are verified once per process per file identity: a
// settled file opened again skips its checksums, and whatever happens to
// the file afterwards (bytes changed in place, times put back, the file
// replaced under its name) gives it a new identity, so the damage is still
// reported and never read as data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/index/snapshot.h"
#include "engine/store/fs_folder.h"
#include "engine/store/settled_files.h"
#include "engine/util/verified_files.h"
#include "engine/util/process_caches.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// A small committed index in `root`; its cf.dat.
fs::path make_index(const fs::path& root) {
  fs::create_directories(root);
  Indexer indexer(testing::test_schema(), std::make_shared<FSFolder>(root.string()), Indexer::kCreate);
  for (int i = 0; i < 40; ++i) {
    Doc d;
    d.Store("id", std::to_string(i));
    d.Store("date", std::to_string(1000 + i));
    d.Store("body", "message number " + std::to_string(i));
    indexer.Add_Doc(d);
  }
  indexer.Commit();
  const Snapshot snap = *Snapshot::Read_Latest(*std::make_shared<FSFolder>(root.string()));
  return root / snap.segments.at(0).name / "cf.dat";
}

// Opens the index through a new folder object, as a fresh searcher does,
// and reads every stored document; the checksums it skipped.
std::uint64_t open_and_read(const fs::path& root) {
  const std::uint64_t before = skipped_checksums();
  auto reader = IndexReader::Open(std::make_shared<FSFolder>(root.string()));
  for (std::uint32_t d = 0; d < reader->Doc_Max(); ++d) reader->Fetch_Doc(d);
  return skipped_checksums() - before;
}

// Waits until files written before count as settled.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(kSettledSeconds * 1000 + 100)); }

// Flips one byte of `file` in place (same inode, same size).
void flip_in_place(const fs::path& file, off_t at) {
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
  byte = static_cast<char>(byte ^ 0x40);
  ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
  ::close(fd);
}

// Adds `count` more documents to the index in `root` and commits.
void add_and_commit(const fs::path& root, int count) {
  Indexer indexer(testing::test_schema(), std::make_shared<FSFolder>(root.string()), Indexer::kCreate);
  for (int i = 0; i < count; ++i) {
    Doc d;
    d.Store("id", "more" + std::to_string(i));
    d.Store("date", "2000");
    d.Store("body", "a later message");
    indexer.Add_Doc(d);
  }
  indexer.Commit();
}

// Puts a copy of `file` with one byte changed in its place, under its name.
void replace_damaged(const fs::path& file, std::size_t at) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 1);
  const fs::path temp = file.string() + ".new";
  std::ofstream(temp, std::ios::binary) << bytes;
  fs::rename(temp, file);
}

// Flips a byte of `file` in place and puts its modification time back.
void flip_keeping_mtime(const fs::path& file, off_t at) {
  const fs::file_time_type mtime = fs::last_write_time(file);
  flip_in_place(file, at);
  fs::last_write_time(file, mtime);
}

class VerifiedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessCaches::Get().Clear();
  }
  void TearDown() override {
    ProcessCaches::Get().Clear();
  }
  zelse::testing::ScopedTempDir dir_;
};

TEST_F(VerifiedOpenTest, FreshFilesAreVerifiedEveryTimeSettledOnesOnce) {
  const fs::path root = dir_.path() / "index";
  make_index(root);
  // Just written: not remembered, so every open verifies.
  EXPECT_EQ(open_and_read(root), 0u);
  EXPECT_EQ(open_and_read(root), 0u);
  settle();
  EXPECT_EQ(open_and_read(root), 0u);  // verified and remembered now
  EXPECT_GT(open_and_read(root), 0u);  // ... and skipped from then on
  ProcessCaches::Get().Clear();
  EXPECT_EQ(open_and_read(root), 0u);
}

TEST_F(VerifiedOpenTest, FreshFoldersFindTheSettledSegmentDecodedOnce) {
  const fs::path root = dir_.path() / "index";
  make_index(root);
  auto segment = [&] {
    return IndexReader::Open(std::make_shared<FSFolder>(root.string()))->Segments().at(0).reader;
  };
  EXPECT_NE(segment(), segment());  // fresh files: opened and verified every time
  settle();
  const auto first = segment();
  EXPECT_EQ(segment(), first);  // the same reader, through a new folder object
  EXPECT_GT(open_and_read(root), 0u);
  ProcessCaches::Get().Clear();  // what is no longer known to be verified is opened anew
  const auto again = segment();
  EXPECT_NE(again, first);
  EXPECT_EQ(segment(), again);
}

TEST_F(VerifiedOpenTest, DamageAfterAVerifiedOpenIsStillReported) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& cf)> damage;
  };
  const Case cases[] = {
      {"a byte changed in place", [](const fs::path& cf) { flip_in_place(cf, 17); }},
      {"a byte changed in place, the modification time put back",
       [](const fs::path& cf) { flip_keeping_mtime(cf, static_cast<off_t>(fs::file_size(cf) / 2)); }},
      {"replaced by a damaged copy under the same name",
       [](const fs::path& cf) { replace_damaged(cf, fs::file_size(cf) - 3); }},
  };
  std::vector<fs::path> roots, cfs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    roots.push_back(dir_.path() / ("index" + std::to_string(i)));
    cfs.push_back(make_index(roots.back()));
  }
  settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    open_and_read(roots[i]);
    ASSERT_GT(open_and_read(roots[i]), 0u);  // remembered as verified
    cases[i].damage(cfs[i]);
    EXPECT_THROW(open_and_read(roots[i]), CorruptionError);
    EXPECT_THROW(open_and_read(roots[i]), CorruptionError);
  }
}

// A fresh reader of a settled index reads no file again (one status call
// each), yet whatever changes afterwards is seen by the next one: a new
// commit, and every file of the index replaced or changed in place.
TEST_F(VerifiedOpenTest, FreshReadersAfterAKeptOneSeeEveryChange) {
  const fs::path root = dir_.path() / "index";
  make_index(root);
  settle();
  auto doc_count = [&] { return IndexReader::Open(std::make_shared<FSFolder>(root.string()))->Doc_Count(); };
  ASSERT_EQ(doc_count(), 40u);
  ASSERT_EQ(doc_count(), 40u);  // from what was kept
  add_and_commit(root, 3);
  EXPECT_EQ(doc_count(), 43u);
  settle();
  ASSERT_EQ(doc_count(), 43u);
  ASSERT_EQ(doc_count(), 43u);

  struct Case {
    const char* what;
    std::function<void(const fs::path& index, const Snapshot& snap)> damage;
  };
  const Case cases[] = {
      {"the snapshot replaced by a damaged copy",
       [](const fs::path& index, const Snapshot& snap) {
         replace_damaged(index / ("snapshot_" + std::to_string(snap.generation) + ".json"), 12);
       }},
      {"the snapshot changed in place",
       [](const fs::path& index, const Snapshot& snap) {
         flip_keeping_mtime(index / ("snapshot_" + std::to_string(snap.generation) + ".json"), 12);
       }},
      {"a segment's metadata changed in place",
       [](const fs::path& index, const Snapshot& snap) {
         flip_keeping_mtime(index / snap.segments.back().name / "segmeta.json", 20);
       }},
      {"a compound file's metadata replaced by a damaged copy",
       [](const fs::path& index, const Snapshot& snap) {
         replace_damaged(index / snap.segments.back().name / "cfmeta.json", 20);
       }},
      {"the schema changed in place",
       [](const fs::path& index, const Snapshot& snap) { flip_keeping_mtime(index / snap.schema_file, 20); }},
  };
  std::vector<fs::path> roots;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    roots.push_back(dir_.path() / ("damaged" + std::to_string(i)));
    make_index(roots.back());
  }
  settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto folder = [&] { return std::make_shared<FSFolder>(roots[i].string()); };
    const Snapshot snap = *Snapshot::Read_Latest(*folder());
    open_and_read(roots[i]);
    open_and_read(roots[i]);  // from what was kept
    cases[i].damage(roots[i], snap);
    EXPECT_THROW(open_and_read(roots[i]), CorruptionError);
    EXPECT_THROW(open_and_read(roots[i]), CorruptionError);
  }
}

// A listing is kept only while its folder is unchanged: entries added or
// removed show up at once, also within a second of the last listing.
TEST_F(VerifiedOpenTest, KeptListingsFollowTheFolder) {
  const fs::path root = dir_.path() / "folder";
  fs::create_directories(root);
  std::ofstream(root / "a") << "1";
  settle();
  auto names = [&] {
    std::string out;
    for (const DirEntry& e : FSFolder(root.string()).Local_List()) out += e.name + (e.is_dir ? "/ " : " ");
    return out;
  };
  EXPECT_EQ(names(), "a ");
  EXPECT_EQ(names(), "a ");
  std::ofstream(root / "b") << "2";
  EXPECT_EQ(names(), "a b ");
  fs::create_directory(root / "c");
  EXPECT_EQ(names(), "a b c/ ");
  fs::remove(root / "a");
  EXPECT_EQ(names(), "b c/ ");
}

// A small file read whole is kept; changed in place with its times put
// back, or replaced, it is read again.
TEST_F(VerifiedOpenTest, KeptFilesFollowTheirBytes) {
  const fs::path file = dir_.path() / "meta.json";
  std::ofstream(file) << "{\"x\":1}";
  settle();
  FSFolder folder(dir_.path().string());
  auto text = [&] { return std::string(folder.Local_Open_In("meta.json").data); };
  EXPECT_EQ(text(), "{\"x\":1}");
  EXPECT_EQ(text(), "{\"x\":1}");
  flip_keeping_mtime(file, 5);
  EXPECT_EQ(text(), "{\"x\":q}");
  settle();
  EXPECT_EQ(text(), "{\"x\":q}");
  replace_damaged(file, 5);
  EXPECT_EQ(text(), "{\"x\":p}");
}

}  // namespace
}  // namespace engine
