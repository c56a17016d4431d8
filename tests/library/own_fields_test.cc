// The library's own fields: each message's language and its emoji, indexed
// beside the message fields; and every answer of the entry points over the
// message fields exactly as an index without them gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/search/searcher.h"
#include "engine/search/term_query.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "library/runtime.h"
#include "tests/library/library_fixture.h"

namespace {

using zelse::runtime_vars;
namespace field = zelse::field;

// One message of each language, a mis-tagged one, short and mixed ones.
const char kMessages[] = R"([
  {"messageId":"ru1","ingestionDate":"1700000000001","text":"Давай перенесём встречу на завтра, я позвоню вечером"},
  {"messageId":"ru2","ingestionDate":"1700000000002","text":"Кто придёт на встречи в пятницу? Напишите мне"},
  {"messageId":"de1","ingestionDate":"1700000000003","text":"Die Kinder spielen heute im Garten, wir kommen später"},
  {"messageId":"es1","ingestionDate":"1700000000004","text":"Mañana tenemos reuniones importantes con los clientes nuevos"},
  {"messageId":"fr1","ingestionDate":"1700000000005","text":"Nous allons manger chez mes parents ce soir, tu viens avec nous?"},
  {"messageId":"pt1","ingestionDate":"1700000000006","text":"As crianças estão brincando no parque com os amigos delas"},
  {"messageId":"tr1","ingestionDate":"1700000000007","text":"Yarın sabah toplantılardan önce seni arayacağım, telefonunu açık tut"},
  {"messageId":"en1","ingestionDate":"1700000000008","text":"The meetings tomorrow are running late, see you at lunch"},
  {"messageId":"tag1","ingestionDate":"1700000000009","language":"es","text":"Die Kinder spielen heute im Garten, wir kommen später"},
  {"messageId":"br1","ingestionDate":"1700000000010","language":"pt-BR","text":"ok"},
  {"messageId":"short1","ingestionDate":"1700000000011","text":"ok"},
  {"messageId":"mix1","ingestionDate":"1700000000012","text":"Ребята, посмотрите meeting notes до завтрашнего созвона, там всё про встречи"},
  {"messageId":"none1","ingestionDate":"1700000000013","tags":"x"},
  {"messageId":"emo1","ingestionDate":"1700000000015","text":"Поздравляю всех с праздником 🎉🎉 👍🏽"},
  {"messageId":"emo2","ingestionDate":"1700000000016","text":"👍"},
  {"messageId":"emo3","ingestionDate":"1700000000017","text":"🇫🇷 1️⃣ 👨‍👩‍👧 ❤️"}
])";

class OwnFieldsTest : public zelse::testing::LibraryTest {
 protected:
  // The runtime indexes the message fields alone; these tests give it the
  // schema with the library's own fields, and empty indexes of it.
  void SetUp() override {
    LibraryTest::SetUp();
    runtime_vars.schema = zelse::make_message_schema(true);
    runtime_vars.query_schema = zelse::query_fields(runtime_vars.schema);
    zelse::clear_ram_index(zelse::RamIndex::kMain);
    zelse::clear_ram_index(zelse::RamIndex::kRealtime);
  }
  // The messageIds of the main RAM index's messages holding `term` in `name`, sorted.
  std::vector<std::string> holding(const std::string& name, const std::string& term) {
    auto searcher = engine::IndexSearcher::Open(runtime_vars.main_folder, runtime_vars.schema);
    engine::Hits hits = searcher->Hits(engine::TermQuery(name, term), 0, 100);
    std::vector<std::string> ids;
    while (auto hit = hits.Next()) ids.push_back(hit->fields.Extract(field::kMessageId)->bytes);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  using Ids = std::vector<std::string>;
  // The entry points' answers on the main RAM index of the runtime's schema
  // and on one of the message fields alone holding the same messages,
  // before and after a deletion by query.
  void expect_answers_as_without_the_own_fields();
};

TEST_F(OwnFieldsTest, LanguagesAndEmojiPerMessage) {
  ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
  const struct {
    const char* language;
    Ids ids;
  } languages[] = {
      {"ru", {"emo1", "mix1", "ru1", "ru2"}}, {"de", {"de1"}},          {"es", {"es1", "tag1"}}, {"fr", {"fr1"}},
      {"pt", {"br1", "pt1"}},         {"tr", {"tr1"}},          {"en", {"en1"}},
  };
  for (const auto& l : languages) EXPECT_EQ(holding(field::kLanguage, l.language), l.ids) << l.language;

  // Emoji, whole and folded; a message of emoji alone has no language.
  const struct {
    const char* term;
    Ids ids;
  } emoji[] = {{"🎉", {"emo1"}}, {"👍", {"emo1", "emo2"}}, {"👍🏽", {}}, {"🇫🇷", {"emo3"}},
               {"1⃣", {"emo3"}}, {"👨‍👩‍👧", {"emo3"}},       {"❤", {"emo3"}},  {"👨", {}}};
  for (const auto& e : emoji) EXPECT_EQ(holding(field::kEmoji, e.term), e.ids) << e.term;
  EXPECT_EQ(holding(field::kLanguage, ""), Ids{});
}

// Every answer of the entry points over the message fields, on an index with
// the library's own fields and on one without them.
std::vector<std::string> answers() {
  std::vector<std::string> out;
  for (const char* q : {"встречу", "встреч", "Kinder", "reuniones", "meetings", "meet", "ok", "language:ru",
                        "text.russian:встреч", "emoji:x", "text:встречи", "*:*", "Kinder OR ok", "\"im Garten\"",
                        "tags:x", "crianças", "🎉", "👍🏽", "-"}) {
    for (int sort : {0, 1, 2}) {
      char* r = zelSE_RAM_index_search(q, "0000000000000", "9999999999999", 0, 100, sort);
      out.push_back(r ? r : "(null)");
      zelSE_free_results(r);
    }
    char* t = zelSE_main_RAM_index_get_last_message_timestamp_with_query(q);
    out.push_back(t ? t : "(null)");
    free(t);
  }
  out.push_back(std::to_string(zelSE_get_main_RAM_message_count()));
  for (const char* f : {"text", "tags", "language", "text.russian", "emoji", "messageId"}) {
    for (const char* prefix : {"", "в", "k"}) {
      LexiconResults terms = {nullptr, 0};
      std::string listed = std::to_string(zelSE_getLexicons(&terms, prefix, f)) + ":";
      for (LexiconEntry* e = terms.head; e != nullptr; e = e->next) listed += std::string(e->term) + ",";
      zelSE_freeLexiconResults(terms.head);
      out.push_back(listed);
    }
  }
  return out;
}

TEST_F(OwnFieldsTest, EntryPointsAnswerAsWithoutTheOwnFields) { expect_answers_as_without_the_own_fields(); }

// The runtime's schema: the message fields and the emoji field.
TEST_F(OwnFieldsTest, EntryPointsAnswerAsWithoutTheEmojiField) {
  runtime_vars.schema = zelse::make_message_schema();
  runtime_vars.query_schema = zelse::query_fields(runtime_vars.schema);
  ASSERT_NE(runtime_vars.schema->Fetch_Type(field::kEmoji), nullptr);
  ASSERT_EQ(runtime_vars.schema->Fetch_Type(field::kLanguage), nullptr);
  zelse::clear_ram_index(zelse::RamIndex::kMain);
  expect_answers_as_without_the_own_fields();
}

void OwnFieldsTest::expect_answers_as_without_the_own_fields() {
  // The same messages in an index of the message fields alone, as indexes
  // written before the library's own fields were.
  auto bare_schema = zelse::query_fields(runtime_vars.schema);
  ASSERT_EQ(bare_schema->Num_Fields(), 18u);
  auto bare = std::make_shared<engine::RAMFolder>("mainindex");
  {
    engine::Indexer indexer(bare_schema, bare, engine::Indexer::kCreate);
    ASSERT_EQ(zelse::index_messages_json(indexer, kMessages), 0);
    indexer.Optimize();
    indexer.Commit();
  }
  ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
  auto with_own = runtime_vars.main_folder;
  const std::vector<std::string> own_answers = answers();
  runtime_vars.main_folder = bare;
  const std::vector<std::string> bare_answers = answers();
  ASSERT_EQ(own_answers.size(), bare_answers.size());
  for (std::size_t i = 0; i < own_answers.size(); ++i) EXPECT_EQ(own_answers[i], bare_answers[i]) << i;

  // Deletion by query removes the same messages from both.
  for (auto folder : {with_own, bare}) {
    runtime_vars.main_folder = folder;
    ASSERT_EQ(zelSE_delete_messages_from_RAM_index("Kinder OR встречу", "0000000000000", "9999999999999"), 0);
  }
  runtime_vars.main_folder = with_own;
  const std::vector<std::string> own_after = answers();
  runtime_vars.main_folder = bare;
  EXPECT_EQ(own_after, answers());
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 13);

  // Messages added to an index written without the fields gain them; the
  // older ones keep answering as before.
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"ru9","ingestionDate":"1700000000014","text":"Встречи отменили, всем спасибо"}])"), 0);
  if (runtime_vars.schema->Fetch_Type(field::kLanguage) != nullptr) {
    EXPECT_EQ(holding(field::kLanguage, "ru"), Ids{"ru9"});
  }
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 14);
}

}  // namespace
