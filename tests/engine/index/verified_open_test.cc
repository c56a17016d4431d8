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
#include "engine/util/verified_files.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// A small committed index in `root`; its cf.dat.
fs::path make_index(const fs::path& root) {
  fs::create_directories(root);
  Indexer indexer(testing::test_schema(), std::make_shared<FSFolder>(root.string()), Indexer::CREATE);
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

class VerifiedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { forget_verified_files(); }
  void TearDown() override { forget_verified_files(); }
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
  forget_verified_files();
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
  forget_verified_files();  // what is no longer known to be verified is opened anew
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
       [](const fs::path& cf) {
         struct stat st {};
         ASSERT_EQ(::stat(cf.c_str(), &st), 0);
         flip_in_place(cf, static_cast<off_t>(st.st_size / 2));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, cf.c_str(), times, 0), 0);
       }},
      {"replaced by a damaged copy under the same name",
       [](const fs::path& cf) {
         std::string bytes;
         {
           std::ifstream in(cf, std::ios::binary);
           bytes.assign(std::istreambuf_iterator<char>(in), {});
         }
         bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 1);
         const fs::path temp = cf.string() + ".new";
         std::ofstream(temp, std::ios::binary) << bytes;
         fs::rename(temp, cf);
       }},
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

}  // namespace
}  // namespace engine
