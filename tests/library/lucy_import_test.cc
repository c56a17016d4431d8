// Index folders written by Apache Lucy 0.6 (fixtures made by Lucy itself,
// each with every live message's stored fields as Lucy returns them): the
// encrypted tree load, vaultcheck, reading and writing entry points on an
// on-disk folder, and damaged or unsupported folders.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/index/lucy_index.h"
#include "engine/store/fs_folder.h"
#include "engine/util/error.h"
#include "engine/util/json.h"
#include "engine/index/indexer.h"
#include "library/runtime.h"
#include "tests/engine/support/fixtures.h"
#include "tests/support/keys.h"
#include "tests/support/temp_dir.h"
#include "zelse.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = LUCY_FIXTURES;

// The output of a shell command (run with sh -c), and its exit status.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int s = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// Unpacks the fixture's folder `name/` into the working directory.
void extract(const std::string& name) {
  int status = -1;
  run("tar -xzf '" + kFixtures + "/" + name + ".tar.gz'", &status);
  ASSERT_EQ(status, 0) << name;
}

// The fixture's expected messages: messageId -> every stored field.
struct Expected {
  std::map<std::string, std::map<std::string, std::string>> messages;
};
Expected expected(const std::string& name) {
  Expected e;
  const std::string text = run("gzip -dc '" + kFixtures + "/" + name + ".expected.jsonl.gz'");
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    engine::JsonPtr line(cJSON_ParseWithLength(text.data() + from, nl - from));
    if (!line) ADD_FAILURE() << "unparsable expected line";
    if (!line) continue;
    std::map<std::string, std::string> fields;
    for (const cJSON* m = line->child; m != nullptr; m = m->next) {
      const std::string key = m->string;
      if (key == "_doc" || key == "renderingBlob_text") continue;
      if (key == "renderingBlob") {
        unsigned char* bytes = nullptr;
        const int32_t n = zelSE_base64_decode(m->valuestring, &bytes);
        fields[key] = n > 0 ? std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n)) : "";
        std::free(bytes);
      } else {
        fields[key] = m->valuestring;
      }
    }
    e.messages[fields["messageId"]] = std::move(fields);
  }
  return e;
}

// Every live stored document of the index in `folder`, by messageId.
std::map<std::string, std::map<std::string, std::string>> stored(const engine::FolderPtr& folder) {
  std::map<std::string, std::map<std::string, std::string>> out;
  auto reader = engine::IndexReader::Open(folder);
  for (std::uint32_t d = 0; d < reader->Doc_Max(); ++d) {
    if (reader->Is_Deleted(d)) continue;
    std::map<std::string, std::string> fields;
    const engine::Doc doc = reader->Fetch_Doc(d);
    for (const auto& [name, value] : doc.Fields()) fields[name] = value.bytes;
    out[fields["messageId"]] = std::move(fields);
  }
  return out;
}

void expect_same_messages(const engine::FolderPtr& folder, const Expected& want, const std::string& what) {
  const auto got = stored(folder);
  EXPECT_EQ(got.size(), want.messages.size()) << what;
  for (const auto& [id, fields] : want.messages) {
    auto it = got.find(id);
    if (it == got.end()) {
      ADD_FAILURE() << what << ": " << id << " missing";
      continue;
    }
    EXPECT_EQ(it->second, fields) << what << ": " << id;
  }
}

// Every file under `root` with its bytes, to see that a folder is unchanged.
std::map<std::string, std::string> tree_bytes(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

// The messageIds of a search's result document (freed here), in order.
std::vector<std::string> ids_of(char* result) {
  std::vector<std::string> ids;
  engine::JsonPtr root(cJSON_Parse(result));
  zelSE_free_results(result);
  const cJSON* messages = root ? cJSON_GetObjectItem(root.get(), "messages") : nullptr;
  for (const cJSON* m = messages ? messages->child : nullptr; m != nullptr; m = m->next)
    ids.push_back(cJSON_GetObjectItem(m, "messageId")->valuestring);
  return ids;
}

std::vector<std::string> disk_search(const std::string& path, const char* query) {
  return ids_of(zelSE_search(path.c_str(), path.c_str(), query, "0000000000000", "9999999999999", 0, 1000, 1));
}
std::vector<std::string> ram_search(const char* query) {
  return ids_of(zelSE_RAM_index_search(query, "0000000000000", "9999999999999", 0, 1000, 1));
}

struct Fixture {
  const char* name;
  std::size_t live;
};
constexpr Fixture kFixtureTable[] = {{"multi", 103}, {"optimised", 103}, {"stacked-deletions", 218}};

class LucyImportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zelSE_init((kFixtures + "/rendering.dict").c_str()), 0); }
  void TearDown() override { zelSE_destroy(); }

  ScopedTempDir dir_;
  std::string key_ = new_key_text();
};

TEST_F(LucyImportTest, EncryptedTreeLoadsEveryLiveMessage) {
  for (const Fixture& f : kFixtureTable) {
    extract(f.name);
    const Expected want = expected(f.name);
    ASSERT_EQ(want.messages.size(), f.live);
    const std::string tree = std::string("enc-") + f.name;
    ASSERT_EQ(zelSE_crypto_FS_index(f.name, tree.c_str(), key_.c_str(), 1), 0);
    const auto before = tree_bytes(tree);
    ASSERT_EQ(zelSE_validate_encrypted_index_healthy(tree.c_str(), key_.c_str()), 0) << f.name;
    ASSERT_EQ(zelSE_deserialize_main_index_from_encrypted_folders(tree.c_str(), key_.c_str()), 0) << f.name;
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), static_cast<int32_t>(f.live));
    expect_same_messages(runtime_vars.main_folder, want, f.name);
    EXPECT_EQ(tree_bytes(tree), before) << "loading changed the tree";

    // Searchable as if indexed here: the same answers after a save in this
    // engine's format and a load of it.
    const char* queries[] = {"*:*", "hello", "design", "\xe6\x97\xa5\xe6\x9c\xac", "meet*", "senderId:u-yam"};
    std::vector<std::vector<std::string>> answers;
    for (const char* q : queries) answers.push_back(ram_search(q));
    EXPECT_EQ(answers[0].size(), f.live);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("saved", key_.c_str()), 0);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    ASSERT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("saved/mainindex", key_.c_str()), 0);
    for (std::size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(ram_search(queries[i]), answers[i]) << queries[i];
    ASSERT_EQ(zelSE_crypto_FS_index("saved/mainindex", "plain-saved", key_.c_str(), 0), 0);
    EXPECT_FALSE(engine::LucyIndex::Find(std::make_shared<engine::FSFolder>("plain-saved"))) << "saved as Lucy's";
    fs::remove_all("plain-saved");
    fs::remove_all("saved");
    expect_same_messages(runtime_vars.main_folder, want, std::string(f.name) + " after a round trip");
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  }
}

TEST_F(LucyImportTest, VaultcheckReportsTheLiveCount) {
  write_file("key.txt", key_);
  for (const Fixture& f : kFixtureTable) {
    extract(f.name);
    const std::string tree = std::string("enc-") + f.name;
    ASSERT_EQ(zelSE_crypto_FS_index(f.name, tree.c_str(), key_.c_str(), 1), 0);
    int status = -1;
    const std::string out = run(std::string("'") + VAULTCHECK_PATH + "' '" + tree + "' - '" + kFixtures +
                                    "/rendering.dict' < key.txt",
                                &status);
    EXPECT_EQ(out, "{\"status\":\"OK\", \"total\":" + std::to_string(f.live) + "}") << f.name;
    EXPECT_EQ(status, 0) << f.name;
  }
}

TEST_F(LucyImportTest, ReadingEntryPointsLeaveTheFolderAsItIs) {
  for (const Fixture& f : kFixtureTable) {
    extract(f.name);
    const auto before = tree_bytes(f.name);
    EXPECT_EQ(disk_search(f.name, "*:*").size(), f.live * 2) << f.name;  // the folder twice
    // A request over the folder, and the newest date.
    const std::string request =
        std::string("{\"text\":\"*:*\",\"syntax\":\"query\",\"indexes\":[\"") + f.name + "\"],\"limit\":1}";
    char* answer = zelSE_search_request(request.c_str());
    ASSERT_NE(answer, nullptr);
    EXPECT_NE(std::string(answer).find("\"total\":" + std::to_string(f.live)), std::string::npos) << answer;
    zelSE_free_results(answer);
    char* latest = zelSE_get_last_message_timestamp(f.name);
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(std::string(latest).size(), 13u);
    EXPECT_NE(std::string(latest), "0000000000000");
    std::free(latest);
    // Into the main RAM index.
    ASSERT_EQ(zelSE_main_FS_index_to_RAM_index(f.name), 0);
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), static_cast<int32_t>(f.live));
    expect_same_messages(runtime_vars.main_folder, expected(f.name), f.name);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    EXPECT_EQ(zelSE_ensure_index_exists(f.name), 0);
    EXPECT_EQ(tree_bytes(f.name), before) << f.name;
  }
}

// Every entry point that writes to an on-disk folder converts a Lucy folder
// first: afterwards it is this engine's index, holds no file of Lucy's, and
// has the Lucy index's messages with the call's change.
TEST_F(LucyImportTest, WritingEntryPointsConvertTheFolder) {
  const char* batch = "[{\"messageId\":\"new-1\",\"ingestionDate\":\"1800000000000\",\"text\":\"zebra\"}]";
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int change;  // messages added (or removed) by the call
  } cases[] = {
      {"index_realtime", [&] { return zelSE_index_realtime("multi", batch); }, 1},
      {"get_indexer + commit",
       [] {
         zelSE_Indexer* indexer = zelSE_get_indexer("multi");
         return indexer ? zelSE_commit_index(indexer, 1) : -1;
       },
       0},
      {"delete_messages",
       [] { return zelSE_delete_messages("multi", "messageId:msg-002", "0000000000000", "9999999999999"); },
       -1},
      {"main_RAM_index_to_FS_index",
       [&] {
         zelSE_index_main_RAM(batch);
         const int32_t r = zelSE_main_RAM_index_to_FS_index("multi");
         zelSE_clear_main_RAM_index();
         return r;
       },
       1},
      {"merge_temp_index", [] { return zelSE_merge_temp_index("multi", "temp"); }, 103},
      {"merge_partial_index", [] { return zelSE_merge_partial_index("multi", "partials"); }, 103},
      {"create_partial_index", [&] { return zelSE_create_partial_index(".", "multi", batch); }, 1},
  };
  const Expected want = expected("multi");
  for (const auto& c : cases) {
    fs::remove_all("multi");
    fs::remove_all("temp");
    fs::remove_all("partials");
    extract("multi");
    fs::rename("multi", "temp");
    extract("multi");
    fs::create_directory("partials");
    fs::copy("temp", "partials/p1", fs::copy_options::recursive);
    const auto sources = tree_bytes("temp");
    ASSERT_EQ(c.call(), 0) << c.what;
    auto folder = std::make_shared<engine::FSFolder>("multi");
    EXPECT_FALSE(engine::LucyIndex::Find(folder)) << c.what;
    // Nothing of Lucy's is left: one snapshot, and only the segments it lists.
    auto reader = engine::IndexReader::Open(folder);
    std::set<std::string> listed{"locks", reader->Get_Snapshot().schema_file,
                                 "snapshot_" + std::to_string(reader->Get_Snapshot().generation) + ".json"};
    for (const auto& s : reader->Get_Snapshot().segments) listed.insert(s.name);
    for (const auto& e : fs::directory_iterator("multi"))
      EXPECT_TRUE(listed.count(e.path().filename().string())) << c.what << ": " << e.path() << " left";
    EXPECT_EQ(static_cast<int>(reader->Doc_Count()), static_cast<int>(want.messages.size()) + c.change) << c.what;
    const auto got = stored(folder);
    for (const auto& [id, fields] : want.messages) {
      if (id == "msg-002" && c.change < 0) continue;
      EXPECT_EQ(got.at(id), fields) << c.what << ": " << id;
    }
    EXPECT_EQ(tree_bytes("temp"), sources) << c.what << " changed a folder it only reads";
  }
}

// A Lucy folder converted in place keeps the Lucy index readable until the
// converted one's snapshot is in place: a failed conversion leaves it whole.
TEST_F(LucyImportTest, AFailedConversionLeavesTheLucyIndex) {
  extract("multi");
  // A schema this library cannot hold: the conversion is refused at once.
  std::string schema = read_file("multi/schema_4.json");
  const std::string from = "\"fields\": {";
  schema.replace(schema.find(from), from.size(), from + "\"extra\": {\"type\": \"string\"}, ");
  write_file("multi/schema_4.json", schema);
  const auto before = tree_bytes("multi");
  EXPECT_EQ(zelSE_index_realtime("multi", "[{\"messageId\":\"x\"}]"), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(tree_bytes("multi"), before);
  const char* error = zelSE_last_error();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("extra"), std::string::npos) << error;
}

// A large import is written as several segments; together they hold the
// same messages.
TEST_F(LucyImportTest, ImportsInSegmentsOfBoundedSize) {
  extract("multi");
  auto lucy = engine::LucyIndex::Find(std::make_shared<engine::FSFolder>("multi"));
  ASSERT_TRUE(lucy);
  EXPECT_EQ(lucy->Live_Count(), 103u);
  auto folder = std::make_shared<engine::RAMFolder>("converted");
  {
    engine::Indexer indexer(runtime_vars.schema, folder, engine::Indexer::kCreate);
    indexer.Add_Lucy_Index(*lucy, 10);
    indexer.Commit();
  }
  // Ten segments of ten, folded into one by the merge policy (they make a
  // whole tier), beside the last of three.
  EXPECT_EQ(engine::IndexReader::Open(folder)->Segments().size(), 2u);
  expect_same_messages(folder, expected("multi"), "in segments of 10");
}

// A power cut at any step of converting a Lucy folder in place (with a
// message added in the same commit): what the disk keeps is the Lucy index
// whole or the converted one whole, and takes the next write.
TEST_F(LucyImportTest, PowerLossDuringConversionLeavesOneWholeIndex) {
  using engine::testing::FaultyFolder;
  extract("multi");
  auto base = engine::testing::ram_copy(*std::make_shared<engine::FSFolder>("multi"), "base");
  auto add_one = [](engine::Indexer& ix, const std::string& id) {
    engine::Doc doc;
    doc.Store("messageId", id);
    doc.Store("text", "after the upgrade");
    ix.Add_Doc(doc);
  };
  bool converted_seen = false;
  for (int step = 1;; ++step) {
    ASSERT_LT(step, 500);
    auto work = engine::testing::ram_copy(*base, "work");
    auto counter = std::make_shared<FaultyFolder::Counter>();
    counter->Track(*work);
    counter->fail_at = step;
    bool completed = false;
    try {
      engine::Indexer ix(runtime_vars.schema, std::make_shared<FaultyFolder>(work, counter), engine::Indexer::kCreate);
      add_one(ix, "new");
      ix.Commit();
      completed = !counter->powered_off;
    } catch (const engine::IOError&) {
    }
    auto image = std::make_shared<engine::RAMFolder>("image");
    counter->Restore_Durable(*image);
    std::uint32_t count = 0;
    if (auto lucy = engine::LucyIndex::Find(image)) {
      EXPECT_FALSE(converted_seen) << "step " << step << ": the Lucy index came back";
      lucy->For_Each_Live_Doc([&](engine::Doc&) { ++count; });
      EXPECT_EQ(count, 103u) << "step " << step;
    } else {
      converted_seen = true;
      count = engine::IndexReader::Open(image)->Doc_Count();
      EXPECT_EQ(count, 104u) << "step " << step;
    }
    {
      engine::Indexer ix(runtime_vars.schema, image, engine::Indexer::kCreate);
      add_one(ix, "later");
      ix.Commit();
    }
    EXPECT_EQ(engine::IndexReader::Open(image)->Doc_Count(), count + 1) << "step " << step;
    if (completed) {
      EXPECT_TRUE(converted_seen);
      break;
    }
  }
}

// Damage to the files of a Lucy folder, and formats this reader does not
// know: the tree load, vaultcheck's check and the on-disk reads answer
// CORRUPTED_INDEX, never a crash.
TEST_F(LucyImportTest, DamagedOrUnsupportedFoldersAreRefused) {
  // Patches cf.dat of `seg` at the offset of its virtual file `file` plus `at`.
  auto patch = [](const std::string& seg, const std::string& file, std::size_t at, const std::string& bytes) {
    engine::JsonPtr meta(cJSON_Parse(read_file("multi/" + seg + "/cfmeta.json").c_str()));
    const cJSON* entry = cJSON_GetObjectItem(cJSON_GetObjectItem(meta.get(), "files"), file.c_str());
    const std::size_t offset = std::stoul(cJSON_GetObjectItem(entry, "offset")->valuestring) + at;
    std::string data = read_file("multi/" + seg + "/cf.dat");
    data.replace(offset, bytes.size(), bytes);
    write_file("multi/" + seg + "/cf.dat", data);
  };
  auto edit = [](const std::string& path, const std::string& from, const std::string& to) {
    std::string text = read_file(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << ": " << from;
    text.replace(at, from.size(), to);
    write_file(path, text);
  };
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a document count past documents.ix", [&] { edit("multi/seg_2/segmeta.json", "\"count\": \"35\"", "\"count\": \"36\""); }},
      {"a record offset past documents.dat",
       [&] { patch("seg_1", "documents.ix", 8 * 5, std::string("\x00\x00\x00\x00\x7f\x00\x00\x00", 8)); }},
      {"offsets out of order",
       [&] { patch("seg_3", "documents.ix", 8 * 3, std::string("\x00\x00\x00\x00\x00\x00\x7f\xff", 8)); }},
      {"a field length past its record", [&] { patch("seg_1", "documents.dat", 1, "\x7f"); }},
      // Document 8 (deleted, never read) starts one byte later (3342 to 3343):
      // document 7's record then ends with a byte after its last field.
      {"bytes after a record's last field",
       [&] { patch("seg_1", "documents.ix", 8 * 8, std::string("\x00\x00\x00\x00\x00\x00\x0d\x0f", 8)); }},
      {"a compound file length past cf.dat",
       [&] { edit("multi/seg_3/cfmeta.json", "\"length\": \"288\"", "\"length\": \"999999\""); }},
      {"deletions that do not add up",
       [&] { edit("multi/seg_4/segmeta.json", "\"count\": \"1\",\n        \"filename\": \"seg_4/deletions-seg_1.bv\"",
                  "\"count\": \"2\",\n        \"filename\": \"seg_4/deletions-seg_1.bv\""); }},
      {"a missing segment metadata file", [] { fs::remove("multi/seg_2/segmeta.json"); }},
      {"a missing compound file", [] { fs::remove("multi/seg_3/cf.dat"); }},
      {"a missing segment", [] { fs::remove_all("multi/seg_1"); }},
      {"a missing schema", [] { fs::remove("multi/schema_4.json"); }},
      {"a truncated snapshot", [] { write_file("multi/snapshot_4.json", "{\"entries\": [\"sch"); }},
      {"a future snapshot format", [&] { edit("multi/snapshot_4.json", "\"format\": \"2\"", "\"format\": \"3\""); }},
      {"a future stored-document format",
       [&] { edit("multi/seg_1/segmeta.json", "\"documents\": {\n    \"format\": \"2\"", "\"documents\": {\n    \"format\": \"3\""); }},
      {"a numeric field", [&] { edit("multi/schema_4.json", "\"fields\": {", "\"fields\": {\"n\": {\"_class\": \"Lucy::Plan::Int32Type\"}, "); }},
      {"a field outside the schema", [&] { edit("multi/schema_4.json", "\"fields\": {", "\"fields\": {\"extra\": {\"type\": \"string\"}, "); }},
  };
  int case_number = 0;
  for (const auto& c : cases) {
    fs::remove_all("multi");
    extract("multi");
    c.damage();
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(zelSE_main_FS_index_to_RAM_index("multi"), ZEL_SE_ERR_INDEX_FAILED) << c.what;
    EXPECT_EQ(disk_search("multi", "*:*").size(), 0u) << c.what;
    const std::string tree = "enc" + std::to_string(case_number++);
    ASSERT_EQ(zelSE_crypto_FS_index("multi", tree.c_str(), key_.c_str(), 1), 0) << c.what;
    EXPECT_EQ(zelSE_validate_encrypted_index_healthy(tree.c_str(), key_.c_str()), ZEL_SE_ERR_INDEX_FAILED) << c.what;
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0) << c.what;
  }
  // Without its snapshot the folder holds no index at all.
  fs::remove_all("multi");
  extract("multi");
  fs::remove("multi/snapshot_4.json");
  EXPECT_EQ(disk_search("multi", "*:*").size(), 0u);
  EXPECT_EQ(zelSE_main_FS_index_to_RAM_index("multi"), ZEL_SE_ERR_INDEX_FAILED);
}

}  // namespace
}  // namespace zelse::testing
