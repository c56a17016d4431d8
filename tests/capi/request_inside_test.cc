// Inside words ("match": "inside") and the parts of joined words of
// zelSE_search_request through the public header: tables of typed texts
// and the ids found per mode in Latin, Cyrillic and Japanese; the ranking
// of whole words, beginnings and insides; short words; deleted messages;
// several segments and merged ones, in RAM and on disk; highlights; the
// member's errors.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

using Ids = std::vector<std::string>;

// Main: merged as it is indexed (one batch).
const char* const kMainMessages = R"([
 {"messageId":"i1","ingestionDate":"1700000001000","text":"my notebook is full"},
 {"messageId":"i2","ingestionDate":"1700000002000","text":"a scrapbook of photos"},
 {"messageId":"i3","ingestionDate":"1700000003000","text":"booking the trip"},
 {"messageId":"i4","ingestionDate":"1700000004000","text":"read the book"},
 {"messageId":"i5","ingestionDate":"1700000005000","text":"visit www.garden.org today"},
 {"messageId":"i6","ingestionDate":"1700000006000","text":"mail john.doe@example.com or js@example.net"},
 {"messageId":"i7","ingestionDate":"1700000007000","text":"l'arbre est grand, l’olivier aussi"},
 {"messageId":"i8","ingestionDate":"1700000008000","text":"numbers","attachmentNames":"q3_report.xlsx"},
 {"messageId":"i9","ingestionDate":"1700000009000","text":"see the file","attachmentNames":"report.pdf"},
 {"messageId":"i10","ingestionDate":"1700000010000","text":"rename snake_case_name now"},
 {"messageId":"i11","ingestionDate":"1700000011000","text":"Самолёт улетел"},
 {"messageId":"i12","ingestionDate":"1700000012000","text":"летом тепло"},
 {"messageId":"i13","ingestionDate":"1700000013000","text":"пять лет"},
 {"messageId":"i14","ingestionDate":"1700000014000","text":"コンピューター が 届いた"},
 {"messageId":"i15","ingestionDate":"1700000015000","text":"東京タワー に 行く"}
])";

struct Answer {
  Ids ids;
  int error = 0;
  std::string text;
};

class RequestInsideTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(kMainMessages), 0);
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
    if (cJSON* e = cJSON_GetObjectItemCaseSensitive(root, "error"))
      a.error = cJSON_GetObjectItemCaseSensitive(e, "code")->valueint;
    cJSON_Delete(root);
    return a;
  }
  // The ids of `text` in `mode`, oldest first.
  Ids found(const std::string& text, const char* mode, const std::string& more = "") {
    return ask(R"({"text":")" + text + R"(", "match":")" + mode + R"(", "sort":"oldest")" + more + "}").ids;
  }
};

TEST_F(RequestInsideTest, TypedTextsPerMode) {
  const struct {
    const char* text;
    Ids words;   // "match": "words"
    Ids inside;  // "match": "inside"
  } kCases[] = {
      // a finished word, then the same word being typed (a prefix)
      // (the text field stems: booking is indexed as book)
      {"book ", {"i3", "i4"}, {"i1", "i2", "i3", "i4"}},
      {"book", {"i3", "i4"}, {"i1", "i2", "i3", "i4"}},
      {"BOOK ", {"i3", "i4"}, {"i1", "i2", "i3", "i4"}},
      {"ebook ", {}, {"i1"}},
      // a word found inside finds its term's documents, as a prefix does
      {"okin", {}, {"i3", "i4"}},
      // parts of joined words, in both modes
      {"garden ", {"i5"}, {"i5"}},
      {"gard", {"i5"}, {"i5"}},
      {"arden ", {}, {"i5"}},
      {"doe ", {"i6"}, {"i6"}},
      {"example ", {"i6"}, {"i6"}},
      {"exam", {"i6"}, {"i6"}},
      {"com ", {"i6"}, {"i6"}},
      {"js ", {"i6"}, {"i6"}},  // two code points: a part, never inside
      {"arbre ", {"i7"}, {"i7"}},
      {"olivier ", {"i7"}, {"i7"}},
      {"case ", {"i10"}, {"i10"}},
      {"ake ", {}, {"i10"}},
      {"report ", {"i8", "i9"}, {"i8", "i9"}},
      {"port ", {}, {"i8", "i9"}},
      {"xlsx ", {"i8"}, {"i8"}},
      // short words keep the rules of words
      {"oo", {}, {}},
      {"ok ", {}, {}},
      {"bo", {"i3", "i4"}, {"i3", "i4"}},
      {"e", {"i6", "i7"}, {"i6", "i7"}},  // the text field cuts e-mails at @
      // two words, each inside
      {"note full", {}, {"i1"}},
      {"tebo full ", {}, {"i1"}},
      // Cyrillic: folded case and ё
      {"лет ", {"i13"}, {"i11", "i12", "i13"}},
      {"ЛЁТ", {"i12", "i13"}, {"i11", "i12", "i13"}},
      {"амол ", {}, {"i11"}},
      // Japanese: a katakana word is one word; kanji are cut into several
      // words, which keep the phrase rule in both modes
      {"ピュータ ", {}, {"i14"}},
      {"コンピュ", {"i14"}, {"i14"}},
      {"ンピ", {}, {}},
      {"東京 ", {"i15"}, {"i15"}},
      {"京タ", {"i15"}, {"i15"}},
      // a phrase is never matched inside
      {"\\\"book\\\"", {"i3", "i4"}, {"i3", "i4"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(found(c.text, "words"), c.words) << c.text << " words";
    EXPECT_EQ(found(c.text, "inside"), c.inside) << c.text << " inside";
  }
  // "words" is the default
  EXPECT_EQ(ask(R"({"text":"port ", "sort":"oldest"})").ids, Ids{});
  EXPECT_EQ(ask(R"({"text":"port ", "fields":["filename"], "match":"inside", "sort":"oldest"})").ids,
            (Ids{"i8", "i9"}));
  EXPECT_EQ(ask(R"({"text":"port ", "fields":["text"], "match":"inside", "sort":"oldest"})").ids, Ids{});
}

// In relevance order the whole word ranks first, then a word beginning with
// it, then words only holding it (newest first among equals, so the older
// messages here rank first only by their scores), and a part below the
// whole word.
TEST_F(RequestInsideTest, Ranking) {
  ASSERT_EQ(zelSE_index_realtime_RAM(R"([
    {"messageId":"k1","ingestionDate":"1700000041000","text":"a zorb here","threadId":"rk"},
    {"messageId":"k2","ingestionDate":"1700000042000","text":"a zorbix here","threadId":"rk"},
    {"messageId":"k3","ingestionDate":"1700000043000","text":"a kazorbu here","threadId":"rk"},
    {"messageId":"g1","ingestionDate":"1700000090000","text":"the www.garden.org site","threadId":"gd"},
    {"messageId":"g2","ingestionDate":"1700000080000","text":"my garden","threadId":"gd"}])"),
            0);
  // An exact-value field named in "fields" is looked inside as well, its
  // whole value as it is.
  ASSERT_EQ(zelSE_index_realtime_RAM(
                R"([{"messageId":"x1","ingestionDate":"1700000070000","text":"hello","threadId":"Chat-4711"}])"),
            0);
  EXPECT_EQ(ask(R"({"text":"4711 ", "fields":["threadId"], "match":"inside"})").ids, (Ids{"x1"}));
  EXPECT_EQ(ask(R"({"text":"t-47", "fields":["threadId"], "match":"inside"})").ids, (Ids{"x1"}));
  EXPECT_EQ(ask(R"({"text":"chat ", "fields":["threadId"], "match":"inside"})").ids, Ids{});  // not folded
  EXPECT_EQ(ask(R"({"text":"4711 ", "fields":["threadId"]})").ids, Ids{});
  EXPECT_EQ(ask(R"({"text":"zorb ", "match":"inside", "threadId":"rk"})").ids, (Ids{"k1", "k2", "k3"}));
  EXPECT_EQ(ask(R"({"text":"zorb", "match":"inside", "threadId":"rk"})").ids, (Ids{"k1", "k2", "k3"}));
  EXPECT_EQ(ask(R"({"text":"zorb", "threadId":"rk"})").ids, (Ids{"k1", "k2"}));
  EXPECT_EQ(ask(R"({"text":"лет ", "match":"inside"})").ids, (Ids{"i13", "i12", "i11"}));
  EXPECT_EQ(ask(R"({"text":"garden ", "threadId":"gd"})").ids, (Ids{"g2", "g1"}));
  EXPECT_EQ(ask(R"({"text":"garden ", "threadId":"gd", "match":"inside"})").ids, (Ids{"g2", "g1"}));
}

// Several segments (realtime batches), a deleted message, a merged main
// index in RAM and the same on disk.
TEST_F(RequestInsideTest, SegmentsDeletionsAndDisk) {
  ASSERT_EQ(zelSE_index_realtime_RAM(R"([{"messageId":"r1","ingestionDate":"1700000021000","text":"handbook"}])"), 0);
  ASSERT_EQ(zelSE_index_realtime_RAM(R"([{"messageId":"r2","ingestionDate":"1700000022000","text":"bookshelf"}])"), 0);
  ASSERT_EQ(zelSE_index_realtime_RAM(R"([{"messageId":"r3","ingestionDate":"1700000023000","text":"a.book.cover"}])"),
            0);
  EXPECT_EQ(found("book ", "inside"), (Ids{"i1", "i2", "i3", "i4", "r1", "r2", "r3"}));
  EXPECT_EQ(found("book ", "words"), (Ids{"i3", "i4", "r3"}));

  // Deleted in main; then more batches into main, merged with the first.
  ASSERT_EQ(zelSE_delete_messages_from_RAM_index("messageId:i2", "", ""), 0);
  EXPECT_EQ(found("book ", "inside"), (Ids{"i1", "i3", "i4", "r1", "r2", "r3"}));
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"m1","ingestionDate":"1700000031000","text":"facebook page"}])"), 0);
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"m2","ingestionDate":"1700000032000","text":"new_book_title"}])"), 0);
  EXPECT_EQ(found("book ", "inside"), (Ids{"i1", "i3", "i4", "r1", "r2", "r3", "m1", "m2"}));
  EXPECT_EQ(found("book ", "words"), (Ids{"i3", "i4", "r3", "m2"}));

  ASSERT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  EXPECT_EQ(found("book ", "inside", R"(, "indexes":["disk"])"), (Ids{"i1", "i3", "i4", "m1", "m2"}));
  EXPECT_EQ(found("book ", "words", R"(, "indexes":["disk"])"), (Ids{"i3", "i4", "m2"}));
  EXPECT_EQ(found("garden ", "words", R"(, "indexes":["disk"])"), (Ids{"i5"}));
  EXPECT_EQ(found("ピュータ ", "inside", R"(, "indexes":["disk"])"), (Ids{"i14"}));
}

// Words matched inside or as a part are highlighted whole.
TEST_F(RequestInsideTest, Highlights) {
  auto first = [&](const std::string& request) {
    const std::string answer = raw(request);
    cJSON* root = cJSON_Parse(answer.c_str());
    cJSON* m = root ? cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "messages"), 0) : nullptr;
    cJSON* h = m ? cJSON_GetObjectItemCaseSensitive(m, "highlights") : nullptr;
    char* printed = h ? cJSON_PrintUnformatted(h) : nullptr;
    std::string out = printed ? printed : "(none)";
    std::free(printed);
    cJSON_Delete(root);
    return out;
  };
  EXPECT_EQ(first(R"({"text":"garden ", "highlight":true})"), R"({"text":[[6,20]]})");
  EXPECT_EQ(first(R"({"text":"ebook ", "match":"inside", "highlight":true})"), R"({"text":[[3,11]]})");
  EXPECT_EQ(first(R"({"text":"arden ", "highlight":true})"), "(none)");
  EXPECT_EQ(first(R"({"text":"port ", "match":"inside", "highlight":{"fields":["filename"]}, "sort":"oldest"})"),
            R"({"filename":[[0,9]]})");
}

TEST_F(RequestInsideTest, MemberErrors) {
  EXPECT_EQ(ask(R"({"text":"book", "match":"everywhere"})").error, -1);
  EXPECT_EQ(ask(R"({"text":"book", "match":1})").error, -1);
  EXPECT_EQ(ask(R"({"text":"book", "match":null, "sort":"oldest"})").ids, (Ids{"i3", "i4"}));
}

}  // namespace
}  // namespace zelse::testing
