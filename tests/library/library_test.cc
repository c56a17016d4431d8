// The library's C face over the public header: lifecycle, ingestion, queries
// and sorts, the result document, counts, timestamps and term lists.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

using Ids = std::vector<std::string>;

struct Result {
  int total = -1, returned = -1, more = -1;
  Ids ids;
  std::vector<std::string> scores;
};

Result parse(const std::string& text) {
  Result r;
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return r;
  r.total = cJSON_GetObjectItem(root, "total")->valueint;
  r.returned = cJSON_GetObjectItem(root, "returned")->valueint;
  r.more = cJSON_GetObjectItem(root, "more")->valueint;
  for (cJSON* m = cJSON_GetObjectItem(root, "messages")->child; m; m = m->next) {
    r.ids.push_back(cJSON_GetObjectItem(m, "messageId")->valuestring);
    r.scores.push_back(cJSON_GetObjectItem(m, "score")->valuestring);
  }
  cJSON_Delete(root);
  return r;
}

std::string msg(const std::string& id, const std::string& date, const std::string& text,
                const std::string& extra = "") {
  return "{\"messageId\":\"" + id + "\",\"ingestionDate\":\"" + date + "\",\"text\":\"" + text + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

std::string batch(const std::vector<std::string>& messages) {
  std::string s = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) s += (i ? "," : "") + messages[i];
  return s + "]";
}

TEST(LifecycleTest, InitialiseDestroyAndAgain) {
  ScopedTempDir dir;
  write_dictionary("dict.bin");
  EXPECT_EQ(zelSE_destroy(), 0);  // before any init
  EXPECT_EQ(zelSE_isLibraryInitialized(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zelSE_init("missing.bin"), ZEL_SE_ERR_INIT_FAILED);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("missing.bin"), std::string::npos);
  EXPECT_EQ(zelSE_isLibraryInitialized(), 0);

  ASSERT_EQ(zelSE_init("dict.bin"), 0);
  EXPECT_EQ(zelSE_isLibraryInitialized(), 1);
  EXPECT_EQ(zelSE_init("missing.bin"), 0);  // already initialised: kept as it is
  EXPECT_EQ(zelSE_index_main_RAM(batch({msg("a", "1700000000000", "hello")}).c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);

  EXPECT_EQ(zelSE_destroy(), 0);
  EXPECT_EQ(zelSE_destroy(), 0);
  EXPECT_EQ(zelSE_isLibraryInitialized(), 0);
  ASSERT_EQ(zelSE_init("dict.bin"), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0);  // a fresh state
  zelSE_destroy();
}

TEST(LifecycleTest, EveryEntryPointWaitsForInit) {
  ScopedTempDir dir;
  ASSERT_EQ(zelSE_isLibraryInitialized(), 0);
  const struct {
    const char* name;
    int32_t result;
  } codes[] = {
      {"index_main_RAM", zelSE_index_main_RAM("[]")},
      {"index_realtime_RAM", zelSE_index_realtime_RAM("[]")},
      {"index_realtime", zelSE_index_realtime("idx", "[]")},
      {"get_main_RAM_message_count", zelSE_get_main_RAM_message_count()},
  };
  for (const auto& c : codes) EXPECT_EQ(c.result, ZEL_SE_ERR_NOT_INITIALIZED) << c.name;
  LexiconResults out{reinterpret_cast<LexiconEntry*>(0x1), 77};
  EXPECT_EQ(zelSE_getLexicons(&out, "", "text"), ZEL_SE_ERR_NOT_INITIALIZED);
  EXPECT_EQ(out.count, 77);  // untouched
  EXPECT_EQ(zelSE_RAM_index_search("x", "", "", 0, 10, 0), nullptr);
  EXPECT_EQ(zelSE_search("a", "b", "x", "", "", 0, 10, 0), nullptr);
  EXPECT_EQ(zelSE_main_RAM_index_get_last_message_timestamp(), nullptr);
  EXPECT_EQ(zelSE_main_RAM_index_get_last_message_timestamp_with_query("x"), nullptr);
  EXPECT_EQ(zelSE_get_last_message_timestamp("idx"), nullptr);
  EXPECT_FALSE(std::filesystem::exists("idx"));  // nothing was touched
  EXPECT_EQ(zelSE_free_results(nullptr), 0);
  zelSE_freeLexiconResults(nullptr);
}

class IngestionTest : public LibraryTest {};

TEST_F(IngestionTest, ResultsAndEdgeCases) {
  EXPECT_EQ(zelSE_index_main_RAM(nullptr), -1);
  EXPECT_EQ(zelSE_index_main_RAM("[{\"messageId\":"), -2);
  EXPECT_EQ(zelSE_index_main_RAM("not json"), -2);
  EXPECT_EQ(zelSE_index_main_RAM("[{\"messageId\":\"bad\",\"text\":\"caf\xe9\"}]"), -2);  // not UTF-8
  for (const char* nothing : {"[]", "{}", "\"text\"", "42", "[1, \"x\", null, []]", "[{\"text\":\"no id\"}]"})
    EXPECT_EQ(zelSE_index_main_RAM(nothing), 0) << nothing;
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0);

  // Keys without regard to case; a root object's members are messages too.
  EXPECT_EQ(zelSE_index_main_RAM("{\"one\":{\"MessageID\":\"m1\",\"TEXT\":\"upper keys\",\"ingestionDate\":\"1700000000001\"}}"), 0);
  EXPECT_EQ(parse(search("upper")).ids, Ids{"m1"});
  // Of members whose names differ only in case, the first one is taken.
  EXPECT_EQ(zelSE_index_main_RAM("[{\"Text\":\"firstword\",\"messageID\":\"m8\",\"text\":\"secondword\","
                                 "\"MESSAGEID\":\"m9\",\"ingestionDate\":\"1700000000001\"}]"),
            0);
  EXPECT_EQ(parse(search("firstword")).ids, Ids{"m8"});
  EXPECT_EQ(parse(search("secondword")).total, 0);
  // Non-string values count as absent; a numeric messageId is indexed without one.
  EXPECT_EQ(zelSE_index_main_RAM(batch({msg("m2", "1700000000002", "numbers", "\"senderId\":7,\"tags\":true"),
                                        "{\"messageId\":42,\"ingestionDate\":\"1700000000003\",\"text\":\"numbers\"}",
                                        msg("m2", "1700000000004", "numbers")})
                                     .c_str()),
            0);
  const Result r = parse(search("numbers"));
  EXPECT_EQ(r.total, 3);  // the numeric id is counted ...
  EXPECT_EQ(r.ids, (Ids{"m2", "m2"}));  // ... but not rendered; duplicates stay two documents
  EXPECT_EQ(r.more, 1);
  EXPECT_EQ(parse(search("senderId:7")).total, 0);
}

// A numeric ingestionDate (JavaScript's Date.now()) is taken when it is a
// whole number of milliseconds with 13 digits; other values stay absent, so
// the message is outside every date window.
// The whole batch must be UTF-8, wherever a bad byte sits (in and across
// the eight-byte stretches it is read in, in keys, values or between
// members); escapes give UTF-8 again, and one that cannot (a lone
// surrogate) makes the text unparsable.
TEST_F(IngestionTest, Utf8OfTheWholeBatch) {
  const struct {
    std::string text;  // the message's "text" value as written
    int32_t result;
  } cases[] = {
      {"plain", 0},
      {"caf\xc3\xa9 \xe4\xbc\x9a\xe8\xad\xb0 \xf0\x9f\x98\x80 end", 0},
      {std::string(13, 'a') + "\xc3\xa9" + std::string(6, 'b') + "\xe2\x82\xac", 0},
      {"\\u00e9t\\u00e9 \\ud83d\\ude00", 0},
      {"caf\xe9", -2},                                  // a lead byte without its continuation
      {std::string(15, 'a') + "\xa9", -2},              // a lone continuation byte, mid-stretch
      {"\xc3\xa9\xa9", -2},                           // one continuation too many
      {"\xc0\xaf", -2},                                // overlong
      {"\xed\xa0\x80", -2},                           // an encoded surrogate
      {"\xf4\x90\x80\x80", -2},                      // above U+10FFFF
      {"\\ud83d alone", -2},                            // a lone surrogate escape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    const std::string json = "[{\"messageId\":\"u\",\"ingestionDate\":\"1700000000001\",\"text\":\"marker " + c.text + "\"}]";
    EXPECT_EQ(zelSE_index_main_RAM(json.c_str()), c.result);
    EXPECT_EQ(parse(search("marker")).total, c.result == 0 ? 1 : 0);
  }
  // A bad byte in a key, and one in the last bytes of the batch.
  EXPECT_EQ(zelSE_index_main_RAM("[{\"messageId\":\"k\",\"te\xffxt\":\"x\"}]"), -2);
  EXPECT_EQ(zelSE_index_main_RAM("[{\"messageId\":\"k\"}]\xc3"), -2);
}

TEST_F(IngestionTest, NumericIngestionDates) {
  const struct {
    const char* date;      // the JSON value as written
    const char* expected;  // the stored date, or null when none is stored
  } cases[] = {
      {"1733900000000", "1733900000000"},
      {"1733900000000.0", "1733900000000"},
      {"1.7339e12", "1733900000000"},
      {"1000000000000", "1000000000000"},
      {"9999999999998", "9999999999998"},
      {"1733900000000.5", nullptr},
      {"-1733900000000", nullptr},
      {"999999999999", nullptr},
      {"10000000000000", nullptr},
      {"0", nullptr},
      {"true", nullptr},
      {"null", nullptr},
      {"[1733900000000]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    const std::string json =
        std::string("[{\"messageId\":\"n\",\"text\":\"dated\",\"ingestionDate\":") + c.date + "}]";
    ASSERT_EQ(zelSE_index_main_RAM(json.c_str()), 0);
    // Counting covers the window of all 13-digit dates: an undated message is not counted.
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), c.expected ? 1 : 0);
    CText newest(zelSE_main_RAM_index_get_last_message_timestamp());
    if (c.expected == nullptr) {
      EXPECT_EQ(parse(search("dated")).total, 0);
      EXPECT_EQ(newest.str(), "0000000000000");
      continue;
    }
    EXPECT_EQ(newest.str(), c.expected);
    // Found in a window around it, and not in the one just below it.
    const std::string at = c.expected, next = std::to_string(std::stoll(at) + 1);
    EXPECT_EQ(parse(search("dated", 0, 100, 1, at.c_str(), next.c_str())).ids, Ids{"n"});
    EXPECT_EQ(parse(search("dated", 0, 100, 1, "0000000000000", at.c_str())).total, 0);
    EXPECT_NE(search("dated").find("\"ingestionDate\":\t\"" + at + "\""), std::string::npos);
  }
}

TEST_F(IngestionTest, FilesAttachmentsAndRendering) {
  const std::string json = batch({
      msg("a1", "1700000000001", "with files",
          "\"attachments\":[{\"name\":\"x.PDF\"}],\"attachmentNames\":\"Q3_report-final.PDF/photo.png\""),
      msg("a2", "1700000000002", "null attachments", "\"attachments\":null"),
      msg("a3", "1700000000003", "numeric names", "\"attachmentNames\":5"),
      "{\"messageId\":\"a4\"}",
      msg("a5", "1700000000005", "rendered", "\"renderingBlob\":\"<p>R\\u00e9sum\\u00e9</p>\""),
      msg("a6", "1700000000006", "empty rendering", "\"renderingBlob\":\"\""),
  });
  ASSERT_EQ(zelSE_index_main_RAM(json.c_str()), 0);
  EXPECT_EQ(parse(search("filename:q3_report")).ids, Ids{"a1"});
  EXPECT_EQ(parse(search("filename:final")).ids, Ids{"a1"});
  EXPECT_EQ(parse(search("filetype:image")).ids, Ids{"a1"});
  EXPECT_EQ(parse(search("filetype:pdf")).ids, Ids{"a1"});
  EXPECT_EQ(parse(search("hasfiles:true")).ids, (Ids{"a2", "a1"}));
  EXPECT_EQ(parse(search("hasfiles:false")).ids, (Ids{"a6", "a5", "a3"}));  // a4 has no date: outside every window
  const std::string doc = search("rendered OR empty OR null");
  EXPECT_NE(doc.find("\"renderingBlob\":\t\"<p>Résumé</p>\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"renderingBlob\":\t\"\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"attachments\":\tnull"), std::string::npos) << doc;
}

TEST_F(LibraryTest, AnalysersThroughSearch) {
  const std::string json = batch({
      msg("t1", "1700000000001", "We were running late", "\"tags\":\"project-x urgent\""),
      msg("t2", "1700000000002", "Meet at the Café", "\"tags\":\"fyi\""),
      msg("t3", "1700000000003", "会議は明日です", "\"senderName\":\"Ann\",\"senderAvatar\":\"a.png\""),
  });
  ASSERT_EQ(zelSE_index_main_RAM(json.c_str()), 0);
  const struct {
    const char* query;
    Ids ids;
  } cases[] = {
      {"run", {"t1"}},          {"cafe", {"t2"}},        {"CAFÉ", {"t2"}},
      {"tags:project-x", {"t1"}}, {"tags:project", {}},   {"project-x", {"t1"}},
      {"会議", {"t3"}},          {"Ann", {}},             {"senderName:Ann", {}},
      {"a.png", {}},            {"late -running", {}},   {"\"running late\"", {"t1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(search(c.query)).ids, c.ids) << c.query;
}

TEST_F(LibraryTest, ResultDocumentLayout) {
  ASSERT_EQ(zelSE_index_main_RAM(
                "[{\"messageId\":\"m1\",\"threadId\":\"t1\",\"text\":\"hello \\\"world\\\"\",\"senderId\":\"u1\","
                "\"chatType\":\"direct\",\"sendingApp\":\"desktop\",\"ingestionDate\":\"1700000000000\","
                "\"isPublic\":\"false\",\"entities\":[],\"attachments\":{\"n\":1},\"senderName\":\"Ann\","
                "\"senderAvatar\":\"a.png\",\"senderType\":\"user\",\"renderingBlob\":\"<b>hi</b>\","
                "\"tags\":\"x\",\"attachmentNames\":\"f.txt\"}]"),
            0);
  const std::string expected =
      "{\n\t\"total\":\t1,\n\t\"returned\":\t1,\n\t\"more\":\t0,\n\t\"messages\":\t[{\n"
      "\t\t\t\"messageId\":\t\"m1\",\n\t\t\t\"threadId\":\t\"t1\",\n\t\t\t\"text\":\t\"hello \\\"world\\\"\",\n"
      "\t\t\t\"senderId\":\t\"u1\",\n\t\t\t\"chatType\":\t\"direct\",\n\t\t\t\"sendingApp\":\t\"desktop\",\n"
      "\t\t\t\"ingestionDate\":\t\"1700000000000\",\n\t\t\t\"isPublic\":\t\"false\",\n\t\t\t\"entities\":\t[],\n"
      "\t\t\t\"attachments\":\t{\n\t\t\t\t\"n\":\t1\n\t\t\t},\n\t\t\t\"senderName\":\t\"Ann\",\n"
      "\t\t\t\"senderAvatar\":\t\"a.png\",\n\t\t\t\"senderType\":\t\"user\",\n\t\t\t\"renderingBlob\":\t\"<b>hi</b>\",\n"
      "\t\t\t\"score\":\t\"0.00000000\"\n\t\t}]\n}";
  EXPECT_EQ(search("*:*"), expected);
  EXPECT_EQ(search(nullptr), expected);
  EXPECT_EQ(search("*:* anything after the marker"), expected);
  const std::string empty = "{\n\t\"total\":\t0,\n\t\"returned\":\t0,\n\t\"more\":\t0,\n\t\"messages\":\t[]\n}";
  EXPECT_EQ(search("nothingmatches"), empty);
  EXPECT_EQ(search("caf\xe9"), empty);  // not UTF-8: matches nothing
  // A real score under every sort order.
  for (int sort : {0, 1, 2}) {
    const Result r = parse(search("hello", 0, 10, sort));
    ASSERT_EQ(r.scores.size(), 1u);
    EXPECT_GT(std::stod(r.scores[0]), 0.0) << sort;
  }
}

// The scores a host sees, pinned: the message schema's thirteen searched
// fields, the date clause (which weighs 1 in the query norm and adds 0),
// "%.8f". The values are those of the engine the host was written against.
TEST_F(LibraryTest, ScoresArePinned) {
  ASSERT_EQ(zelSE_index_main_RAM(batch({msg("h1", "1700000000000", "hello")}).c_str()), 0);
  const struct {
    const char* query;
    double score;
  } single[] = {
      {"text:hello", 0.09001607},  // idf^2 / sqrt(idf^2 + 1)
      {"hello", 0.0020016},        // one of thirteen fields: coord 1/13
      {"*:*", 0.0},
  };
  for (const auto& c : single) {
    const Result r = parse(search(c.query, 0, 10, 0));
    ASSERT_EQ(r.scores.size(), 1u) << c.query;
    EXPECT_NEAR(std::stod(r.scores[0]), c.score, 1e-5 * c.score) << c.query;
  }
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);

  ASSERT_EQ(zelSE_index_main_RAM(batch({msg("s1", "1700000000001", "hello world"),
                                        msg("s2", "1700000000002", "hello hello again and again"),
                                        msg("s3", "1700000000003", "goodbye world", "\"tags\":\"hello\"")})
                                     .c_str()),
            0);
  ASSERT_EQ(zelSE_index_realtime_RAM(batch({msg("r1", "1700000000004", "world news")}).c_str()), 0);
  const struct {
    const char* query;
    Ids ids;
    std::vector<std::string> scores;
  } cases[] = {
      {"hello", {"s3", "s1", "s2"}, {"0.02670981", "0.00965559", "0.00955854"}},
      {"world -goodbye", {"r1", "s1"}, {"0.00573268", "0.00573268"}},
      {"\"hello world\" OR news", {"s1", "r1"}, {"0.00910580", "0.00498788"}},
  };
  for (const auto& c : cases) {
    const Result r = parse(search(c.query, 0, 10, 0));
    EXPECT_EQ(r.ids, c.ids) << c.query;
    ASSERT_EQ(r.scores.size(), c.scores.size()) << c.query;
    // Six significant digits; the last two printed may move with rounding.
    for (std::size_t i = 0; i < c.scores.size(); ++i)
      EXPECT_NEAR(std::stod(r.scores[i]), std::stod(c.scores[i]), 1e-5 * std::stod(c.scores[i])) << c.query;
  }
}

TEST_F(LibraryTest, PagingSortsAndWindows) {
  std::vector<std::string> messages;
  for (int i = 0; i < 25; ++i)
    messages.push_back(msg("p" + std::to_string(i), std::to_string(1700000000000LL + i), i % 2 ? "page odd" : "page"));
  ASSERT_EQ(zelSE_index_main_RAM(batch(messages).c_str()), 0);
  Result r = parse(search("page", 20, 10));
  EXPECT_EQ((std::vector<int>{r.total, r.returned, r.more}), (std::vector<int>{25, 5, 1}));
  r = parse(search("page", 0, 25));
  EXPECT_EQ((std::vector<int>{r.total, r.returned, r.more}), (std::vector<int>{25, 25, 0}));
  r = parse(search("page", 30, 10));
  EXPECT_EQ((std::vector<int>{r.total, r.returned, r.more}), (std::vector<int>{25, 0, 1}));

  EXPECT_EQ(parse(search("page", 0, 2, 2)).ids, (Ids{"p0", "p1"}));  // oldest first
  for (int newest : {1, 3, 7, -1}) EXPECT_EQ(parse(search("page", 0, 2, newest)).ids, (Ids{"p24", "p23"}));
  // Relevance: the shorter texts score higher, newest first among equals.
  EXPECT_EQ(parse(search("page", 0, 2, 0)).ids, (Ids{"p24", "p22"}));
  EXPECT_EQ(parse(search("*:*", 0, 2, 0)).ids, (Ids{"p24", "p23"}));

  // The window: lower bound included, upper excluded; other lengths are defaults.
  EXPECT_EQ(parse(search("page", 0, 100, 2, "1700000000003", "1700000000005")).ids, (Ids{"p3", "p4"}));
  EXPECT_EQ(parse(search("page", 0, 100, 2, "170000000000", "17000000000050")).total, 25);
  EXPECT_EQ(parse(search("page", 0, 100, 2, nullptr, nullptr)).total, 25);
  EXPECT_EQ(parse(search("page", 0, 100, 2, "", "1700000000001")).ids, Ids{"p0"});
}

TEST_F(LibraryTest, CountsTimestampsAndTerms) {
  CText none(zelSE_main_RAM_index_get_last_message_timestamp());
  EXPECT_EQ(none.str(), "0000000000000");
  ASSERT_EQ(zelSE_index_main_RAM(batch({msg("c1", "1700000000005", "apple apricot"),
                                        msg("c2", "1700000000009", "banana apple"),
                                        "{\"messageId\":\"c3\",\"text\":\"undated apple\"}",
                                        msg("c4", "17", "short date")})
                                     .c_str()),
            0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 3);  // the undated one is outside every window
  CText newest(zelSE_main_RAM_index_get_last_message_timestamp());
  EXPECT_EQ(newest.str(), "1700000000009");
  CText as_stored(zelSE_main_RAM_index_get_last_message_timestamp_with_query("short"));
  EXPECT_EQ(as_stored.str(), "17");  // returned as stored, whatever its length
  CText with_query(zelSE_main_RAM_index_get_last_message_timestamp_with_query("apricot"));
  EXPECT_EQ(with_query.str(), "1700000000005");
  CText no_match(zelSE_main_RAM_index_get_last_message_timestamp_with_query("zzz"));
  EXPECT_EQ(no_match.str(), "0000000000000");

  LexiconResults out{};
  ASSERT_EQ(zelSE_getLexicons(&out, "ap", "text"), 0);
  std::vector<std::string> terms;
  for (LexiconEntry* e = out.head; e; e = e->next) terms.push_back(e->term);
  EXPECT_EQ(terms, (std::vector<std::string>{"appl", "apricot"}));
  EXPECT_EQ(out.count, 2);
  zelSE_freeLexiconResults(out.head);
  for (const char* field : {"nosuchfield", "senderName", "tags"}) {
    LexiconResults none_out{reinterpret_cast<LexiconEntry*>(0x1), 9};
    EXPECT_EQ(zelSE_getLexicons(&none_out, "", field), 0) << field;
    EXPECT_EQ(none_out.head, nullptr);
    EXPECT_EQ(none_out.count, 0);
  }
  LexiconResults caps{};
  EXPECT_EQ(zelSE_getLexicons(&caps, "Ap", "text"), 0);  // not analysed: no match
  EXPECT_EQ(caps.count, 0);
}

// Every entry point that parses a search text survives nesting far beyond
// any stack: search, the timestamp with a query, deletion by query (RAM and
// disk).
TEST_F(LibraryTest, DeeplyNestedQueryTexts) {
  ASSERT_EQ(zelSE_index_main_RAM(batch({msg("n1", "1700000000001", "alpha beta"),
                                        msg("n2", "1700000000002", "beta gamma")})
                                     .c_str()),
            0);
  ASSERT_EQ(zelSE_index_realtime("disk", batch({msg("d1", "1700000000003", "alpha")}).c_str()), 0);
  std::string open, close;
  for (int i = 0; i < 100000; ++i) {
    open += "(";
    close += ")";
  }
  EXPECT_EQ(parse(search((open + "beta").c_str())).total, 2);
  EXPECT_EQ(parse(search((open + "alpha" + close + " AND beta").c_str())).ids, Ids{"n1"});
  EXPECT_EQ(CText(zelSE_main_RAM_index_get_last_message_timestamp_with_query((open + "alpha").c_str())).str(),
            "1700000000001");
  EXPECT_EQ(zelSE_delete_messages("disk", (open + "alpha").c_str(), "", ""), 0);
  EXPECT_EQ(parse(CText(zelSE_search("disk", "disk", nullptr, "", "", 0, 10, 0)).str()).total, 0);
  EXPECT_EQ(zelSE_delete_messages_from_RAM_index((open + "gamma").c_str(), "", ""), 0);
  EXPECT_EQ(parse(search("*:*")).ids, Ids{"n1"});
}

TEST_F(LibraryTest, IndexFailuresAnswerWithCodes) {
  write_file("afile", "x");
  EXPECT_EQ(zelSE_index_realtime("missing/parent/idx", "[]"), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_index_realtime("afile", "[]"), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_index_realtime(nullptr, "[]"), ZEL_SE_ERR_INDEX_FAILED);
  // A new on-disk index gets its first commit even from null JSON.
  EXPECT_EQ(zelSE_index_realtime("disk", nullptr), -1);
  EXPECT_EQ(zelSE_index_realtime("disk2", batch({msg("d1", "1700000000001", "on disk")}).c_str()), 0);
  const std::string fallback = "{\"more\":0, \"total\":0, \"returned\":0, \"messages\":[]}";
  CText missing(zelSE_search("disk", "nowhere", "x", "", "", 0, 10, 0));
  EXPECT_EQ(missing.str(), fallback);
  std::filesystem::create_directory("empty");
  CText empty(zelSE_search("empty", "disk", "x", "", "", 0, 10, 0));
  EXPECT_EQ(empty.str(), fallback);
  const Result both = parse(CText(zelSE_search("disk", "disk2", "disk", "", "", 0, 10, 0)).str());
  EXPECT_EQ(both.ids, Ids{"d1"});
  const Result twice = parse(CText(zelSE_search("disk2", "disk2", nullptr, "", "", 0, 10, 0)).str());
  EXPECT_EQ(twice.total, 2);
  EXPECT_EQ(CText(zelSE_get_last_message_timestamp("disk2")).str(), "1700000000001");
  EXPECT_EQ(zelSE_get_last_message_timestamp("nowhere"), nullptr);
}

// Little-endian fixed-width integers of the engine's files.
std::uint64_t get_fixed(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Damages the last stored-document block of the one segment of the on-disk
// index at `index` (an unknown codec byte) and seals docs.dat again, so that
// the segment opens and only reading that block fails.
void damage_last_doc_block(const std::filesystem::path& index) {
  std::filesystem::path seg;
  for (const auto& e : std::filesystem::directory_iterator(index))
    if (e.path().filename().string().rfind("seg_", 0) == 0) seg = e.path();
  ASSERT_FALSE(seg.empty());
  cJSON* meta = cJSON_Parse(read_file(seg / "cfmeta.json").c_str());
  ASSERT_NE(meta, nullptr);
  auto span = [&](const char* name, std::size_t* offset, std::size_t* length) {
    cJSON* file = cJSON_GetObjectItem(cJSON_GetObjectItem(meta, "files"), name);
    *offset = static_cast<std::size_t>(cJSON_GetObjectItem(file, "offset")->valuedouble);
    *length = static_cast<std::size_t>(cJSON_GetObjectItem(file, "length")->valuedouble);
  };
  std::size_t docs = 0, docs_length = 0, idx = 0, idx_length = 0;
  span("docs.dat", &docs, &docs_length);
  span("docs.idx", &idx, &idx_length);
  cJSON_Delete(meta);
  std::string cf = read_file(seg / "cf.dat");
  const auto blocks = static_cast<std::size_t>(get_fixed(cf, idx, 4));
  ASSERT_GE(blocks, 3u);
  const auto last = static_cast<std::size_t>(get_fixed(cf, idx + 4 + 12 * (blocks - 1) + 4, 8));
  cf[docs + last] = 9;
  const std::uint64_t sum = XXH3_64bits(cf.data() + docs, docs_length - 8);
  for (int i = 0; i < 8; ++i) cf[docs + docs_length - 8 + i] = static_cast<char>(sum >> (8 * i));
  write_file(seg / "cf.dat", cf);
}

TEST_F(LibraryTest, DamagedStoredBlockFailsTheSearchAndFreesWhatItRendered) {
  std::vector<std::string> messages;
  for (int i = 0; i < 150; ++i)
    messages.push_back(msg("m" + std::to_string(i), std::to_string(1700000000000 + i),
                           "stored block " + std::string(200, static_cast<char>('a' + i % 26)),
                           "\"renderingBlob\":\"<p>rendering " + std::to_string(i) + "</p>\""));
  ASSERT_EQ(zelSE_index_main_RAM(batch(messages).c_str()), 0);
  ASSERT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  ASSERT_EQ(zelSE_ensure_index_exists("empty"), 0);
  ASSERT_EQ(parse(CText(zelSE_search("disk", "empty", nullptr, "", "", 0, 200, 2)).str()).returned, 150);

  damage_last_doc_block("disk");
  // Oldest first: the early blocks render, then the damaged one fails the
  // whole search. Everything rendered before must be released (the
  // sanitizer build's leak check sees it otherwise).
  const Result r = parse(CText(zelSE_search("disk", "empty", nullptr, "", "", 0, 200, 2)).str());
  EXPECT_EQ(r.total, 0);
  EXPECT_TRUE(r.ids.empty());
}

}  // namespace
}  // namespace zelse::testing
