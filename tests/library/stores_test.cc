// Index stores and maintenance through the C face, with relative paths in a
// temporary working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

// Builds a JSON array of n messages whose ids are the prefix plus 0..n-1, whose ingestion dates
// count up by one from first_date, and whose text is "stored" plus the prefix. For example,
// messages("m", 3) gives m0, m1 and m2, dated 1700000000000 to 1700000000002, so "stored" matches
// every message and the prefix word matches only this batch.
std::string messages(const std::string& prefix, int n, long long first_date = 1700000000000LL) {
  std::string s = "[";
  // A comma goes before every element but the first, so n of zero yields "[]".
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + "{\"messageId\":\"" + prefix + std::to_string(i) + "\",\"ingestionDate\":\"" +
         std::to_string(first_date + i) + "\",\"text\":\"stored " + prefix + "\"}";
  return s + "]";
}

// Total of a search over one on-disk index (given twice, then halved).
int disk_total(const char* path, const char* query = nullptr) {
  // Passes the same path as both indexes, with no date bounds, offset 0, limit 0 and sort 1, so
  // each message is counted twice in the reported total.
  CText r(zelSE_search(path, path, query, "", "", 0, 0, 1));
  const std::string text = r.str();
  const auto at = text.find("\"total\":");
  // Returns -1 when the answer has no total or ends in an empty messages list, so these answers
  // never equal a real count.
  if (at == std::string::npos || text.find("\"messages\":[]}") != std::string::npos) return -1;  // fallback
  // Skips the key and one more character, then halves the doubled count. For example, "disk" holds
  // 6 messages, the search reports 12, and this returns 6.
  return std::stoi(text.substr(at + 9)) / 2;
}

class StoresTest : public LibraryTest {};

// Ensuring an index twice must both succeed. Copying the main RAM index right after setup must
// give an empty on-disk index.
TEST_F(StoresTest, EnsureAndCopyBetweenMemoryAndDisk) {
  EXPECT_EQ(zelSE_ensure_index_exists("fresh"), 0);
  EXPECT_EQ(zelSE_ensure_index_exists("fresh"), 0);
  EXPECT_EQ(disk_total("fresh"), 0);

  EXPECT_EQ(zelSE_main_RAM_index_to_FS_index("empty_copy"), 0);  // right after init
  EXPECT_EQ(disk_total("empty_copy"), 0);

  ASSERT_EQ(zelSE_index_main_RAM(messages("m", 3).c_str()), 0);
  ASSERT_EQ(zelSE_index_realtime_RAM(messages("r", 2).c_str()), 0);
  // Each copy adds to the target rather than replacing it, so two copies of 3 messages give 6.
  EXPECT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  EXPECT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  EXPECT_EQ(disk_total("disk"), 6);  // copied twice: every message twice
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 3);  // the RAM index keeps its own
  EXPECT_EQ(zelSE_realtime_RAM_index_to_FS_index("rt"), 0);
  EXPECT_EQ(disk_total("rt"), 2);

  // Loading "rt" (2 messages) into the main RAM index adds to its 3, giving 5.
  EXPECT_EQ(zelSE_main_FS_index_to_RAM_index("rt"), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 5);
  EXPECT_EQ(zelSE_realtime_FS_index_to_RAM_index("disk"), 0);
  // "disk" (6) goes into the realtime RAM index, which already holds 2. The search over both RAM
  // indexes then finds 5 + 2 + 6 = 13.
  EXPECT_EQ(parse_total(zelSE_RAM_index_search("stored", "", "", 0, 0, 1)), 5 + 2 + 6);

  // A missing source fails and leaves the RAM index as it was.
  EXPECT_EQ(zelSE_main_FS_index_to_RAM_index("nowhere"), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_main_FS_index_to_RAM_index("fresh/nope"), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 5);
  // A target whose parent folders do not exist also fails.
  EXPECT_EQ(zelSE_main_RAM_index_to_FS_index("no/parent/here"), ZEL_SE_ERR_INDEX_FAILED);

  EXPECT_EQ(zelSE_clear_main_RAM_index(), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0);
  EXPECT_EQ(zelSE_clear_realtime_RAM_index(), 0);
  // A null query over both cleared RAM indexes must find nothing.
  EXPECT_EQ(parse_total(zelSE_RAM_index_search(nullptr, "", "", 0, 0, 1)), 0);
}

TEST_F(StoresTest, PartialIndexesMergeAndRemove) {
  EXPECT_EQ(zelSE_create_partial_index("parts/root", "p1", messages("a", 2).c_str()), 0);
  EXPECT_EQ(zelSE_create_partial_index("parts/root", "p2", messages("b", 3).c_str()), 0);
  // Input that is not JSON still succeeds and leaves an empty, committed index.
  EXPECT_EQ(zelSE_create_partial_index("parts/root", "p3", "not json"), 0);  // an empty committed index
  EXPECT_EQ(disk_total("parts/root/p3"), 0);
  // A plain file beside the partial folders must not disturb the merge.
  write_file("parts/root/plain.txt", "ignored");

  // A null root returns -1 and a missing root returns -2, and neither creates the target.
  EXPECT_EQ(zelSE_merge_partial_index("merged", nullptr), -1);
  EXPECT_EQ(zelSE_merge_partial_index("merged", "parts/missing"), -2);
  EXPECT_FALSE(fs::exists("merged"));  // nothing opened on the target

  EXPECT_EQ(zelSE_merge_partial_index("merged", "parts/root"), 0);
  // 2 + 3 + 0 messages from the three partials.
  EXPECT_EQ(disk_total("merged"), 5);
  EXPECT_TRUE(fs::exists("parts/root/p1"));  // partials are left in place
  EXPECT_EQ(disk_total("parts/root/p2"), 3);

  std::filesystem::create_directory("parts/emptyroot");
  // A root with no partials still yields a committed, empty target.
  EXPECT_EQ(zelSE_merge_partial_index("merged2", "parts/emptyroot"), 0);  // still commits the target
  EXPECT_EQ(disk_total("merged2"), 0);

  EXPECT_EQ(zelSE_remove_folder(nullptr), -1);
  EXPECT_EQ(zelSE_remove_folder("parts/missing"), -2);
  EXPECT_EQ(zelSE_remove_folder("parts/root"), 0);
  EXPECT_FALSE(fs::exists("parts/root"));
}

// Three partial indexes sharing words, merged: every word finds every one of
// its messages, in order.
TEST_F(StoresTest, MergedPartialIndexesKeepSharedWords) {
  // Partial p holds 4 + p messages, 15 in all. Dates rise with p and then with i, so the ids are
  // pushed in ascending date order. Each text is "shared shared word0" or "shared shared word1",
  // chosen by whether i is even or odd.
  std::vector<std::string> every;
  for (int p = 0; p < 3; ++p) {
    std::string json = "[";
    for (int i = 0; i < 4 + p; ++i) {
      const std::string id = "p" + std::to_string(p) + "m" + std::to_string(i);
      every.push_back(id);
      json += std::string(i ? "," : "") + "{\"messageId\":\"" + id + "\",\"ingestionDate\":\"" +
              std::to_string(1700000000000LL + 100 * p + i) + "\",\"text\":\"shared shared word" +
              std::to_string(i % 2) + "\"}";
    }
    ASSERT_EQ(zelSE_create_partial_index("parts", ("p" + std::to_string(p)).c_str(), (json + "]").c_str()), 0);
  }
  ASSERT_EQ(zelSE_merge_partial_index("merged", "parts"), 0);
  auto ids_of = [](const char* query) {
    // Searches the merged index together with the empty one, limit 100, sort 2. The expected lists
    // are in ascending date order.
    CText r(zelSE_search("merged", "empty", query, "", "", 0, 100, 2));
    std::vector<std::string> ids;
    // The pattern "messageId":, then a tab, then a quote, is 14 bytes long. Stepping past it lands
    // on the id's first character, and the id runs to the next quote.
    for (std::size_t at = 0; (at = r.str().find("\"messageId\":\t\"", at)) != std::string::npos;) {
      at += 14;
      ids.push_back(r.str().substr(at, r.str().find('"', at) - at));
    }
    return ids;
  };
  // The second index of the search must exist before the first call.
  ASSERT_EQ(zelSE_ensure_index_exists("empty"), 0);
  EXPECT_EQ(ids_of("shared"), every);
  std::vector<std::string> odd;
  // Ids end in their single-digit i (at most 5), so the last character tells whether the message
  // got "word1".
  for (const std::string& id : every)
    if ((id.back() - '0') % 2 == 1) odd.push_back(id);
  EXPECT_EQ(ids_of("word1"), odd);
}

TEST_F(StoresTest, TemporaryIndexes) {
  ASSERT_EQ(zelSE_index_realtime("target", messages("t", 2).c_str()), 0);
  ASSERT_EQ(zelSE_index_realtime("temp", messages("x", 3).c_str()), 0);
  // With no temporary index named, only the target is committed; its 2 messages stay.
  EXPECT_EQ(zelSE_merge_temp_index("target", nullptr), 0);  // only commits
  EXPECT_EQ(disk_total("target"), 2);
  EXPECT_EQ(zelSE_merge_temp_index("target", "temp"), 0);
  EXPECT_EQ(disk_total("target"), 5);
  // Both folders are created as needed, leaving an empty target.
  EXPECT_EQ(zelSE_merge_temp_index("target2", "newtemp"), 0);  // both made as needed
  EXPECT_EQ(disk_total("target2"), 0);
  EXPECT_EQ(zelSE_clear_temp_index("temp"), 0);
  EXPECT_EQ(disk_total("temp"), 0);
  // Clearing leaves no messages, whether counted with or without a query.
  EXPECT_EQ(disk_total("temp", "stored"), 0);
}

// Every file under a folder, by relative path.
std::vector<std::string> files_under(const char* root) {
  // Lists the files below the folder, sorted, so two snapshots differ exactly when something was
  // written or removed there.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Ensuring an existing index and adding an index write nothing into the index
// that is only read: no new generation, none removed.
TEST_F(StoresTest, SourcesAndExistingIndexesAreNotRewritten) {
  ASSERT_EQ(zelSE_ensure_index_exists("fresh"), 0);
  const auto fresh = files_under("fresh");
  // A second ensure on an existing index must leave its file list unchanged.
  EXPECT_EQ(zelSE_ensure_index_exists("fresh"), 0);
  EXPECT_EQ(files_under("fresh"), fresh);

  ASSERT_EQ(zelSE_index_realtime("temp", messages("x", 3).c_str()), 0);
  const auto temp = files_under("temp");
  // Merging reads "temp" without writing to it, and creates "target" with its 3 messages.
  EXPECT_EQ(zelSE_merge_temp_index("target", "temp"), 0);
  EXPECT_EQ(files_under("temp"), temp);
  EXPECT_EQ(disk_total("target"), 3);

  ASSERT_EQ(zelSE_create_partial_index("root", "p1", messages("a", 2).c_str()), 0);
  ASSERT_EQ(zelSE_create_partial_index("root", "p2", "[]"), 0);
  const auto partials = files_under("root");
  // p2 is empty, so the target grows by p1's 2 messages to 5.
  EXPECT_EQ(zelSE_merge_partial_index("target", "root"), 0);
  EXPECT_EQ(files_under("root"), partials);
  EXPECT_EQ(disk_total("target"), 5);
}

TEST_F(StoresTest, DeleteByQueryWithinTheWindow) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("d", 10).c_str()), 0);
  // A message with no ingestion date, used to show what dated windows leave alone.
  ASSERT_EQ(zelSE_index_main_RAM("[{\"messageId\":\"undated\",\"text\":\"stored d\"}]"), 0);
  // Lower bound included, upper excluded.
  EXPECT_EQ(zelSE_delete_messages_from_RAM_index("stored", "1700000000002", "1700000000005"), 0);
  // d2, d3 and d4 fall in the window, leaving 7 dated messages. The undated message is not in this
  // count, as the zero below shows while it still exists.
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 7);
  // A null query deletes every dated message in the window.
  EXPECT_EQ(zelSE_delete_messages_from_RAM_index(nullptr, "0000000000000", "9999999999999"), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0);
  // With no bounds given, the undated message still falls outside the search.
  EXPECT_EQ(parse_total(zelSE_RAM_index_search("undated", nullptr, nullptr, 0, 0, 1)), 0);  // outside every window
  LexiconResults ids{};
  // The messageId lexicon shows the undated message survived both deletions.
  ASSERT_EQ(zelSE_getLexicons(&ids, "", "messageId"), 0);
  ASSERT_EQ(ids.count, 1);  // the undated message stays
  EXPECT_STREQ(ids.head->term, "undated");
  zelSE_freeLexiconResults(ids.head);

  ASSERT_EQ(zelSE_index_realtime("ondisk", messages("k", 4).c_str()), 0);
  // "id:none" matches nothing and messageId:k1 removes one of 4 messages, leaving 3.
  EXPECT_EQ(zelSE_delete_messages("ondisk", "id:none OR messageId:k1", "", ""), 0);
  EXPECT_EQ(disk_total("ondisk"), 3);
}

TEST_F(StoresTest, HostHeldIndexerBlocksOtherWriters) {
  // While the host holds this indexer, a second indexer, index writes and ensure on the same
  // folder all fail.
  zelSE_Indexer* held = zelSE_get_indexer("locked");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(zelSE_get_indexer("locked"), nullptr);
  EXPECT_EQ(zelSE_index_realtime("locked", messages("l", 1).c_str()), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_ensure_index_exists("locked"), ZEL_SE_ERR_INDEX_FAILED);
  // Committing the held indexer releases the folder, so the next write succeeds.
  EXPECT_EQ(zelSE_commit_index(held, 1), 0);
  EXPECT_EQ(zelSE_index_realtime("locked", messages("l", 1).c_str()), 0);
  EXPECT_EQ(disk_total("locked"), 1);
  EXPECT_EQ(zelSE_commit_index(nullptr, 0), -1);
}

// The root is 401 bytes and the joined path is 552, over 511.
TEST_F(StoresTest, LongJoinedPathsAreRefused) {
  // Components under the system's 255-byte limit, joined paths over 511 bytes.
  const std::string root = std::string(200, 'r') + "/" + std::string(200, 's');
  const std::string name(150, 'n');
  EXPECT_EQ(zelSE_create_partial_index(root.c_str(), name.c_str(), "[]"), ZEL_SE_ERR_INDEX_FAILED);
  // The refusal comes before any folder is made.
  EXPECT_FALSE(fs::exists(std::string(200, 'r')));
  fs::create_directories(root + "/" + name);
  EXPECT_EQ(zelSE_merge_partial_index("target", root.c_str()), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_FALSE(fs::exists("target"));
  // Removal refuses the over-long path too and deletes nothing under it.
  EXPECT_EQ(zelSE_remove_folder(root.c_str()), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_TRUE(fs::exists(root + "/" + name));  // nothing touched
}

TEST_F(StoresTest, RemovalTakesAbsolutePathsAndReportsFailures) {
  const fs::path here = fs::current_path();
  ASSERT_EQ(zelSE_create_partial_index("parts", "p1", messages("a", 2).c_str()), 0);
  ASSERT_EQ(zelSE_create_partial_index("parts", "p2", messages("b", 2).c_str()), 0);
  // Absolute paths are accepted for removal and clearing.
  EXPECT_EQ(zelSE_remove_folder((here / "parts").c_str()), 0);
  EXPECT_FALSE(fs::exists("parts"));

  ASSERT_EQ(zelSE_index_realtime("temp", messages("t", 3).c_str()), 0);
  EXPECT_EQ(zelSE_clear_temp_index((here / "temp").c_str()), 0);
  EXPECT_EQ(disk_total("temp"), 0);

  // Links inside are removed as links; what they name stays.
  fs::create_directories("outside/inner");
  write_file("outside/KEEP_ME.txt", "keep");
  write_file("outside/inner/KEEP_TOO.txt", "keep");
  ASSERT_EQ(zelSE_create_partial_index("root", "p1", messages("c", 1).c_str()), 0);
  // Links at two depths point outside the tree. Removal must delete the links only, and the files
  // they lead to must stay.
  fs::create_directory_symlink(here / "outside", "root/linked");
  fs::create_directory_symlink(here / "outside", "root/p1/linked");
  EXPECT_EQ(zelSE_remove_folder((here / "root").c_str()), 0);
  EXPECT_FALSE(fs::exists("root"));
  ASSERT_EQ(zelSE_index_realtime("temp", messages("t", 1).c_str()), 0);
  fs::create_directory_symlink(here / "outside", "temp/linked");
  EXPECT_EQ(zelSE_clear_temp_index((here / "temp").c_str()), 0);
  EXPECT_EQ(read_file("outside/KEEP_ME.txt"), "keep");
  EXPECT_EQ(read_file("outside/inner/KEEP_TOO.txt"), "keep");

  // Beyond the depth an index has, removal stops and says so.
  fs::create_directories("deep/p1/seg_1/further");
  // The extra level below a segment folder makes removal stop with -104.
  EXPECT_EQ(zelSE_remove_folder("deep"), -104);
  fs::create_directories("temp/seg_1/further");
  EXPECT_EQ(zelSE_clear_temp_index("temp"), -104);
  write_file("afile", "x");
  // A plain file is refused with -105 and keeps its content.
  EXPECT_EQ(zelSE_clear_temp_index("afile"), -105);
  EXPECT_EQ(read_file("afile"), "x");
}

TEST_F(StoresTest, FoldersTooLongToMakeAreRefused) {
  // Each component fits the system's limits, the whole is over 255 bytes.
  const std::string part(100, 'p');
  // 100 + 1 + 100 + 1 + 100 = 302 bytes, over 255.
  const std::string longer = std::string(100, 'l') + "/" + part + "/" + part;
  EXPECT_EQ(zelSE_ensure_folder_exists(longer.c_str()), -101);
  EXPECT_EQ(zelSE_create_partial_index(longer.c_str(), "p1", "[]"), -101);
  // The refusal creates no part of the path.
  EXPECT_FALSE(fs::exists(std::string(100, 'l')));
  // Once it exists there is nothing to make.
  fs::create_directories(longer);
  EXPECT_EQ(zelSE_ensure_folder_exists(longer.c_str()), 0);
  EXPECT_EQ(zelSE_create_partial_index(longer.c_str(), "p1", messages("a", 2).c_str()), 0);
  EXPECT_EQ(disk_total((longer + "/p1").c_str()), 2);
  // A null path gets the same -101.
  EXPECT_EQ(zelSE_ensure_folder_exists(nullptr), -101);
}

// Without the fixture's setup the library is not initialised: every call must return the
// not-initialised code, getting an indexer returns null, and nothing is created on disk.
TEST(StoresUninitialisedTest, AnswerNotInitialised) {
  ScopedTempDir dir;
  const int32_t codes[] = {
      zelSE_ensure_index_exists("a"), zelSE_ensure_folder_exists("a"), zelSE_remove_folder("a"),
      zelSE_main_RAM_index_to_FS_index("a"), zelSE_realtime_RAM_index_to_FS_index("a"),
      zelSE_main_FS_index_to_RAM_index("a"), zelSE_realtime_FS_index_to_RAM_index("a"),
      zelSE_create_partial_index("a", "b", "[]"), zelSE_merge_partial_index("a", "b"),
      zelSE_merge_temp_index("a", "b"), zelSE_clear_temp_index("a"), zelSE_clear_main_RAM_index(),
      zelSE_clear_realtime_RAM_index(), zelSE_delete_messages("a", "x", "", ""),
      zelSE_delete_messages_from_RAM_index("x", "", ""),
      zelSE_commit_index(reinterpret_cast<zelSE_Indexer*>(0x1), 0),
  };
  for (int32_t code : codes) EXPECT_EQ(code, ZEL_SE_ERR_NOT_INITIALIZED);
  EXPECT_EQ(zelSE_get_indexer("a"), nullptr);
  EXPECT_FALSE(fs::exists("a"));
}

}  // namespace
}  // namespace zelse::testing
