// Forgiving typos of zelSE_search_request ("typos": "auto") through the
// public header: a table of typed texts with the ids found and what the
// answer says was read, in Latin, Cyrillic and Japanese; the rules of
// length, first letter, finished words and exact words; ranking and
// highlights of corrected words; the member's errors.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

using Ids = std::vector<std::string>;

const char* const kMainMessages = R"([
 {"messageId":"t1","ingestionDate":"1700000001000","text":"Team meeting about the quarterly budget"},
 {"messageId":"t2","ingestionDate":"1700000002000","text":"Meetings moved; the conference call is later"},
 {"messageId":"t3","ingestionDate":"1700000003000","text":"Встреча завтра в офисе"},
 {"messageId":"t4","ingestionDate":"1700000004000","text":"コンピューター が 届いた"},
 {"messageId":"t5","ingestionDate":"1700000005000","text":"notes of the team","tags":"meetign"}
])";
const char* const kRealtimeMessages = R"([
 {"messageId":"t6","ingestionDate":"1700000006000","text":"the budgets for next year"}
])";

struct Answer {
  Ids ids;
  std::string corrected;  // the member printed, or "" without it
  std::string text;
};

class RequestTyposTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(kMainMessages), 0);
    ASSERT_EQ(zelSE_index_realtime_RAM(kRealtimeMessages), 0);
  }
  std::string raw(const std::string& request) { return CText(zelSE_search_request(request.c_str())).str(); }
  Answer ask(const std::string& request) {
    Answer a;
    a.text = raw(request);
    cJSON* root = cJSON_Parse(a.text.c_str());
    if (root == nullptr) return a;
    if (cJSON* ms = cJSON_GetObjectItemCaseSensitive(root, "messages"))
      for (cJSON* m = ms->child; m; m = m->next)
        a.ids.push_back(cJSON_GetObjectItemCaseSensitive(m, "messageId")->valuestring);
    if (cJSON* c = cJSON_GetObjectItemCaseSensitive(root, "corrected")) {
      char* printed = cJSON_PrintUnformatted(c);
      a.corrected = printed;
      std::free(printed);
    }
    cJSON_Delete(root);
    return a;
  }
};

TEST_F(RequestTyposTest, TypedTextsAndWhatTheyFind) {
  const struct {
    const char* request;
    Ids ids;
    const char* corrected;
  } kCases[] = {
      {R"({"text":"budgte ", "typos":"auto", "sort":"oldest"})", {"t1", "t6"}, R"([{"word":"budgte","as":["budget"]}])"},
      {R"({"text":"budgte "})", {}, ""},                   // off by default
      {R"({"text":"budgte ", "typos":"off"})", {}, ""},
      {R"({"text":"bugdet ", "typos":"auto", "sort":"oldest"})", {"t1", "t6"}, R"([{"word":"bugdet","as":["budget"]}])"},
      {R"({"text":"budgetss ", "typos":"auto", "sort":"oldest"})", {"t1", "t6"}, R"([{"word":"budgetss","as":["budgets"]}])"},
      // a word read as a surface word finds its term, every form of it
      {R"({"text":"meetimg ", "typos":"auto", "sort":"oldest"})", {"t1", "t2"}, R"([{"word":"meetimg","as":["meeting"]}])"},
      {R"({"text":"Meetimg budgte ", "typos":"auto", "sort":"oldest"})", {"t1"},
       R"([{"word":"Meetimg","as":["meeting"]},{"word":"budgte","as":["budget"]}])"},
      {R"({"text":"budgte team ", "typos":"auto", "sort":"oldest"})", {"t1"}, R"([{"word":"budgte","as":["budget"]}])"},
      // the first letter is never changed; below 5 letters nothing is read
      {R"({"text":"nudget ", "typos":"auto"})", {}, ""},
      {R"({"text":"tean ", "typos":"auto"})", {}, ""},
      {R"({"text":"budgte", "typos":"auto"})", {}, ""},  // the word being typed is a prefix
      {R"({"text":"\"budgte\"", "typos":"auto"})", {}, ""},  // nor inside a phrase
      {R"({"text":"bdugte ", "typos":"auto"})", {}, ""},  // two edits at 6
      // 9 or more: two edits
      {R"({"text":"conferense ", "typos":"auto"})", {"t2"}, R"([{"word":"conferense","as":["conference"]}])"},
      {R"({"text":"confrense ", "typos":"auto"})", {"t2"}, R"([{"word":"confrense","as":["conference"]}])"},
      {R"({"text":"konference ", "typos":"auto"})", {}, ""},
      // exact words are never read otherwise: "meetign" is a tag of t5
      {R"({"text":"meetign ", "typos":"auto"})", {"t5"}, ""},
      {R"({"text":"meetign ", "fields":"text", "typos":"auto", "sort":"oldest"})", {"t1", "t2"},
       R"([{"word":"meetign","as":["meeting"]}])"},
      // Cyrillic and Japanese
      {R"({"text":"встерча ", "typos":"auto"})", {"t3"}, R"([{"word":"встерча","as":["встреча"]}])"},
      {R"({"text":"фстреча ", "typos":"auto"})", {}, ""},
      {R"({"text":"コンピユーター ", "typos":"auto"})", {"t4"}, R"([{"word":"コンピユーター","as":["コンヒューター"]}])"},  // as the index folds it
      // the query language reads no typos
      {R"({"text":"budgte", "syntax":"query", "typos":"auto"})", {}, ""},
  };
  for (const auto& c : kCases) {
    const Answer a = ask(c.request);
    EXPECT_EQ(a.ids, c.ids) << c.request << " -> " << a.text;
    EXPECT_EQ(a.corrected, c.corrected) << c.request << " -> " << a.text;
  }
}

// The closest words first, then the most frequent, then in byte order; at
// most eight. Each of the ten words is one edit from "plaxes"; "plates" is
// in three messages, "places" in two.
TEST_F(RequestTyposTest, AtMostEightWords) {
  ASSERT_EQ(zelSE_index_realtime_RAM(R"([
   {"messageId":"c1","ingestionDate":"1700000011000","text":"plates places planes"},
   {"messageId":"c2","ingestionDate":"1700000012000","text":"plates places plades plages"},
   {"messageId":"c3","ingestionDate":"1700000013000","text":"plates plakes plames plapes plares plazes"}])"),
            0);
  const Answer a = ask(R"({"text":"plaxes ", "typos":"auto", "sort":"oldest"})");
  EXPECT_EQ(a.corrected,
            R"([{"word":"plaxes","as":["plates","places","plades","plages","plakes","plames","planes","plapes"]}])")
      << a.text;
  EXPECT_EQ(a.ids, (Ids{"c1", "c2", "c3"}));
}

// A corrected word weighs less than the word typed right: the same message
// scores lower when its word had to be read with a typo.
TEST_F(RequestTyposTest, CorrectedWordsRankBelowExactOnes) {
  auto score = [&](const char* request) {
    const std::string answer = raw(request);
    cJSON* root = cJSON_Parse(answer.c_str());
    cJSON* m = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "messages"), 0);
    const double s = m ? cJSON_GetObjectItemCaseSensitive(m, "score")->valuedouble : -1;
    cJSON_Delete(root);
    return s;
  };
  const double exact = score(R"({"text":"budget team ", "typos":"auto"})");
  const double corrected = score(R"({"text":"budgte team ", "typos":"auto"})");
  EXPECT_GT(corrected, 0);
  EXPECT_LT(corrected, exact);
  // Highlights mark the word read.
  const std::string answer = raw(R"({"text":"budgte ", "typos":"auto", "sort":"oldest", "highlight":true})");
  EXPECT_NE(answer.find(R"("highlights":{"text":[[33,39]]})"), std::string::npos) << answer;
}

TEST_F(RequestTyposTest, Errors) {
  for (const char* request : {R"({"typos":"on"})", R"({"typos":true})", R"({"typos":1})"}) {
    const std::string answer = raw(request);
    EXPECT_NE(answer.find("\"code\":-1"), std::string::npos) << request << " -> " << answer;
    EXPECT_NE(answer.find("typos"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace zelse::testing
