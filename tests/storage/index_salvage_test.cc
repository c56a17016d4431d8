// Salvage of a damaged tree through the C face: every attack and kind of
// damage is still refused by the normal load, while salvage loads every
// message whose stored bytes authenticate, each exactly as saved, and
// reports what was lost exactly (recovered + lost = the messages saved).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "engine/index/indexer.h"
#include "library/runtime.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"
#include "storage/sealed_file.h"
#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

// The 6000 messages are indexed in three batches of 2000, and each salvage check requires
// recovered + lost to add up to this count.
constexpr int kMessages = 6000;

// Messages with words that compress poorly, so that the stored documents
// span several chunks; every tenth one with a rendering.
std::string batch(int from, int to) {
  // Builds a JSON array of messages m<from> to m<to-1>. With the same bounds it always yields the
  // same text, so a message can be compared line by line with what was saved.
  std::string out = "[";
  // The xorshift state is seeded from `from`, so a batch gives the same words however the batches
  // are split.
  std::uint64_t x = 88172645463325252ull + static_cast<std::uint64_t>(from);
  for (int i = from; i < to; ++i) {
    if (i > from) out += ",";
    std::string text;
    for (int w = 0; w < 12; ++w) {
      // One xorshift64 step with shifts 13, 7 and 17. Words taken modulo 1000003 rarely repeat,
      // which keeps the stored documents from compressing into few chunks.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      text += " w" + std::to_string(x % 1000003);
    }
    // The ingestionDate is 1700000000000 + i, always 13 digits for these counts: i = 5 gives
    // "1700000000005". ingestion_date_of relies on that width, and so does the sorting of lost
    // dates.
    out += "{\"messageId\":\"m" + std::to_string(i) + "\",\"ingestionDate\":\"" + std::to_string(1700000000000LL + i) +
           "\",\"text\":\"salvage" + text + "\"";
    // Only i % 10 == 0 gets a renderingBlob, so m0, m10, m20 … carry one.
    if (i % 10 == 0) out += ",\"renderingBlob\":\"<p>message " + std::to_string(i) + "</p>\"";
    out += "}";
  }
  return out + "]";
}

// A global because collect is handed a void* that the tests leave unused. exported points it at a
// local set only for the length of one export call.
std::set<std::string>* g_lines = nullptr;
int32_t collect(const char* json, void*) {
  g_lines->insert(json);
  return 0;
}

// The exported lines of the tree at `root`.
std::set<std::string> exported(const std::string& root, const std::string& key) {
  std::set<std::string> lines;
  g_lines = &lines;
  EXPECT_EQ(zelSE_export_messages(root.c_str(), key.c_str(), collect, nullptr), 0) << root;
  g_lines = nullptr;
  return lines;
}

std::string ingestion_date_of(const std::string& line) {
  // 17 is the length of the key text "ingestionDate":" with its quotes and colon. The 13
  // characters after it are the date, and a line without the key gives "".
  const auto at = line.find("\"ingestionDate\":\"");
  return at == std::string::npos ? "" : line.substr(at + 17, 13);
}

// Defaults stand for "no report": null stays true unless the JSON parsed. lost is -2 until read,
// and -1 when the report's lost is not a number.
struct Report {
  bool null = true;
  long recovered = -1;
  long lost = -2;  // -1: null
  std::vector<std::string> dates;
  std::vector<std::pair<std::string, std::string>> damaged;
};

Report salvage(const std::string& root, const std::string& key) {
  CText text(zelSE_salvage_main_index_from_encrypted_folders(root.c_str(), key.c_str()));
  Report r;
  // A NULL result leaves the Report at its defaults, which check_salvage treats as a failure.
  if (text.p == nullptr) return r;
  cJSON* json = cJSON_Parse(text.p);
  EXPECT_NE(json, nullptr) << text.p;
  if (json == nullptr) return r;
  r.null = false;
  // recovered and damaged are read without a presence check, so a report without them fails here
  // rather than being skipped.
  r.recovered = static_cast<long>(cJSON_GetObjectItem(json, "recovered")->valuedouble);
  const cJSON* lost = cJSON_GetObjectItem(json, "lost");
  r.lost = cJSON_IsNumber(lost) ? static_cast<long>(lost->valuedouble) : -1;
  const cJSON* dates = cJSON_GetObjectItem(json, "lostDates");
  // lostDates is optional: when it is absent or not an array, dates stays empty.
  for (const cJSON* d = cJSON_IsArray(dates) ? dates->child : nullptr; d; d = d->next) r.dates.push_back(d->valuestring);
  for (const cJSON* d = cJSON_GetObjectItem(json, "damaged")->child; d; d = d->next)
    r.damaged.push_back({cJSON_GetObjectItem(d, "file")->valuestring, cJSON_GetObjectItem(d, "what")->valuestring});
  cJSON_Delete(json);
  return r;
}

// Read, change in memory, write back the whole file, so a change may also shorten it (resize) and
// thereby cut it.
void change_file(const std::string& path, const std::function<void(std::string&)>& change) {
  std::string bytes = read_file(path);
  change(bytes);
  write_file(path, bytes);
}

class IndexSalvageTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // A second, three-message tree "Other" is saved under the same key, then RAM is cleared. Its
    // snapshot and manifest serve as files that authenticate under the key but belong to another
    // tree.
    ASSERT_EQ(zelSE_index_main_RAM(batch(0, 3).c_str()), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("Other", key_.c_str()), 0);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    for (int from = 0; from < kMessages; from += 2000)
      ASSERT_EQ(zelSE_index_main_RAM(batch(from, from + 2000).c_str()), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
    // The export of the intact tree is the reference: every salvaged line must equal one of these.
    saved_ = exported("P/mainindex", key_);
    ASSERT_EQ(saved_.size(), static_cast<std::size_t>(kMessages));
    // Records relative paths of cf.dat and of the snapshot_* and schema_* files. When several
    // match, the last one seen wins.
    for (const auto& e : fs::recursive_directory_iterator("P/mainindex")) {
      const std::string rel = fs::relative(e.path(), "P/mainindex").string();
      if (e.path().filename() == "cf.dat") cf_ = rel;
      if (rel.rfind("snapshot_", 0) == 0) snapshot_ = rel;
      if (rel.rfind("schema_", 0) == 0) schema_ = rel;
    }
    // The first path component of cf_: a cf_ of seg_1/cf.dat gives seg_1.
    segment_ = cf_.substr(0, cf_.find('/'));
    // Where docs.dat and docs.idx lie in cf.dat, from its table of contents.
    std::shared_ptr<engine::RAMFolder> plain;
    // The tree is decrypted into RAM only to read cfmeta.json, which gives plaintext offsets
    // inside cf.dat for the damage cases to aim at.
    ASSERT_EQ(read_encrypted_tree("P/mainindex", DecodedKey(key_.c_str()), &plain), 0);
    engine::FolderPtr seg = plain->Local_Find_Folder(segment_);
    const std::string cfmeta(seg->Local_Open_In("cfmeta.json").data);
    cJSON* meta = cJSON_Parse(cfmeta.c_str());
    const cJSON* files = cJSON_GetObjectItem(meta, "files");
    docs_length_ = static_cast<std::uint64_t>(cJSON_GetObjectItem(cJSON_GetObjectItem(files, "docs.dat"), "length")->valuedouble);
    index_at_ = static_cast<std::uint64_t>(cJSON_GetObjectItem(cJSON_GetObjectItem(files, "docs.idx"), "offset")->valuedouble);
    cJSON_Delete(meta);
    // More than four chunks of stored messages are needed so that the damage cases can lose part
    // of them while keeping the rest.
    ASSERT_GT(docs_length_, 4 * kSealChunkSize);  // several chunks to lose one of
  }

  // The place in the sealed file of plaintext byte `at`.
  static std::size_t sealed_at(std::uint64_t at) {
    // Maps a plaintext offset to its byte on disk, taking each chunk as a run of kSealChunkSize
    // bytes after the header, with kTagSize more bytes per chunk. For at = 2*C + 77 it gives
    // header + 2*(C + T) + 77.
    return kSealHeaderSize + (at / kSealChunkSize) * (kSealChunkSize + kTagSize) + at % kSealChunkSize;
  }

  // Salvages `root`, then checks the report against what was saved: every
  // message loaded is one saved, as saved; recovered + lost = saved; the
  // lost dates are those of the messages that did not come back.
  Report check_salvage(const std::string& root, const std::string& what) {
    const Report r = salvage(root, key_);
    EXPECT_FALSE(r.null) << what;
    if (r.null) return r;
    // The RAM index must hold exactly the recovered count after salvage.
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), r.recovered) << what;
    fs::remove_all("S");
    // The salvaged RAM index is saved afresh to S and exported, so the messages are compared in
    // the same line form as saved_.
    EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders("S", key_.c_str()), 0);
    const std::set<std::string> back = exported("S/mainindex", key_);
    EXPECT_EQ(back.size(), static_cast<std::size_t>(r.recovered)) << what;
    std::vector<std::string> lost_dates;
    for (const std::string& line : back) EXPECT_EQ(saved_.count(line), 1u) << what << ": " << line;
    for (const std::string& line : saved_)
      if (back.count(line) == 0) lost_dates.push_back(ingestion_date_of(line));
    // lost is only summed with recovered when the report could count it (not -1).
    if (r.lost >= 0) {
      EXPECT_EQ(r.recovered + r.lost, kMessages) << what;
    }
    // The 13-digit dates sort as strings in date order, so front and back are the earliest and
    // latest lost.
    std::sort(lost_dates.begin(), lost_dates.end());
    if (!r.dates.empty()) {
      EXPECT_EQ(r.dates, (std::vector<std::string>{lost_dates.front(), lost_dates.back()})) << what;
    }
    return r;
  }

  // An empty what_starts matches any reason, since every string starts with "".
  bool reported(const Report& r, const std::string& file, const std::string& what_starts = "") {
    return std::any_of(r.damaged.begin(), r.damaged.end(),
                       [&](const auto& d) { return d.first == file && d.second.rfind(what_starts, 0) == 0; });
  }

  // Each test gets a freshly made key.
  std::string key_ = new_key_text();
  std::set<std::string> saved_;
  std::string cf_, segment_, snapshot_, schema_;
  std::uint64_t docs_length_ = 0, index_at_ = 0;
};

// The attacks a normal load refuses, and each kind of damage: the load
// still refuses the tree, salvage recovers what authenticates.
TEST_F(IndexSalvageTest, EachAttackAndDamageIsRefusedByTheLoadAndSalvaged) {
  const std::string t = "T/mainindex/";
  // The bytes each chunk takes on disk, chunk plus tag.
  const std::size_t stride = kSealChunkSize + kTagSize;
  const struct {
    const char* what;
    std::function<void()> attack;
    // -2 in a case below means some were lost and the exact count is only checked through
    // check_salvage.
    long lost;          // -1: cannot be told
    bool dates;         // lostDates given
    std::string file;   // a file the report names
  } cases[] = {
      {"two files of the tree swapped",
       [&] {
         // The two files trade names through T/swap, so each stays authentic but sits under the
         // other's name.
         fs::rename(t + snapshot_, "T/swap");
         fs::rename(t + schema_, t + snapshot_);
         fs::rename("T/swap", t + schema_);
       },
       0, false, snapshot_},
      {"a file from another tree of the same key",
       [&] {
         fs::remove(t + snapshot_);
         // The other tree's snapshot is copied under this tree's snapshot name.
         for (const auto& e : fs::directory_iterator("Other/mainindex"))
           if (e.path().filename().string().rfind("snapshot_", 0) == 0) fs::copy_file(e.path(), t + snapshot_);
       },
       0, false, snapshot_},
      {"a file added", [&] { write_file(t + segment_ + "/extra", "x"); }, 0, false, segment_ + "/extra"},
      {"a file removed", [&] { fs::remove(t + schema_); }, 0, false, schema_},
      {"the segment folder removed", [&] { fs::remove_all(t + segment_); }, kMessages, false, cf_},
      {"the manifest removed", [&] { fs::remove(t + "tree.manifest"); }, 0, false, "tree.manifest"},
      {"the manifest of another tree",
       [&] {
         fs::remove(t + "tree.manifest");
         fs::copy_file("Other/mainindex/tree.manifest", t + "tree.manifest");
       },
       0, false, "tree.manifest"},
      {"the snapshot damaged", [&] { change_file(t + snapshot_, [](std::string& b) { b[b.size() - 20] ^= 1; }); },
       0, false, snapshot_},
      {"segmeta.json damaged",
       [&] { change_file(t + segment_ + "/segmeta.json", [](std::string& b) { b[b.size() - 20] ^= 1; }); }, 0, false,
       segment_ + "/segmeta.json"},
      {"cfmeta.json (the compound file's table of contents) damaged",
       [&] { change_file(t + segment_ + "/cfmeta.json", [](std::string& b) { b[b.size() - 20] ^= 1; }); }, 0, false,
       segment_ + "/cfmeta.json"},
      {"the chunk of cf.dat holding docs.idx damaged",
       [&] { change_file(t + cf_, [&](std::string& b) { b[sealed_at(index_at_ + 5)] ^= 1; }); }, -2, true, cf_},
      {"a byte of the stored messages flipped",
       [&] { change_file(t + cf_, [&](std::string& b) { b[sealed_at(2 * kSealChunkSize + 77)] ^= 0x10; }); }, -2,
       true, cf_},
      {"a 4 KiB page of the stored messages zeroed across two chunks",
       [&] {
         // Starts 2048 bytes before the on-disk start of chunk 3, so the 4096 zeroed bytes cover
         // the end of chunk 2 and the start of chunk 3.
         change_file(t + cf_, [&](std::string& b) { b.replace(kSealHeaderSize + 3 * stride - 2048, 4096, 4096, '\0'); });
       },
       -2, true, cf_},
      {"cf.dat cut inside the stored messages",
       [&] { change_file(t + cf_, [&](std::string& b) { b.resize(sealed_at(3 * kSealChunkSize + 100)); }); }, -2,
       false, cf_},
      {"the manifest removed and cf.dat cut inside the stored messages",
       [&] {
         fs::remove(t + "tree.manifest");
         change_file(t + cf_, [&](std::string& b) { b.resize(sealed_at(3 * kSealChunkSize + 100)); });
       },
       -2, false, cf_},
      {"the manifest, cfmeta.json and the chunk of docs.idx damaged, and a page of stored messages zeroed",
       [&] {
         fs::remove(t + "tree.manifest");
         change_file(t + segment_ + "/cfmeta.json", [](std::string& b) { b[b.size() - 20] ^= 1; });
         change_file(t + cf_, [&](std::string& b) {
           b[sealed_at(index_at_ + 5)] ^= 1;
           // The zeroed page falls in chunk 1, while the docs.idx chunk is damaged separately.
           b.replace(sealed_at(kSealChunkSize + 1000), 4096, 4096, '\0');
         });
       },
       -2, false, cf_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy of P, so no damage carries over.
    fs::remove_all("T");
    fs::copy("P", "T", fs::copy_options::recursive);
    c.attack();
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    // One message in RAM lets the next lines show that a refused load leaves the index untouched.
    ASSERT_EQ(zelSE_index_main_RAM(batch(90000, 90001).c_str()), 0);
    EXPECT_LT(zelSE_deserialize_main_index_from_encrypted_folders("T/mainindex", key_.c_str()), 0);
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);  // left as it was
    const Report r = check_salvage("T/mainindex", c.what);
    if (c.lost != -2) {
      EXPECT_EQ(r.lost, c.lost);
    } else {  // part of the stored messages lost, and exactly counted
      EXPECT_GT(r.lost, 0);
      EXPECT_GT(r.recovered, kMessages / 4);
    }
    EXPECT_EQ(!r.dates.empty(), c.dates);
    EXPECT_TRUE(reported(r, c.file)) << c.file;
  }
}

// Deleted messages stay deleted when the deletions are read, whatever else
// is lost; when the deletion file itself is lost they may come back, and
// the report says so.
TEST_F(IndexSalvageTest, DeletedMessagesStayDeletedUnlessTheirRecordIsLost) {
  // A main index whose segment has a deletion file (the library's own
  // deletes purge them at once).
  {
    // Deletes m0, m600, …, m5400 (10 messages) directly through an Indexer on the main folder, so
    // the commit writes a deletions file.
    engine::Indexer indexer(runtime_vars.schema, runtime_vars.main_folder, 0);
    for (int i = 0; i < kMessages; i += 600) indexer.Delete_By_Term("messageId", "m" + std::to_string(i));
    indexer.Commit();
  }
  // live = 6000 - 10 = 5990.
  const long live = kMessages - kMessages / 600;
  ASSERT_EQ(zelSE_get_main_RAM_message_count(), live);
  fs::remove_all("D");
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("D", key_.c_str()), 0);
  std::string deletions;
  for (const auto& e : fs::recursive_directory_iterator("D/mainindex"))
    if (e.path().filename().string().rfind("deletions_", 0) == 0)
      deletions = fs::relative(e.path(), "D/mainindex").string();
  ASSERT_FALSE(deletions.empty());
  // Counts how many of the 10 deleted ids a search over every 13-digit date finds again.
  auto deleted_back = [&] {
    int back = 0;
    for (int i = 0; i < kMessages; i += 600)
      back += parse_total(zelSE_RAM_index_search(("messageId:m" + std::to_string(i)).c_str(), "0000000000000",
                                                 "9999999999999", 0, 10, 1)) > 0;
    return back;
  };
  for (const bool lose_deletions : {false, true}) {
    SCOPED_TRACE(lose_deletions);
    fs::remove_all("T");
    fs::copy("D", "T", fs::copy_options::recursive);
    // The same flipped byte as in the stored-messages case, so some messages are always lost.
    change_file("T/mainindex/" + cf_, [&](std::string& b) { b[sealed_at(2 * kSealChunkSize + 77)] ^= 0x10; });
    if (lose_deletions) change_file("T/mainindex/" + deletions, [](std::string& b) { b[b.size() - 20] ^= 1; });
    const Report r = salvage("T/mainindex", key_);
    ASSERT_FALSE(r.null);
    EXPECT_GT(r.recovered, kMessages / 2);
    if (!lose_deletions) {
      // Deleted messages count as neither recovered nor lost, so the sum is the live count.
      EXPECT_EQ(r.recovered + r.lost, live);
      EXPECT_EQ(deleted_back(), 0);
      EXPECT_EQ(r.dates.size(), 2u);
    } else {
      // Once the deletions are unreadable, some recovered messages may be deleted ones, so lost
      // cannot be given.
      EXPECT_EQ(r.lost, -1);  // how many of the recovered were deleted cannot be told
      EXPECT_GT(deleted_back(), 0);
      EXPECT_TRUE(reported(r, deletions, "deletions lost"));
    }
  }
}

// A tree of the format before chunks (here converted from a plain folder:
// containers, no manifest) is salvaged container by container.
TEST_F(IndexSalvageTest, ATreeOfTheOldFormatIsSalvaged) {
  // Flag 0 writes P out as a plain folder. Flag 1 turns that folder back into a tree in "old", the
  // format the test's comment names.
  ASSERT_EQ(zelSE_crypto_FS_index("P/mainindex", "plain", key_.c_str(), 0), 0);
  ASSERT_EQ(zelSE_crypto_FS_index("plain", "old", key_.c_str(), 1), 0);
  Report r = check_salvage("old", "old format, whole");
  EXPECT_EQ(r.lost, 0);
  // Only segment metadata is damaged, and every message is still recovered.
  change_file("old/" + segment_ + "/segmeta.json", [](std::string& b) { b[b.size() - 3] ^= 1; });
  r = check_salvage("old", "old format, segmeta.json damaged");
  EXPECT_EQ(r.recovered, kMessages);
  EXPECT_EQ(r.lost, 0);
  // In this format cf.dat is one container, so a single flipped byte loses every message it holds.
  change_file("old/" + cf_, [](std::string& b) { b[b.size() - 3] ^= 1; });
  r = check_salvage("old", "old format, cf.dat damaged");
  EXPECT_EQ(r.recovered, 0);
  EXPECT_EQ(r.lost, kMessages);
}

// Nothing read: NULL, the last error says why, the main index unchanged.
TEST_F(IndexSalvageTest, AWrongKeyOrNoTreeGivesNullAndChangesNothing) {
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  ASSERT_EQ(zelSE_index_main_RAM(batch(90000, 90001).c_str()), 0);
  // A key that does not match the tree must leave an error naming the mismatch.
  EXPECT_EQ(zelSE_salvage_main_index_from_encrypted_folders("P/mainindex", new_key_text().c_str()), nullptr);
  EXPECT_NE(std::string(zelSE_last_error()).find("does not match"), std::string::npos) << zelSE_last_error();
  EXPECT_EQ(zelSE_salvage_main_index_from_encrypted_folders("nowhere", key_.c_str()), nullptr);
  EXPECT_EQ(zelSE_salvage_main_index_from_encrypted_folders(nullptr, key_.c_str()), nullptr);
  EXPECT_EQ(zelSE_salvage_main_index_from_encrypted_folders("P/mainindex", "not a key"), nullptr);
  // None of the four failed calls changed the one-message index.
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);
  // A whole tree is loaded as it stands.
  const Report r = check_salvage("P/mainindex", "whole");
  EXPECT_EQ(r.recovered, kMessages);
  EXPECT_EQ(r.lost, 0);
  EXPECT_TRUE(r.damaged.empty());
}

}  // namespace
}  // namespace zelse::testing
