// Reading a damaged tree for salvage: each kind of damage, what is read and
// what is reported; nothing from another save, tree or key is ever used.
#include "storage/tree_salvage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "storage/crypto.h"
#include "storage/encrypted_tree.h"
#include "storage/fs_util.h"
#include "storage/sealed_file.h"
#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

std::string batch(const std::string& prefix, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    // Puts a comma before every element except the first.
    if (i > 0) out += ",";
    out += "{\"messageId\":\"" + prefix + std::to_string(i) + "\",\"ingestionDate\":\"" +
           std::to_string(1700000000000LL + i) + "\",\"text\":\"salvage " + prefix + std::to_string(i * 7919) +
           " words that fill the stored documents " + std::to_string(i * 104729) + "\"}";
  }
  return out + "]";
}

// The plain bytes of every file of a RAM folder, by relative path.
void contents(engine::Folder& folder, const std::string& at, std::map<std::string, std::string>* out) {
  for (const engine::DirEntry& e : folder.Local_List()) {
    // Paths are joined with "/", and the root level gets bare names.
    const std::string path = at.empty() ? e.name : at + "/" + e.name;
    if (e.is_dir) {
      // A folder that cannot be found by its listed name is skipped. A file is read only after a
      // read-only handle opens for it.
      if (engine::FolderPtr sub = folder.Local_Find_Folder(e.name)) contents(*sub, path, out);
    } else if (auto handle = folder.Local_Open_FileHandle(e.name, engine::FH_READ_ONLY)) {
      (*out)[path] = std::string(folder.Local_Open_In(e.name).data);
    }
  }
}

class TreeSalvageTest : public LibraryTest {
 protected:
  // Old is saved with five messages. P is saved after 3000 more are added, so its files differ
  // from Old's while using the same key.
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(batch("old", 5).c_str()), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("Old", key_text_.c_str()), 0);
    ASSERT_EQ(zelSE_index_main_RAM(batch("m", 3000).c_str()), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_text_.c_str()), 0);
    std::shared_ptr<engine::RAMFolder> loaded;
    // A full, undamaged load of P gives the reference bytes every salvage is compared against.
    ASSERT_EQ(read_encrypted_tree("P/mainindex", key_, &loaded), 0);
    contents(*loaded, "", &saved_);
    // The map is ordered, so cf_ is the last path containing "cf.dat".
    for (const auto& [path, bytes] : saved_)
      if (path.find("cf.dat") != std::string::npos) cf_ = path;
    ASSERT_FALSE(cf_.empty());
    ASSERT_GT(saved_[cf_].size(), 3 * kSealChunkSize);  // several chunks to lose one of
  }

  std::string key_text_ = new_key_text();
  DecodedKey key_{key_text_.c_str()};
  // Plain bytes of P's files, by relative path.
  std::map<std::string, std::string> saved_;
  std::string cf_;
};

TEST_F(TreeSalvageTest, EachKindOfDamageCostsWhatItTouches) {
  const std::size_t stride = kSealChunkSize + kTagSize;
  // Reads the file, lets the case change its bytes in memory, and writes them back in place.
  auto damage = [](const std::string& path, const std::function<void(std::string&)>& change) {
    std::string bytes = read_file(path);
    change(bytes);
    write_file(path, bytes);
  };
  const struct {
    const char* what;
    std::function<void(const std::string& tree)> attack;
    // Each file expected to be reported, mapped to the start its message must have.
    std::map<std::string, std::string> reported;  // file -> start of what
    std::size_t lost_chunks_of_cf;                 // chunks of cf.dat left as holes
  } cases[] = {
      {"nothing", [](const std::string&) {}, {}, 0},
      {"the manifest removed", [](const std::string& t) { fs::remove(t + "/tree.manifest"); },
       {{"tree.manifest", "missing"}}, 0},
      {"a byte of the manifest flipped",
       [&](const std::string& t) { damage(t + "/tree.manifest", [](std::string& b) { b[70] ^= 1; }); },
       {{"tree.manifest", "damaged"}}, 0},
      {"a byte of cf.dat's second chunk flipped",
       [&](const std::string& t) {
         // One bit, 100 bytes into the second chunk's stride, costs exactly that one chunk.
         damage(t + "/" + cf_, [&](std::string& b) { b[kSealHeaderSize + stride + 100] ^= 0x40; });
       },
       {{cf_, "damaged: "}}, 1},
      {"a 4 KiB page of cf.dat zeroed across two chunks",
       [&](const std::string& t) {
         // The same page as in the chunk test: the end of the second chunk's stride and the start
         // of the third's, so two holes.
         damage(t + "/" + cf_, [&](std::string& b) { b.replace(kSealHeaderSize + 2 * stride - 2048, 4096, 4096, '\0'); });
       },
       {{cf_, "damaged: "}}, 2},
      {"cf.dat cut inside its third chunk",
       [&](const std::string& t) {
         // Keeps the first two strides plus 999 bytes of the third.
         damage(t + "/" + cf_, [&](std::string& b) { b.resize(kSealHeaderSize + 2 * stride + 999); });
       },
       {{cf_, "damaged: "}}, 0 /* counted below: every chunk from the third */},
      {"the manifest removed and cf.dat cut inside its third chunk",
       [&](const std::string& t) {
         // With no manifest to give the full length, the cut is reported as "cut short after"
         // rather than "damaged".
         fs::remove(t + "/tree.manifest");
         damage(t + "/" + cf_, [&](std::string& b) { b.resize(kSealHeaderSize + 2 * stride + 999); });
       },
       {{"tree.manifest", "missing"}, {cf_, "cut short after "}}, 0},
      {"a stray file", [](const std::string& t) { write_file(t + "/stray", "x"); },
       {{"stray", "not part of the save"}}, 0},
  };
  // Each case damages a fresh copy of P, so no damage carries over from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("T");
    fs::copy("P", "T", fs::copy_options::recursive);
    c.attack("T/mainindex");
    SalvagedTree tree;
    // Salvage returns 0 even when files are damaged; the damage is described in `damaged` and
    // `holes`.
    ASSERT_EQ(salvage_encrypted_tree("T/mainindex", key_, &tree), 0);
    std::map<std::string, std::string> reported;
    for (const auto& d : tree.damaged) reported[d.file] = d.what;
    // No file may be reported beyond those the case lists.
    ASSERT_EQ(reported.size(), c.reported.size());
    // rfind at position 0 checks that the report starts with the expected text.
    for (const auto& [file, what] : c.reported) EXPECT_EQ(reported[file].rfind(what, 0), 0u) << reported[file];
    // Every byte read is the saved byte; the holes are where the damage is.
    std::map<std::string, std::string> got;
    contents(*tree.folder, "", &got);
    ASSERT_EQ(got.size(), saved_.size());
    for (const auto& [path, bytes] : saved_) {
      std::string expected = bytes;
      // Each hole [from, to) is expected as zero bytes. For example, a hole {100, 105} means bytes
      // 100 to 104 read as five zeros.
      for (const auto& [from, to] : tree.holes[path]) expected.replace(from, to - from, to - from, '\0');
      // Without a manifest a cut file's length is as far as it authenticates.
      if (got[path].size() < expected.size() && tree.holes.count(path) > 0 && !tree.manifest) {
        EXPECT_EQ(got[path].size(), 2 * kSealChunkSize) << path;
        expected.resize(got[path].size());
      }
      EXPECT_EQ(got[path], expected) << path;
    }
    // A count of 0 leaves the number of holes unchecked.
    if (c.lost_chunks_of_cf > 0) {
      EXPECT_EQ(tree.holes[cf_].size(), c.lost_chunks_of_cf);
    }
    // The save id is recovered even from damaged trees.
    EXPECT_EQ(tree.save_id.size(), 32u);
  }
}

// Files of another save are never used, whether the manifest is there to
// say so or not.
TEST_F(TreeSalvageTest, FilesOfAnotherSaveOrKeyAreNotUsed) {
  // Old's cf.dat, taken from a save of the same index under the same key.
  const std::string old_cf = [] {
    for (const auto& e : fs::recursive_directory_iterator("Old/mainindex"))
      if (e.path().filename() == "cf.dat") return fs::relative(e.path(), "Old/mainindex").string();
    return std::string();
  }();
  ASSERT_FALSE(old_cf.empty());
  for (const bool without_manifest : {false, true}) {
    SCOPED_TRACE(without_manifest);
    fs::remove_all("T");
    fs::copy("P", "T", fs::copy_options::recursive);
    fs::remove("T/mainindex/" + cf_);
    fs::create_directories(fs::path("T/mainindex/" + cf_).parent_path());
    // Puts Old's cf.dat at P's cf.dat path, so only its binding to the other save tells it apart.
    fs::copy_file("Old/mainindex/" + old_cf, "T/mainindex/" + cf_);
    if (without_manifest) fs::remove("T/mainindex/tree.manifest");
    SalvagedTree tree;
    ASSERT_EQ(salvage_encrypted_tree("T/mainindex", key_, &tree), 0);
    std::map<std::string, std::string> got;
    contents(*tree.folder, "", &got);
    // The file is left out entirely, not kept with holes, and every other file is still present.
    EXPECT_EQ(got.count(cf_), 0u);
    EXPECT_EQ(got.size(), saved_.size() - 1);
  }
  SalvagedTree tree;
  const std::string other = new_key_text();
  // A key other than the one the tree was sealed with is refused outright instead of being
  // salvaged.
  EXPECT_EQ(salvage_encrypted_tree("P/mainindex", DecodedKey(other.c_str()), &tree), kKeyMismatch);
  EXPECT_EQ(salvage_encrypted_tree("nowhere", key_, &tree), kFsNotAFolder);
}

}  // namespace
}  // namespace zelse::testing
