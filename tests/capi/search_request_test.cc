// zelSE_search_request through the public header, over a small fixture of
// messages in English, French, Russian and Japanese spread over the main and
// the realtime index: one table of requests and the ids they find, then the
// highlights, the answer's shape and the errors.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

using Ids = std::vector<std::string>;

// The fixture. Dates are one second apart, m1 oldest.
const char* const kMainMessages = R"([
 {"messageId":"m1","ingestionDate":"1700000001000","text":"Meeting about the roadmap tomorrow",
  "senderId":"u1","threadId":"t1","chatType":"group","sendingApp":"desktop","senderType":"user",
  "isPublic":"true","tags":"project-x planning"},
 {"messageId":"m2","ingestionDate":"1700000002000","text":"Meetings moved: café at 10",
  "senderId":"u2","threadId":"t1","chatType":"direct","sendingApp":"mobile","senderType":"user",
  "isPublic":"false","attachmentNames":"Q3_report-final.PDF","attachments":[{"name":"Q3_report-final.PDF"}]},
 {"messageId":"m3","ingestionDate":"1700000003000","text":"Встреча завтра в офисе, встречаемся",
  "senderId":"u1","threadId":"t2","chatType":"group","sendingApp":"desktop","senderType":"bot"},
 {"messageId":"m4","ingestionDate":"1700000004000","text":"コーヒーを飲みましょう 東京タワーで",
  "senderId":"u3","threadId":"t3","chatType":"direct","sendingApp":"desktop"},
 {"messageId":"m5","ingestionDate":"1700000005000","text":"Crème brûlée 😀 recipe for the meet",
  "senderId":"u2","threadId":"t2","chatType":"group","sendingApp":"mobile"}
])";
const char* const kRealtimeMessages = R"([
 {"messageId":"m6","ingestionDate":"1700000006000","text":"meet me at the roadmap review",
  "senderId":"u3","threadId":"t1","chatType":"group","sendingApp":"desktop","tags":"review"}
])";

struct Answer {
  int total = -1, returned = -1, more = -1;
  Ids ids;
  int error = 0;
  std::string message;
  std::string text;
};

Answer parse_answer(const std::string& text) {
  Answer a;
  a.text = text;
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return a;
  if (cJSON* error = cJSON_GetObjectItemCaseSensitive(root, "error")) {
    a.error = cJSON_GetObjectItemCaseSensitive(error, "code")->valueint;
    a.message = cJSON_GetObjectItemCaseSensitive(error, "message")->valuestring;
  } else {
    a.total = cJSON_GetObjectItemCaseSensitive(root, "total")->valueint;
    a.returned = cJSON_GetObjectItemCaseSensitive(root, "returned")->valueint;
    a.more = cJSON_GetObjectItemCaseSensitive(root, "more")->valueint;
    for (cJSON* m = cJSON_GetObjectItemCaseSensitive(root, "messages")->child; m; m = m->next)
      a.ids.push_back(cJSON_GetObjectItemCaseSensitive(m, "messageId")->valuestring);
  }
  cJSON_Delete(root);
  return a;
}

class SearchRequestTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(kMainMessages), 0);
    ASSERT_EQ(zelSE_index_realtime_RAM(kRealtimeMessages), 0);
  }

  std::string raw(const std::string& request) {
    CText r(zelSE_search_request(request.c_str()));
    return r.str();
  }
  Answer ask(const std::string& request) { return parse_answer(raw(request)); }
};

// Each request with the ids it finds, in answer order ("oldest" unless the
// case is about the order).
TEST_F(SearchRequestTest, RequestsAndWhatTheyFind) {
  const struct {
    const char* request;
    Ids ids;
  } kCases[] = {
      // words: AND of words, each in any searched field, analysed as the field does
      {R"({"sort":"oldest"})", {"m1", "m2", "m3", "m4", "m5", "m6"}},
      {R"({"text":"", "sort":"oldest"})", {"m1", "m2", "m3", "m4", "m5", "m6"}},
      {R"({"text":"roadmap ", "sort":"oldest"})", {"m1", "m6"}},
      {R"({"text":"ROADMAP review ", "sort":"oldest"})", {"m6"}},
      {R"({"text":"meetings ", "sort":"oldest"})", {"m1", "m2", "m5", "m6"}},  // stemmed: all are meet
      {R"({"text":"cafe ", "sort":"oldest"})", {"m2"}},            // accents folded
      {R"({"text":"creme brulee ", "sort":"oldest"})", {"m5"}},
      {R"({"text":"встреча ", "sort":"oldest"})", {"m3"}},
      {R"({"text":"コーヒー ", "sort":"oldest"})", {"m4"}},
      {R"({"text":"東京 ", "sort":"oldest"})", {"m4"}},  // two ideographs: side by side
      {R"({"text":"京東 ", "sort":"oldest"})", {}},
      {R"({"text":"desktop ", "sort":"oldest"})", {}},  // metadata is not searched by default
      {R"({"text":"group ", "sort":"oldest"})", {}},
      {R"({"text":"desktop ", "fields":["sendingApp"], "sort":"oldest"})", {"m1", "m3", "m4", "m6"}},
      {R"({"text":"pdf ", "sort":"oldest"})", {"m2"}},     // filetype and filename
      {R"({"text":"q3_report ", "sort":"oldest"})", {"m2"}},
      {R"({"text":"project-x ", "sort":"oldest"})", {"m1"}},  // tags split at spaces only
      {R"({"text":"review ", "fields":["tags"], "sort":"oldest"})", {"m6"}},
      {R"({"text":"roadmap & ! ", "sort":"oldest"})", {"m1", "m6"}},  // words without letters are ignored
      {R"({"text":"meet & 😀 ", "sort":"oldest"})", {"m5"}},            // an emoji is a word
      {R"({"text":"roadmap nothinghere ", "sort":"oldest"})", {}},
      {R"({"text":"roadmap roadmap Roadmap ", "sort":"oldest"})", {"m1", "m6"}},
      // prefixes: the last word, unless the text ends with a space; any script
      {R"({"text":"mee", "sort":"oldest"})", {"m1", "m2", "m5", "m6"}},
      {R"({"text":"roadm", "sort":"oldest"})", {"m1", "m6"}},
      {R"({"text":"roadm ", "sort":"oldest"})", {}},
      {R"({"text":"roadm", "prefix":"none", "sort":"oldest"})", {}},
      {R"({"text":"roadm revi", "sort":"oldest"})", {}},  // only the last word
      {R"({"text":"roadm revi", "prefix":"all", "sort":"oldest"})", {"m6"}},
      {R"({"text":"meeting roadm", "sort":"oldest"})", {"m1", "m6"}},
      {R"({"text":"встре", "sort":"oldest"})", {"m3"}},
      {R"({"text":"コーヒ", "sort":"oldest"})", {"m4"}},
      {R"({"text":"東京タ", "sort":"oldest"})", {"m4"}},  // 東 and 京 side by side, then タ...
      {R"({"text":"京タ", "sort":"oldest"})", {"m4"}},
      {R"({"text":"東タ", "sort":"oldest"})", {}},
      {R"({"text":"q3_rep", "sort":"oldest"})", {"m2"}},  // file names
      {R"({"text":"proj", "sort":"oldest"})", {"m1"}},    // tags
      {R"({"text":"u", "fields":["senderId"], "senderId":["u2","u3"], "sort":"oldest"})", {"m2", "m4", "m5", "m6"}},
      {R"({"text":"\"the roadmap\" tomo", "sort":"oldest"})", {"m1"}},
      {R"({"text":"\"roadm", "sort":"oldest"})", {"m1", "m6"}},  // an open quote is dropped
      {R"({"text":"\"the roadm\"", "sort":"oldest"})", {}},     // no prefix inside a phrase
      // phrases
      {R"({"text":"\"the roadmap\"", "sort":"oldest"})", {"m1", "m6"}},
      {R"({"text":"\"roadmap the\"", "sort":"oldest"})", {}},
      {R"({"text":"\"roadmap review\" meet", "prefix":"none", "sort":"oldest"})", {"m6"}},
      {R"({"text":"\"roadmap tomorrow", "prefix":"none", "sort":"oldest"})", {"m1"}},  // open quote dropped
      // query syntax, as zelSE_RAM_index_search reads it
      {R"({"text":"roadmap OR café", "syntax":"query", "sort":"oldest"})", {"m1", "m2", "m6"}},
      {R"({"text":"senderId:u1", "syntax":"query", "sort":"oldest"})", {"m1", "m3"}},
      {R"({"text":"*:*", "syntax":"query", "limit":0})", {}},
      // filters: any value of one, every filter
      {R"({"senderId":"u1", "sort":"oldest"})", {"m1", "m3"}},
      {R"({"senderId":["u1","u3"], "sort":"oldest"})", {"m1", "m3", "m4", "m6"}},
      {R"({"senderId":[], "sort":"oldest"})", {}},
      {R"({"threadId":"t1", "chatType":"group", "sort":"oldest"})", {"m1", "m6"}},
      {R"({"sendingApp":"mobile", "sort":"oldest"})", {"m2", "m5"}},
      {R"({"senderType":"bot", "sort":"oldest"})", {"m3"}},
      {R"({"hasfiles":"true", "sort":"oldest"})", {"m2"}},
      {R"({"isPublic":["true"], "sort":"oldest"})", {"m1"}},
      {R"({"text":"roadmap ", "threadId":"t1", "senderId":"u3", "sort":"oldest"})", {"m6"}},
      // dates: after included, before excluded, in each form
      {R"({"after":1700000002000, "before":1700000004000, "sort":"oldest"})", {"m2", "m3"}},
      {R"({"after":"1700000002000", "before":"1700000004000", "sort":"oldest"})", {"m2", "m3"}},
      {R"({"after":"2023-11-14T22:13:22Z", "before":"2023-11-14T22:13:24.000Z", "sort":"oldest"})",
       {"m2", "m3"}},
      {R"({"after":"2023-11-15T00:13:22+02:00", "before":"2023-11-14T17:13:24-0500", "sort":"oldest"})",
       {"m2", "m3"}},
      {R"({"after":"2023-11-14T22:13:25.999Z", "sort":"oldest"})", {"m6"}},  // fraction cut to milliseconds
      {R"({"before":0})", {}},
      // sorts
      {R"({"sort":"newest"})", {"m6", "m5", "m4", "m3", "m2", "m1"}},
      {R"({"text":"roadmap ", "sort":"relevance"})", {"m1", "m6"}},  // the shorter text first
      // indexes
      {R"({"indexes":"ram", "text":"review", "prefix":"none", "sort":"oldest"})", {"m6"}},
  };
  for (const auto& c : kCases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.error, 0) << c.request << " -> " << a.text;
    EXPECT_EQ(a.ids, c.ids) << c.request << " -> " << a.text;
  }
}

// Highlights of the first message found: field -> pairs, as the answer
// prints them ("text":[[0,8],[16,21]] ...), compact.
std::string first_highlights(const std::string& answer) {
  cJSON* root = cJSON_Parse(answer.c_str());
  cJSON* m = root ? cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "messages"), 0) : nullptr;
  cJSON* h = m ? cJSON_GetObjectItemCaseSensitive(m, "highlights") : nullptr;
  char* printed = h ? cJSON_PrintUnformatted(h) : nullptr;
  std::string out = printed ? printed : "(none)";
  std::free(printed);
  cJSON_Delete(root);
  return out;
}

// Offsets in bytes and in UTF-16 code units over accents, emoji, Cyrillic
// and Japanese; stemmed and phrase matches; exact-value and file-name fields.
TEST_F(SearchRequestTest, Highlights) {
  const struct {
    const char* request;
    const char* highlights;
  } kCases[] = {
      {R"({"text":"cafe meeting", "prefix":"none", "highlight":true})", R"({"text":[[0,8],[16,21]]})"},
      {R"({"text":"cafe meeting", "prefix":"none", "highlight":{"offsets":"utf16"}})", R"({"text":[[0,8],[16,20]]})"},
      {R"({"text":"recipe meet", "prefix":"none", "highlight":true})", R"({"text":[[21,27],[36,40]]})"},
      {R"({"text":"recipe meet", "prefix":"none", "highlight":{"offsets":"utf16"}})", R"({"text":[[16,22],[31,35]]})"},
      {R"({"text":"creme brulee", "prefix":"none", "highlight":{"offsets":"utf8"}})", R"({"text":[[0,6],[7,15]]})"},
      {R"({"text":"встреча", "prefix":"none", "highlight":true})", R"({"text":[[0,14]]})"},
      {R"({"text":"東京 ", "highlight":true})", R"({"text":[[34,37],[37,40]]})"},
      {R"({"text":"東京 ", "highlight":{"offsets":"utf16"}})", R"({"text":[[12,13],[13,14]]})"},
      // a phrase marks its words only where they stand together
      {R"({"text":"\"the meet\"", "highlight":true})", R"({"text":[[32,35],[36,40]]})"},
      {R"({"text":"roadmap ", "highlight":true, "sort":"oldest"})", R"({"text":[[18,25]]})"},
      {R"({"text":"desktop ", "fields":["sendingApp"], "highlight":{"fields":["sendingApp","text"]}, "sort":"oldest"})",
       R"({"sendingApp":[[0,7]],"text":[]})"},
      {R"({"text":"PDF ", "highlight":{"fields":["filename","text"]}})", R"({"filename":[[16,19]],"text":[]})"},
      {R"({"text":"roadmap AND -review", "syntax":"query", "highlight":true})", R"({"text":[[18,25]]})"},
      {R"({"text":"roadmap ", "highlight":false})", "(none)"},
      // prefix matches are marked whole
      {R"({"text":"roadm", "highlight":true, "sort":"oldest"})", R"({"text":[[18,25]]})"},
      {R"({"text":"mee", "highlight":true, "sort":"oldest"})", R"({"text":[[0,7]]})"},
      {R"({"text":"встре", "highlight":true})", R"({"text":[[0,14],[43,65]]})"},
      {R"({"text":"встре", "highlight":{"offsets":"utf16"}})", R"({"text":[[0,7],[24,35]]})"},
      {R"({"text":"コーヒ", "highlight":{"offsets":"utf16"}})", R"({"text":[[0,4]]})"},
      {R"({"text":"東京タ", "highlight":true})", R"({"text":[[34,37],[37,40],[40,49]]})"},
      {R"({"text":"q3_rep", "highlight":{"fields":["filename"]}})", R"({"filename":[[0,9]]})"},
      {R"({"text":"brûl", "highlight":{"offsets":"utf16"}})", R"({"text":[[6,12]]})"},
  };
  for (const auto& c : kCases) {
    const std::string answer = raw(c.request);
    EXPECT_EQ(first_highlights(answer), c.highlights) << c.request << " -> " << answer;
  }
}

// A prefix word matches the whole word or longer words, and the whole word
// ranks first: "run" is the term of "run" and a prefix of "runner".
TEST_F(SearchRequestTest, WholeWordRanksAboveLongerWords) {
  ASSERT_EQ(zelSE_index_realtime_RAM(R"([
    {"messageId":"r1","ingestionDate":"1700000008000","text":"the runner","threadId":"tr"},
    {"messageId":"r2","ingestionDate":"1700000007000","text":"we run","threadId":"tr"}])"),
            0);
  EXPECT_EQ(ask(R"({"text":"run", "threadId":"tr"})").ids, (Ids{"r2", "r1"}));
  EXPECT_EQ(ask(R"({"text":"run", "threadId":"tr", "prefix":"none"})").ids, (Ids{"r2"}));
}

// On-disk indexes, one or two, as zelSE_search opens them (the same index
// twice counts its matches twice).
TEST_F(SearchRequestTest, OnDiskIndexes) {
  ASSERT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  EXPECT_EQ(ask(R"({"indexes":["disk"], "text":"roadmap", "sort":"oldest"})").ids, (Ids{"m1"}));
  EXPECT_EQ(ask(R"({"indexes":["disk","disk"], "text":"roadm", "sort":"oldest"})").ids, (Ids{"m1", "m1"}));
  EXPECT_EQ(ask(R"({"indexes":["disk","no-index"]})").error, -668);
}

TEST_F(SearchRequestTest, PagingAtTheEdges) {
  const struct {
    const char* request;
    int total, returned, more;
    Ids ids;
  } kCases[] = {
      {R"({"sort":"oldest", "limit":2})", 6, 2, 1, {"m1", "m2"}},
      {R"({"sort":"oldest", "offset":4, "limit":2})", 6, 2, 0, {"m5", "m6"}},
      {R"({"sort":"oldest", "offset":5, "limit":2})", 6, 1, 0, {"m6"}},
      {R"({"sort":"oldest", "offset":6})", 6, 0, 0, {}},
      {R"({"sort":"oldest", "offset":2147483647, "limit":1000})", 6, 0, 0, {}},
      {R"({"limit":0})", 6, 0, 1, {}},
      {R"({"offset":6, "limit":0})", 6, 0, 0, {}},
      {R"({"text":"nothinghere", "limit":0})", 0, 0, 0, {}},
      {R"({"sort":"oldest", "offset":1, "limit":3})", 6, 3, 1, {"m2", "m3", "m4"}},
  };
  for (const auto& c : kCases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.total, c.total) << c.request;
    EXPECT_EQ(a.returned, c.returned) << c.request;
    EXPECT_EQ(a.more, c.more) << c.request;
    EXPECT_EQ(a.ids, c.ids) << c.request;
  }
}

// The message objects are those of zelSE_RAM_index_search, with the score
// as a number; the query syntax scores as that search does.
TEST_F(SearchRequestTest, MessagesAsTheSearchGivesThem) {
  cJSON* answer = cJSON_Parse(raw(R"({"text":"roadmap AND review", "syntax":"query"})").c_str());
  cJSON* old = cJSON_Parse(search("roadmap AND review", 0, 20, 0).c_str());
  ASSERT_TRUE(answer && old);
  cJSON* a = cJSON_GetArrayItem(cJSON_GetObjectItem(answer, "messages"), 0);
  cJSON* o = cJSON_GetArrayItem(cJSON_GetObjectItem(old, "messages"), 0);
  ASSERT_TRUE(a && o);
  cJSON* score = cJSON_DetachItemFromObject(a, "score");
  cJSON* old_score = cJSON_DetachItemFromObject(o, "score");
  ASSERT_TRUE(cJSON_IsNumber(score));
  EXPECT_NEAR(score->valuedouble, std::stod(old_score->valuestring), 1e-6);
  EXPECT_TRUE(cJSON_Compare(a, o, true));
  cJSON_Delete(score);
  cJSON_Delete(old_score);
  cJSON_Delete(answer);
  cJSON_Delete(old);
}

TEST_F(SearchRequestTest, Errors) {
  const struct {
    const char* request;
    int code;
    const char* names;  // the message names the member or the problem
  } kCases[] = {
      {"", -2, "not JSON"},
      {"{\"text\":", -2, "not JSON"},
      {"{} trailing", -2, "not JSON"},
      {"{\"text\":\"caf\xe9\"}", -2, "UTF-8"},
      {R"({"text":"\ud800"})", -2, "JSON"},  // a lone surrogate
      {"[]", -1, "object"},
      {R"({"txet":"x"})", -1, "txet"},
      {R"({"text":"a", "text":"b"})", -1, "twice"},
      {R"({"text":7})", -1, "text"},
      {R"({"prefix":"first"})", -1, "prefix"},
      {R"({"syntax":"lucene"})", -1, "syntax"},
      {R"({"fields":["text","sender"]})", -1, "sender"},
      {R"({"fields":["senderName"]})", -1, "senderName"},  // stored, not searchable
      {R"({"fields":[]})", -1, "fields"},
      {R"({"senderId":7})", -1, "senderId"},
      {R"({"senderId":["u1",7]})", -1, "senderId"},
      {R"({"after":"170000000000"})", -1, "after"},  // 12 digits
      {R"({"after":"2023-11-14T22:13:22"})", -1, "after"},  // no offset
      {R"({"before":"2023-02-29T00:00:00Z"})", -1, "before"},
      {R"({"before":"2023-11-14T24:00:00Z"})", -1, "before"},
      {R"({"before":1.5})", -1, "before"},
      {R"({"before":-1})", -1, "before"},
      {R"({"before":true})", -1, "before"},
      {R"({"sort":"best"})", -1, "sort"},
      {R"({"sort":0})", -1, "sort"},
      {R"({"offset":-1})", -1, "offset"},
      {R"({"offset":2147483648})", -1, "offset"},
      {R"({"limit":-1})", -1, "limit"},
      {R"({"limit":1001})", -1, "limit"},
      {R"({"limit":"20"})", -1, "limit"},
      {R"({"highlight":"yes"})", -1, "highlight"},
      {R"({"highlight":{"offsets":"utf32"}})", -1, "highlight.offsets"},
      {R"({"highlight":{"fields":["nope"]}})", -1, "highlight.fields"},
      {R"({"highlight":{"colour":"red"}})", -1, "colour"},
      {R"({"indexes":"disk"})", -1, "indexes"},
      {R"({"indexes":["a","b","c"]})", -1, "indexes"},
      {R"({"facets":["senderId","threadId","senderId"]})", -1, "\"senderId\" twice"},  // as a member twice
      {R"({"indexes":["no/such/index"]})", -668, "no/such/index"},
  };
  for (const auto& c : kCases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.error, c.code) << c.request << " -> " << a.text;
    EXPECT_NE(a.message.find(c.names), std::string::npos) << c.request << " -> " << a.message;
    const char* last = zelSE_last_error();
    EXPECT_TRUE(last != nullptr && std::string(last).find(c.names) != std::string::npos) << c.request;
  }
  const Answer null_request = parse_answer(CText(zelSE_search_request(nullptr)).str());
  EXPECT_EQ(null_request.error, -2);
  // Null members count as left out.
  EXPECT_EQ(ask(R"({"text":null, "limit":null, "sort":null})").total, 6);
  EXPECT_EQ(zelSE_last_error(), nullptr);
}

TEST(SearchRequestLifecycleTest, NullWhileNotInitialised) {
  ASSERT_EQ(zelSE_isLibraryInitialized(), 0);
  EXPECT_EQ(zelSE_search_request("{}"), nullptr);
}

}  // namespace
}  // namespace zelse::testing
