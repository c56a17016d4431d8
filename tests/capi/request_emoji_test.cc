// Emoji as words of zelSE_search_request, and texts with no word to search:
// a table of typed texts with the ids found (ZWJ sequences, flags, skin
// tones, keycaps, variation selectors, words mixing letters and emoji);
// highlights and snippets of the emoji found; an index written without the
// emoji field.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/store/ram_folder.h"
#include "engine/util/json.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "library/runtime.h"
#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

using Ids = std::vector<std::string>;

const char* const kMessages = R"([
 {"messageId":"e1","ingestionDate":"1700000001000","text":"Happy birthday 🎉🎉 see you 👍🏽"},
 {"messageId":"e2","ingestionDate":"1700000002000","text":"👍"},
 {"messageId":"e3","ingestionDate":"1700000003000","text":"Trip to 🇫🇷 with 👨‍👩‍👧 ❤️"},
 {"messageId":"e4","ingestionDate":"1700000004000","text":"Press 1️⃣ then #️⃣"},
 {"messageId":"e5","ingestionDate":"1700000005000","text":"party🎉time tonight"},
 {"messageId":"e6","ingestionDate":"1700000006000","text":"plain words - no emoji… just words"},
 {"messageId":"e7","ingestionDate":"1700000007000","text":"❤ love","tags":"🎉"}
])";

struct Answer {
  Ids ids;
  bool no_word = false;  // "noSearchableWord": true
  std::string text;
};

class RequestEmojiTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
  }
  Answer ask(const std::string& request) {
    Answer a;
    a.text = CText(zelSE_search_request(request.c_str())).str();
    cJSON* root = cJSON_Parse(a.text.c_str());
    if (root == nullptr) return a;
    if (cJSON* ms = cJSON_GetObjectItemCaseSensitive(root, "messages"))
      for (cJSON* m = ms->child; m; m = m->next)
        a.ids.push_back(cJSON_GetObjectItemCaseSensitive(m, "messageId")->valuestring);
    a.no_word = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "noSearchableWord"));
    cJSON_Delete(root);
    return a;
  }
};

TEST_F(RequestEmojiTest, TypedTextsAndWhatTheyFind) {
  const Ids all = {"e1", "e2", "e3", "e4", "e5", "e6", "e7"};
  const struct {
    const char* text;
    Ids ids;
    bool no_word;
  } kCases[] = {
      {"🎉", {"e1", "e5"}, false},
      {"🎉🎉", {"e1", "e5"}, false},
      {"👍", {"e1", "e2"}, false},
      {"👍🏽", {"e1", "e2"}, false},  // skin tones folded away
      {"👍🏿", {"e1", "e2"}, false},
      {"❤️", {"e3", "e7"}, false},  // variation selectors folded away
      {"❤", {"e3", "e7"}, false},
      {"🇫🇷", {"e3"}, false},  // flags whole
      {"🇩🇪", {}, false},
      {"👨‍👩‍👧", {"e3"}, false},  // ZWJ sequences whole
      {"👨", {}, false},
      {"1️⃣", {"e4"}, false},  // keycaps, with or without the selector
      {"1⃣", {"e4"}, false},
      {"#️⃣", {"e4"}, false},
      {"🎉👍", {"e1"}, false},  // every emoji must match
      {"🎉 👍 ", {"e1"}, false},
      {"🎉 trip", {}, false},
      // a word mixing letters and emoji: its words and its emoji
      {"party🎉", {"e5"}, false},
      {"🎉birthd", {"e1"}, false},  // the word after the emoji is still being typed
      {"birthd🎉", {}, false},      // ... but not before it: the user moved on
      {"happy🎉see", {"e1"}, false},
      {"\"happy birthday 🎉\"", {"e1"}, false},
      {"\"birthday happy 🎉\"", {}, false},
      // characters but no word to search: nothing, and the answer says so
      {"-", {}, true},
      {"…", {}, true},
      {"&&", {}, true},
      {"- … &&", {}, true},
      {"\"", {}, true},
      {"\"-\"", {}, true},
      {"🇫", {}, true},  // a lone regional indicator is no emoji
      // signs beside words are ignored
      {"words - ", {"e6"}, false},
      {"love & ", {"e7"}, false},
      // the empty text, or spaces alone, browse the window
      {"", all, false},
      {"   ", all, false},
  };
  for (const auto& c : kCases) {
    engine::JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "text", c.text);
    cJSON_AddStringToObject(request.get(), "sort", "oldest");
    char* printed = cJSON_PrintUnformatted(request.get());
    const Answer a = ask(printed);
    std::free(printed);
    EXPECT_EQ(a.ids, c.ids) << c.text << ": " << a.text;
    EXPECT_EQ(a.no_word, c.no_word) << c.text << ": " << a.text;
  }
  // Emoji are matched in the messages' text: not when other fields alone
  // are searched, as a word no searched field can hold.
  EXPECT_EQ(ask(R"({"text":"🎉", "fields":["tags"]})").ids, Ids{});
  EXPECT_EQ(ask(R"({"text":"❤ love", "fields":["text","tags"]})").ids, Ids{"e7"});
  // The emoji field is the library's own: never named in a request.
  EXPECT_NE(ask(R"({"text":"🎉", "fields":["emoji"]})").text.find("\"code\":-1"), std::string::npos);
  // The query language reads the text as it always did.
  EXPECT_EQ(ask(R"({"text":"-", "syntax":"query"})").no_word, false);
}

TEST_F(RequestEmojiTest, HighlightsAndSnippetsMarkTheEmojiFound) {
  const std::string text = "Happy birthday 🎉🎉 see you 👍🏽";
  const auto at = [&](const std::string& s) { return static_cast<int>(text.find(s)); };
  const int party = at("🎉"), thumb = at("👍🏽"), birthday = at("birthday");
  auto expect = [](std::initializer_list<std::pair<int, int>> spans) {
    std::string out = "[";
    for (const auto& s : spans) out += (out.size() > 1 ? ",[" : "[") + std::to_string(s.first) + "," + std::to_string(s.second) + "]";
    return out + "]";
  };
  // Both 🎉 of the text, the whole 👍🏽 with its tone, beside the words.
  Answer a = ask(R"({"text":"👍 birthday 🎉", "highlight": true})");
  ASSERT_EQ(a.ids, Ids{"e1"});
  EXPECT_NE(a.text.find("\"highlights\":{\"text\":" +
                        expect({{birthday, birthday + 8}, {party, party + 4}, {party + 4, party + 8}, {thumb, thumb + 8}}) +
                        "}"),
            std::string::npos)
      << a.text;
  // UTF-16: 🎉 is a surrogate pair.
  a = ask(R"({"text":"🎉", "highlight": {"offsets": "utf16"}})");
  EXPECT_NE(a.text.find("\"highlights\":{\"text\":[[15,17],[17,19]]}"), std::string::npos) << a.text;

  // A snippet of a long text shows the emoji found.
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"long","ingestionDate":"1700000009000","text":
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen 🦄 sixteen"}])"),
            0);
  a = ask(R"({"text":"🦄", "highlight": {"snippet": 20}})");
  ASSERT_EQ(a.ids, Ids{"long"});
  EXPECT_NE(a.text.find("\"text\":\"fifteen 🦄 sixteen\""), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("\"highlights\":[[8,12]]"), std::string::npos) << a.text;
}

TEST_F(RequestEmojiTest, AnIndexWrittenWithoutTheEmojiFieldAnswersAsBefore) {
  // The messages in an index of the message fields alone, as written before
  // the emoji field existed: its words answer as before, an emoji matches
  // nothing there.
  auto bare = std::make_shared<engine::RAMFolder>("mainindex");
  {
    engine::Indexer indexer(query_fields(runtime_vars.schema), bare, engine::Indexer::kCreate);
    ASSERT_EQ(index_messages_json(indexer, kMessages), 0);
    indexer.Optimize();
    indexer.Commit();
  }
  runtime_vars.main_folder = bare;
  EXPECT_EQ(ask(R"({"text":"birthday", "sort":"oldest"})").ids, Ids{"e1"});
  EXPECT_EQ(ask(R"({"text":"🎉"})").ids, Ids{});
  EXPECT_EQ(ask(R"({"text":"birthday 🎉", "highlight": true})").ids, Ids{});
  EXPECT_EQ(ask(R"({"text":"-"})").no_word, true);
  // Messages added to it gain the field; the older ones still match nothing.
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"n1","ingestionDate":"1700000008000","text":"new 🎉"}])"), 0);
  EXPECT_EQ(ask(R"({"text":"🎉"})").ids, Ids{"n1"});
}

}  // namespace
}  // namespace zelse::testing
