// zelSE_describe_index and zelSE_export_messages through the public header:
// what they say about an on-disk index and an encrypted tree, an export fed
// back through ingestion giving the same stored messages, and their errors.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

// Every key ingestion reads, a message without a date, and a rendering.
const char* const kMessages = R"([
 {"messageId":"a1","ingestionDate":"1700000001000","text":"quarterly report attached","senderId":"u1",
  "threadId":"t1","sendingApp":"desktop","chatType":"group","isPublic":"true","tags":"finance q3",
  "entities":[{"type":"person","name":"Ann"}],"attachments":[{"name":"Q3.pdf","size":12}],
  "attachmentNames":"Q3.pdf/notes.txt","senderName":"Ann","senderAvatar":"a.png","senderType":"user",
  "renderingBlob":"<div class=\"msg\"><p>quarterly report attached</p></div>"},
 {"messageId":"a2","ingestionDate":"1700000009000","text":"lunch at noon","senderId":"u2","threadId":"t2"},
 {"messageId":"a3","text":"no date here","attachments":null}
])";

// Gives "" when zelSE_describe_index returns null, so a failed describe reaches cJSON_Parse as an
// empty text, which parses to null and trips the assertion that prints zelSE_last_error.
std::string describe(const char* path, const char* key) {
  CText text(zelSE_describe_index(path, key));
  return text.p ? text.str() : "";
}

// The export callback: each line goes onto the vector passed as context, and returning 0 lets the
// export go on to the next message.
int32_t collect(const char* json, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(json);
  return 0;
}

// With `code` given, the return code is handed back for the caller to check, as Errors does for
// failing paths. Without it, any nonzero code fails the test with the thread's last error as the
// message.
std::vector<std::string> export_lines(const char* path, const char* key, int32_t* code = nullptr) {
  std::vector<std::string> lines;
  const int32_t r = zelSE_export_messages(path, key, collect, &lines);
  if (code) *code = r;
  else EXPECT_EQ(r, 0) << (zelSE_last_error() ? zelSE_last_error() : "");
  return lines;
}

// The lines as one JSON array, for ingestion.
std::string as_array(const std::vector<std::string>& lines) {
  std::string json = "[";
  // A comma goes before every line but the first: once anything follows the "[", json.size() is
  // above 1. Lines {x, y} give "[x,y]"; no lines give "[]".
  for (const std::string& line : lines) json += (json.size() > 1 ? "," : "") + line;
  return json + "]";
}

class IndexToolsTest : public LibraryTest {
 protected:
  // The same three messages go both to the on-disk index "idx" and, through the main RAM index, to
  // the encrypted tree under "tree". Clearing RAM afterwards lets DescribesIndexAndTree check that
  // describing puts nothing back into it.
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_realtime("idx", kMessages), 0);
    ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("tree", key_.c_str()), 0);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  }
  // A fresh key for each test; Errors makes a second one to stand for a wrong key.
  std::string key_ = new_key_text();
};

TEST_F(IndexToolsTest, DescribesIndexAndTree) {
  // Each case is path, key (null for the plain index) and the "kind" the description must report.
  for (const auto& [path, key, kind] : {std::tuple{"idx", (const char*)nullptr, "index"},
                                        std::tuple{"tree/mainindex", key_.c_str(), "encrypted tree"}}) {
    const std::string text = describe(path, key);
    cJSON* d = cJSON_Parse(text.c_str());
    ASSERT_NE(d, nullptr) << path << ": " << (zelSE_last_error() ? zelSE_last_error() : "");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(d, "kind")), kind);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(d, "format")), "zelse");
    // A tree's generation: 1 after its first save; none for an on-disk index.
    const cJSON* generation = cJSON_GetObjectItem(d, "generation");
    if (key != nullptr) EXPECT_EQ(cJSON_GetNumberValue(generation), 1);
    else EXPECT_EQ(generation, nullptr);
    // All three messages count, a3 too, but oldest and newest come only from the dated a1 and a2.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(d, "messages")), 3);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(d, "oldest")), "1700000001000");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(d, "newest")), "1700000009000");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(d, "segments")), 1);
    const cJSON* components = cJSON_GetObjectItem(d, "components");
    EXPECT_GT(cJSON_GetNumberValue(cJSON_GetObjectItem(components, "docs.dat")), 0);
    EXPECT_GT(cJSON_GetNumberValue(cJSON_GetObjectItem(components, "metadata")), 0);
    EXPECT_GT(cJSON_GetNumberValue(cJSON_GetObjectItem(d, "disk_bytes")), 0);
    cJSON_Delete(d);
  }
  // Describing loads nothing into the main RAM index.
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0);
  // Deletions show until merged away.
  ASSERT_EQ(zelSE_delete_messages("idx", "messageId:a2", "0000000000000", "9999999999999"), 0);
  // After a2 is deleted, the count the description reports drops from 3 to 2.
  const std::string after = describe("idx", nullptr);
  EXPECT_NE(after.find("\"messages\":2"), std::string::npos) << after;
}

TEST_F(IndexToolsTest, ExportFedBackGivesTheSameMessages) {
  // One line per stored message, so three for the fixture's three.
  const std::vector<std::string> lines = export_lines("idx", nullptr);
  ASSERT_EQ(lines.size(), 3u);
  // The fields the search document lacks are there, the rendering as text.
  for (const char* part : {"\"tags\":\"finance q3\"", "\"attachmentNames\":\"Q3.pdf/notes.txt\"",
                           "\"attachments\":[{\"name\":\"Q3.pdf\",\"size\":12}]",
                           "\"renderingBlob\":\"<div class=\\\"msg\\\"><p>quarterly report attached</p></div>\""}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
  }
  // The first line has no "filetype" field, and no line holds a line break, so each export line is
  // one line of text.
  EXPECT_EQ(lines[0].find("filetype"), std::string::npos);
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);

  // Round trip: the lines, joined into an array and ingested into "copy", must store what "idx"
  // stores, and exporting "copy" must give the same lines in the same order.
  ASSERT_EQ(zelSE_index_realtime("copy", as_array(lines).c_str()), 0);
  EXPECT_EQ(stored("copy"), stored("idx"));
  EXPECT_EQ(export_lines("copy", nullptr), lines);
  // A tree exports the same messages.
  EXPECT_EQ(export_lines("tree/mainindex", key_.c_str()), lines);
}

// The callback returns 7 on its second call. The export stops there, so calls stays 2 although
// three messages are stored, and it returns 1 rather than the callback's 7.
TEST_F(IndexToolsTest, StopsWhenTheCallbackSaysSo) {
  int calls = 0;
  const int32_t r = zelSE_export_messages(
      "idx", nullptr, [](const char*, void* c) -> int32_t { return ++*static_cast<int*>(c) == 2 ? 7 : 0; }, &calls);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(calls, 2);
}

// Each case must fail in both entry points: describe returns null, and export gives no lines and
// the listed code. The error text must contain `names`; the "" of the "empty" case matches any
// text. Neither text may contain either key.
TEST_F(IndexToolsTest, Errors) {
  std::filesystem::create_directory("empty");
  const std::string other = new_key_text();
  const struct {
    const char* path;
    const char* key;
    int32_t code;
    const char* names;
  } cases[] = {
      {"missing", nullptr, -105, "missing"},
      {"empty", nullptr, -668, ""},
      {"tree/mainindex", other.c_str(), -2, "tree/mainindex"},
      {"missing", key_.c_str(), -105, "missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelSE_describe_index(c.path, c.key), nullptr) << c.path;
    const std::string why = zelSE_last_error() ? zelSE_last_error() : "";
    EXPECT_NE(why.find(c.names), std::string::npos) << why;
    int32_t code = 0;
    EXPECT_TRUE(export_lines(c.path, c.key, &code).empty());
    EXPECT_EQ(code, c.code) << c.path;
    const std::string export_why = zelSE_last_error() ? zelSE_last_error() : "";
    for (const std::string& text : {why, export_why}) {
      EXPECT_EQ(text.find(key_), std::string::npos);
      EXPECT_EQ(text.find(other), std::string::npos);
    }
  }
  // A null path fails describe; a null callback or a null path makes export return -1.
  EXPECT_EQ(zelSE_describe_index(nullptr, nullptr), nullptr);
  EXPECT_EQ(zelSE_export_messages("idx", nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(zelSE_export_messages(nullptr, nullptr, collect, nullptr), -1);
}

// A folder Apache Lucy 0.6 wrote (with deletions): described as such and
// exported with its renderings as the fixture's expected texts, and the
// export fed back gives the same messages.
TEST_F(IndexToolsTest, LucyIndex) {
  // Reinitialised with the fixture's rendering dictionary before the Lucy folder is unpacked into
  // the working directory.
  zelSE_destroy();
  ASSERT_EQ(zelSE_init(LUCY_FIXTURES "/rendering.dict"), 0);
  ASSERT_EQ(std::system("tar -xzf '" LUCY_FIXTURES "/stacked-deletions.tar.gz'"), 0);
  cJSON* d = cJSON_Parse(describe("stacked-deletions", nullptr).c_str());
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(d, "format")), "lucy");
  // 218 is the count the fixture's messages give once its deletions are applied.
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(d, "messages")), 218);
  cJSON_Delete(d);

  std::map<std::string, std::string> renderings;  // messageId -> expected rendering text
  // The expected rendering texts are read line by line from the gzip'd JSON lines; a message
  // without "renderingBlob_text" expects "".
  FILE* pipe = popen("gzip -dc '" LUCY_FIXTURES "/stacked-deletions.expected.jsonl.gz'", "r");
  ASSERT_NE(pipe, nullptr);
  char line[1 << 16];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    cJSON* m = cJSON_Parse(line);
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItem(m, "renderingBlob_text"));
    renderings[cJSON_GetStringValue(cJSON_GetObjectItem(m, "messageId"))] = text ? text : "";
    cJSON_Delete(m);
  }
  pclose(pipe);

  const std::vector<std::string> lines = export_lines("stacked-deletions", nullptr);
  // The counts must match and every exported messageId must be one the fixture expects, so no
  // message is lost or invented.
  ASSERT_EQ(lines.size(), renderings.size());
  for (const std::string& text : lines) {
    cJSON* m = cJSON_Parse(text.c_str());
    const char* id = cJSON_GetStringValue(cJSON_GetObjectItem(m, "messageId"));
    const char* rendering = cJSON_GetStringValue(cJSON_GetObjectItem(m, "renderingBlob"));
    ASSERT_TRUE(id != nullptr && renderings.count(id)) << text;
    EXPECT_EQ(rendering ? rendering : "", renderings[id]) << id;
    cJSON_Delete(m);
  }
  ASSERT_EQ(zelSE_index_realtime("copy", as_array(lines).c_str()), 0);
  EXPECT_EQ(export_lines("copy", nullptr), lines);
}

}  // namespace
}  // namespace zelse::testing
