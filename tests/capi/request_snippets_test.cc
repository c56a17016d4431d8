// Snippets of zelSE_search_request ("highlight": {"snippet": N}) through the
// public header: which words a snippet keeps around the matches, its cut
// flags, its offsets in both units, and that "highlights" stay as they are.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

// The combining acute (U+0301) in "Rene\u0301e" and the family emoji (a ZWJ
// sequence of five code points, eight UTF-16 units) are one character each.
const char* const kMessages = R"([
 {"messageId":"s1","ingestionDate":"1700000001000","tags":"alpha beta",
  "text":"Roadmap review is planned for the next quarter with the whole team present"},
 {"messageId":"s2","ingestionDate":"1700000002000",
  "text":"We talked for a long time about many other things and at last the budget"},
 {"messageId":"s3","ingestionDate":"1700000003000",
  "text":"One forecast first, then much later the forecast and forecast numbers, all in the same message"},
 {"messageId":"s4","ingestionDate":"1700000004000",
  "text":"Rene\u0301e and Zoë 👩‍👩‍👧 walked slowly along the river to the garden gate, then home"},
 {"messageId":"s5","ingestionDate":"1700000005000","text":"short 😀 note"}
])";

class RequestSnippetsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
  }
  std::string raw(const std::string& request) { return CText(zelSE_search_request(request.c_str())).str(); }
  // A member of the first message found, compact, or "(none)".
  std::string first(const std::string& request, const char* member) {
    const std::string answer = raw(request);
    cJSON* root = cJSON_Parse(answer.c_str());
    cJSON* m = root ? cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "messages"), 0) : nullptr;
    cJSON* h = m ? cJSON_GetObjectItemCaseSensitive(m, member) : nullptr;
    char* printed = h ? cJSON_PrintUnformatted(h) : nullptr;
    std::string out = printed ? printed : "(none) " + answer;
    std::free(printed);
    cJSON_Delete(root);
    return out;
  }
};

TEST_F(RequestSnippetsTest, WhatASnippetKeeps) {
  const struct {
    const char* request;
    const char* snippets;
  } kCases[] = {
      // a match at the very start: nothing cut before
      {R"({"text":"roadmap ", "highlight":{"snippet":20}})",
       R"({"text":{"text":"Roadmap review is","cutBefore":false,"cutAfter":true,"highlights":[[0,7]]}})"},
      // at the very end: nothing cut after
      {R"({"text":"budget ", "highlight":{"snippet":20}})",
       R"({"text":{"text":"at last the budget","cutBefore":true,"cutAfter":false,"highlights":[[12,18]]}})"},
      // the run with the most matched words, not the first match
      {R"({"text":"forecast ", "highlight":{"snippet":30}})",
       R"({"text":{"text":"the forecast and forecast","cutBefore":true,"cutAfter":true,"highlights":[[4,12],[17,25]]}})"},
      // a value shorter than N: whole, nothing cut
      {R"({"text":"note ", "highlight":{"snippet":12}})",
       R"({"text":{"text":"short 😀 note","cutBefore":false,"cutAfter":false,"highlights":[[11,15]]}})"},
      {R"({"text":"note ", "highlight":{"snippet":12, "offsets":"utf16"}})",
       R"({"text":{"text":"short 😀 note","cutBefore":false,"cutAfter":false,"highlights":[[9,13]]}})"},
      // a field without a match: its beginning, no highlights
      {R"({"text":"roadmap ", "highlight":{"snippet":6, "fields":["tags","text"]}})",
       R"({"tags":{"text":"alpha","cutBefore":false,"cutAfter":true,"highlights":[]},)"
       R"("text":{"text":"Roadmap","cutBefore":false,"cutAfter":true,"highlights":[[0,7]]}})"},
      // a single word longer than N is kept whole
      {R"({"text":"roadmap ", "highlight":{"snippet":3}})",
       R"({"text":{"text":"Roadmap","cutBefore":false,"cutAfter":true,"highlights":[[0,7]]}})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(first(c.request, "snippets"), c.snippets) << c.request;
}

// Emoji and a combining mark at the cut: a character counts once, whatever
// its code points (13 and 19 characters fit exactly; were the combining
// mark or the emoji's code points counted, the snippets would lose a word),
// and is never split; offsets in both units.
TEST_F(RequestSnippetsTest, CharactersAtTheCut) {
  const std::string renee = "Rene\xcc\x81" "e";  // as stored: e and a combining acute
  const std::string family = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  const struct {
    const char* request;
    std::string snippets;
  } kCases[] = {
      {R"({"text":"renee ", "highlight":{"snippet":13}})",
       R"({"text":{"text":")" + renee + R"( and Zoë","cutBefore":false,"cutAfter":true,"highlights":[[0,7]]}})"},
      {R"({"text":"renee ", "highlight":{"snippet":13, "offsets":"utf16"}})",
       R"({"text":{"text":")" + renee + R"( and Zoë","cutBefore":false,"cutAfter":true,"highlights":[[0,6]]}})"},
      {R"({"text":"zoe ", "highlight":{"snippet":12, "offsets":"utf16"}})",
       R"({"text":{"text":"and Zoë","cutBefore":true,"cutAfter":true,"highlights":[[4,7]]}})"},
      {R"({"text":"walked ", "highlight":{"snippet":19}})",
       R"({"text":{"text":"Zoë )" + family + R"( walked slowly","cutBefore":true,"cutAfter":true,"highlights":[[24,30]]}})"},
      {R"({"text":"walked ", "highlight":{"snippet":19, "offsets":"utf16"}})",
       R"({"text":{"text":"Zoë )" + family + R"( walked slowly","cutBefore":true,"cutAfter":true,"highlights":[[13,19]]}})"},
      {R"({"text":"walked ", "highlight":{"snippet":16}})",
       R"({"text":{"text":"walked slowly","cutBefore":true,"cutAfter":true,"highlights":[[0,6]]}})"},
      {R"({"text":"garden ", "highlight":{"snippet":24, "offsets":"utf16"}})",
       R"({"text":{"text":"to the garden gate, then","cutBefore":true,"cutAfter":true,"highlights":[[7,13]]}})"},
  };
  for (const auto& c : kCases) EXPECT_EQ(first(c.request, "snippets"), c.snippets) << c.request;
}

// Asking for snippets leaves "highlights" exactly as they are without.
TEST_F(RequestSnippetsTest, HighlightsStayAsTheyAre) {
  for (const char* offsets : {"utf8", "utf16"}) {
    const std::string plain = std::string(R"({"text":"zoe garden ", "highlight":{"offsets":")") + offsets + "\"}}";
    const std::string with = std::string(R"({"text":"zoe garden ", "highlight":{"snippet":10, "offsets":")") +
                             offsets + "\"}}";
    EXPECT_EQ(first(with, "highlights"), first(plain, "highlights")) << offsets;
    EXPECT_EQ(first(plain, "snippets").rfind("(none)", 0), 0u);
  }
}

TEST_F(RequestSnippetsTest, Bounds) {
  for (const char* request : {R"({"highlight":{"snippet":0}})", R"({"highlight":{"snippet":10001}})",
                              R"({"highlight":{"snippet":2.5}})", R"({"highlight":{"snippet":"20"}})"}) {
    const std::string answer = raw(request);
    EXPECT_NE(answer.find("\"code\":-1"), std::string::npos) << request << " -> " << answer;
    EXPECT_NE(answer.find("highlight.snippet"), std::string::npos) << answer;
  }
  EXPECT_EQ(raw(R"({"text":"note ", "highlight":{"snippet":10000}})").find("\"error\""), std::string::npos);
}

}  // namespace
}  // namespace zelse::testing
