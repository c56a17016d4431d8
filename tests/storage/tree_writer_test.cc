// Saving the encrypted tree under power cuts, and what a loaded tree skips. At every step of a save, what
// the disk keeps (synced contents, folder entries as of each folder's last
// sync) loads whole as the previous tree or as the new one, and the next
// save over it leaves nothing of the interrupted one behind. The model of
// the disk sits over RAM folders; what survives is written to a real folder
// and loaded through the C face.
#include "storage/tree_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "engine/index/index_reader.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/verified_files.h"
#include "library/runtime.h"
#include "engine/store/ram_folder.h"
#include "engine/util/large_buffer.h"
#include "engine/util/process_caches.h"
#include "storage/container.h"
#include "storage/encrypted_tree.h"
#include "storage/crypto.h"
#include "tests/engine/support/fixtures.h"
#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;
using engine::testing::FaultyFolder;
using engine::testing::ram_copy;

// `n` messages "<prefix>0".. as one JSON batch.
std::string batch(const std::string& prefix, int n) {
  std::string json;
  for (int i = 0; i < n; ++i)
    json += (json.empty() ? "[" : ",") + std::string("{\"messageId\":\"") + prefix + std::to_string(i) +
            "\",\"ingestionDate\":\"1700000000000\",\"text\":\"saved\"}";
  return json + "]";
}

class TreeWriterPowerLossTest : public LibraryTest {};

TEST_F(TreeWriterPowerLossTest, EveryStepLeavesOneWholeTree) {
  const std::string key = new_key_text();
  ASSERT_EQ(zelSE_index_main_RAM(batch("a", 3).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("earlier", key.c_str()), 0);
  ASSERT_EQ(zelSE_index_main_RAM(batch("b", 20).c_str()), 0);
  // Kept here: every load below puts a new folder in the runtime.
  const std::shared_ptr<engine::RAMFolder> index = runtime_vars.main_folder;
  const auto earlier = std::make_shared<engine::FSFolder>("earlier");

  struct Case {
    const char* name;
    bool replacing;    // a tree of 3 messages is there before
    bool exchange;     // the file system swaps folders in one step
  };
  for (const Case& c : {Case{"first save", false, true}, Case{"replace by exchange", true, true},
                        Case{"replace by two renames", true, false}}) {
    const int before = c.replacing ? 3 : -105;  // -105: no tree to load
    bool new_seen = false;
    for (int step = 1;; ++step) {
      ASSERT_LT(step, 200) << c.name;
      auto work = c.replacing ? ram_copy(*earlier) : std::make_shared<engine::RAMFolder>("work");
      auto counter = std::make_shared<FaultyFolder::Counter>();
      counter->Track(*work);
      counter->fail_at = step;
      counter->no_exchange = !c.exchange;
      bool completed = false;
      try {
        const int32_t r = write_encrypted_tree(*index, *std::make_shared<FaultyFolder>(work, counter), DecodedKey(key.c_str()));
        completed = r == 0 && !counter->powered_off;
        if (!counter->powered_off) {
          EXPECT_EQ(r, 0) << c.name << ", step " << step;
        }
      } catch (const engine::Error&) {
        EXPECT_TRUE(counter->powered_off) << c.name << ", step " << step;
      }

      const std::string image = std::string("image_") + std::to_string(c.replacing) + std::to_string(c.exchange) +
                                "_" + std::to_string(step);
      fs::create_directory(image);
      counter->Restore_Durable(*std::make_shared<engine::FSFolder>(image));
      const int32_t loaded =
          zelSE_deserialize_main_index_from_encrypted_folders((image + "/mainindex").c_str(), key.c_str());
      const int found = loaded == 0 ? static_cast<int>(zelSE_get_main_RAM_message_count()) : loaded;
      if (found == 23) new_seen = true;
      else EXPECT_EQ(found, before) << c.name << ", power cut at step " << step;
      // The manifest is the one of the tree that loaded: its generation too.
      if (loaded == 0) {
        EXPECT_EQ(zelSE_encrypted_tree_generation((image + "/mainindex").c_str(), key.c_str()),
                  (found == 23) + (c.replacing ? 1 : 0))
            << c.name << ", step " << step;
      }
      EXPECT_TRUE(found == 23 || !new_seen) << c.name << ": step " << step << " took the saved tree back";

      // A save over what survived leaves the tree alone in its folder.
      auto again = ram_copy(*std::make_shared<engine::FSFolder>(image));
      ASSERT_EQ(write_encrypted_tree(*index, *again, DecodedKey(key.c_str())), 0);
      std::set<std::string> names;
      for (const engine::DirEntry& e : again->Local_List()) names.insert(e.name);
      EXPECT_EQ(names, std::set<std::string>{"mainindex"}) << c.name << ", step " << step;

      if (completed) {
        EXPECT_EQ(found, 23) << c.name << ": a completed save did not survive";
        break;
      }
    }
  }
}

// A loaded tree's files are marked as authenticated by their containers, so
// opening the loaded index computes no checksum; a file changed afterwards
// loses the mark and is checked again.
class LoadedTreeTest : public LibraryTest {};

TEST_F(LoadedTreeTest, LoadedFilesSkipChecksumsUntilChanged) {
  const std::string key = new_key_text();
  ASSERT_EQ(zelSE_index_main_RAM(batch("a", 30).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("vault", key.c_str()), 0);
  std::shared_ptr<engine::RAMFolder> loaded;
  ASSERT_EQ(read_encrypted_tree("vault/mainindex", DecodedKey(key.c_str()), &loaded), 0);
  const std::uint64_t before = engine::skipped_checksums();
  auto reader = engine::IndexReader::Open(loaded);
  EXPECT_EQ(reader->Doc_Count(), 30u);
  EXPECT_GE(engine::skipped_checksums() - before, 7u);  // every component of the segment

  const std::string segment = reader->Segments().at(0).reader->Name();
  auto real = std::static_pointer_cast<engine::CompoundFileReader>(loaded->Local_Find_Folder(segment))->Real_Folder();
  auto handle = real->Local_Open_FileHandle("cf.dat", engine::FH_WRITE_ONLY);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->Get_File()->Authenticated());
  ASSERT_TRUE(handle->Write("x", 1));
  EXPECT_FALSE(handle->Get_File()->Authenticated());
  EXPECT_FALSE(real->Local_Open_In("cf.dat").identity.authenticated);
}

// Every file below `folder` (segment folders behind their compound views), by path.
void files_of(engine::Folder& folder, const std::string& path, std::map<std::string, std::string>& out) {
  for (const engine::DirEntry& e : folder.Local_List()) {
    if (e.is_dir) {
      engine::FolderPtr sub = folder.Local_Find_Folder(e.name);
      if (sub->Is_Compound()) sub = static_cast<engine::CompoundFileReader*>(sub.get())->Real_Folder();
      files_of(*sub, path + e.name + "/", out);
    } else {
      out[path + e.name] = folder.Local_Open_Pieces(e.name).bytes.Flatten();
    }
  }
}

// A main index whose segment shares the stored blocks of earlier batches
// (its files held in pieces) saves and loads as the same bytes.
TEST_F(LoadedTreeTest, IndexHeldInPiecesSavesAndLoadsTheSameBytes) {
  const std::string key = new_key_text();
  for (const char* prefix : {"a", "b", "c"}) ASSERT_EQ(zelSE_index_main_RAM(batch(prefix, 200).c_str()), 0);
  const auto main = engine::IndexReader::Open(runtime_vars.main_folder);
  ASSERT_EQ(main->Segments().size(), 1u);
  ASSERT_GE(main->Segments()[0].reader->Docs_Pieces().Count(), 2u);
  std::map<std::string, std::string> saved;
  files_of(*runtime_vars.main_folder, "", saved);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("vault", key.c_str()), 0);

  std::shared_ptr<engine::RAMFolder> loaded;
  ASSERT_EQ(read_encrypted_tree("vault/mainindex", DecodedKey(key.c_str()), &loaded), 0);
  std::map<std::string, std::string> read_back;
  files_of(*loaded, "", read_back);
  EXPECT_EQ(read_back, saved);
  engine::ProcessCaches::Get().Clear();
  auto reader = engine::IndexReader::Open(loaded);
  EXPECT_EQ(reader->Doc_Count(), 600u);
}

// A large file loaded into an empty RAM file (decrypted into pages of its
// own) and into one that already holds bytes (appended) reads back the
// same, and only authenticated bytes are marked so; a damaged container
// still fails.
TEST_F(LoadedTreeTest, LargeFilesLoadWholeAndMarkedOnlyWhenAuthenticated) {
  const DecodedKey key(new_key_text().c_str());
  std::string plain(engine::kLargeBufferBytes + 12345, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_EQ(encrypt_bytes_to_file(plain.data(), plain.size(), "big", key),
            static_cast<int32_t>(plain.size() + kHeaderSize));
  std::string damaged = read_file("big");
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 4);
  write_file("damaged", damaged);

  struct Case {
    const char* container;
    std::string before;  // the RAM file's bytes before loading
    int32_t result;
  };
  const Case cases[] = {{"big", "", static_cast<int32_t>(plain.size())},
                        {"big", "head", static_cast<int32_t>(plain.size())},
                        {"damaged", "", kAuthFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " after '" + c.before + "'");
    engine::RAMFolder folder("loaded");
    auto handle = folder.Local_Open_FileHandle("file", engine::FH_WRITE_ONLY | engine::FH_CREATE);
    ASSERT_NE(handle, nullptr);
    if (!c.before.empty()) {
      ASSERT_TRUE(handle->Write(c.before.data(), c.before.size()));
    }
    EXPECT_EQ(decrypt_to_ram_file(*handle, c.container, key), c.result);
    handle->Close();
    const engine::FilePieces loaded = folder.Local_Open_Pieces("file");
    EXPECT_EQ(loaded.identity.authenticated, c.result >= 0 && c.before.empty());
    if (c.result >= 0) {
      EXPECT_TRUE(loaded.bytes.Flatten() == c.before + plain);
    }
  }
}

}  // namespace
}  // namespace zelse::testing
