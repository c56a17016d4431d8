// A finished word of zelSE_search_request matched through each message's
// language: a table of typed words and the messages found, per language; the
// host's tag winning over the text; short and mixed messages; "languages"
// narrowing; highlights of a form found so; words being typed and phrases
// keeping their rules; and an index written without the language field.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/store/ram_folder.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "library/runtime.h"
#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

using Ids = std::vector<std::string>;

const char kMessages[] = R"([
  {"messageId":"ru1","ingestionDate":"1700000000001","text":"Давай перенесём встречу на завтра, я позвоню вечером"},
  {"messageId":"ru2","ingestionDate":"1700000000002","text":"Кто придёт на встречи в пятницу? Напишите мне"},
  {"messageId":"ru3","ingestionDate":"1700000000003","text":"Новый проект оказался очень интересным для всей команды"},
  {"messageId":"ru4","ingestionDate":"1700000000004","text":"Новая версия программы вышла вчера вечером"},
  {"messageId":"de1","ingestionDate":"1700000000005","text":"Die Kinder spielen heute im Garten, wir kommen später"},
  {"messageId":"de2","ingestionDate":"1700000000006","text":"Mein Kind geht jeden Morgen gern zur Schule"},
  {"messageId":"es1","ingestionDate":"1700000000007","text":"Mañana tenemos reuniones importantes con los clientes nuevos"},
  {"messageId":"es2","ingestionDate":"1700000000008","text":"Vamos a tener una fiesta grande en la casa de mis padres"},
  {"messageId":"fr1","ingestionDate":"1700000000009","text":"Nous allons manger chez mes parents ce soir, tu viens avec nous?"},
  {"messageId":"fr2","ingestionDate":"1700000000010","text":"Je mange toujours une pomme avant de partir au travail le matin"},
  {"messageId":"pt1","ingestionDate":"1700000000011","text":"As crianças estão brincando no parque com os amigos delas"},
  {"messageId":"pt2","ingestionDate":"1700000000012","text":"Ontem a menina brincou sozinha no jardim da casa da avó"},
  {"messageId":"tr1","ingestionDate":"1700000000013","text":"Yarın sabah arkadaşlarımla toplantıdan önce seni arayacağım, telefonunu açık tut"},
  {"messageId":"tr2","ingestionDate":"1700000000014","text":"Toplantı bugün saat üçte başlıyor, lütfen geç kalma arkadaşım"},
  {"messageId":"en1","ingestionDate":"1700000000015","text":"The meetings tomorrow are running late, see you at lunch"},
  {"messageId":"en2","ingestionDate":"1700000000016","text":"I met him at the meeting about the new budget"},
  {"messageId":"tag1","ingestionDate":"1700000000017","language":"de","text":"Давай перенесём встречу на следующую неделю, хорошо?"},
  {"messageId":"short1","ingestionDate":"1700000000018","text":"встречи?"},
  {"messageId":"short2","ingestionDate":"1700000000020","text":"Kinder!"},
  {"messageId":"mix1","ingestionDate":"1700000000019","text":"Ребята, посмотрите meeting notes до завтрашнего созвона, там всё про встречи"}
])";

class RequestLanguagesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    runtime_vars.schema = make_message_schema(true);
    runtime_vars.query_schema = query_fields(runtime_vars.schema);
    clear_ram_index(RamIndex::kMain);
    clear_ram_index(RamIndex::kRealtime);
    ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
  }
  std::string raw(const std::string& request) { return CText(zelSE_search_request(request.c_str())).str(); }
  // The ids found, sorted.
  Ids ids(const std::string& request) {
    Ids out;
    const std::string text = raw(request);
    cJSON* root = cJSON_Parse(text.c_str());
    if (cJSON* ms = root ? cJSON_GetObjectItemCaseSensitive(root, "messages") : nullptr)
      for (cJSON* m = ms->child; m; m = m->next) out.push_back(cJSON_GetObjectItemCaseSensitive(m, "messageId")->valuestring);
    cJSON_Delete(root);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RequestLanguagesTest, FinishedWordsFindTheFormsOfTheirStem) {
  const struct {
    const char* text;
    Ids ids;
  } kCases[] = {
      {"встреча ", {"mix1", "ru1", "ru2", "short1"}},  // встречу, встречи; not tag1 (the host said German)
      {"Встречи ", {"mix1", "ru1", "ru2", "short1"}},  // short1 by the word itself
      {"новые ", {"ru3", "ru4"}},  // новый (stored as "новыи"), новая
      {"интересный ", {"ru3"}},  // интересным
      {"Kind ", {"de1", "de2"}},  // Kinder; not short2, too short to tell its language
      {"Kinder ", {"de1", "de2", "short2"}},  // short2 by the word itself
      {"Kindern ", {"de1", "de2"}},
      {"tener ", {"es1", "es2"}},  // tenemos
      {"mangera ", {"fr1", "fr2"}},  // manger, mange
      {"brincar ", {"pt1", "pt2"}},  // brincando, brincou
      {"arkadaş ", {"tr1", "tr2"}},  // arkadaşlarımla, arkadaşım
      {"telefonlar ", {"tr1"}},  // telefonunu
      {"meeting ", {"en1", "en2", "mix1"}},  // English: the text field's own stems, every language
      {"meet ", {"en1", "en2", "mix1"}},
      {"новые проект ", {"ru3"}},  // every word must match
      {"Kind Garten ", {"de1"}},
      {"Kindergarten ", {}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ids(std::string(R"({"text":")") + c.text + R"("})"), c.ids) << c.text;
}

TEST_F(RequestLanguagesTest, WordsBeingTypedAndPhrasesKeepTheirRules) {
  // The last word without a space after it is being typed: its prefix rules alone.
  EXPECT_EQ(ids(R"({"text":"встреча"})"), Ids{});
  EXPECT_EQ(ids(R"({"text":"встреч"})"), (Ids{"mix1", "ru1", "ru2", "short1", "tag1"}));
  EXPECT_EQ(ids(R"({"text":"встреча", "prefix":"none"})"), (Ids{"mix1", "ru1", "ru2", "short1"}));
  EXPECT_EQ(ids(R"({"text":"встреча ", "prefix":"all"})"), Ids{});
  EXPECT_EQ(ids(R"({"text":"\"встреча\""})"), Ids{});
  // Only the text field is stemmed so.
  EXPECT_EQ(ids(R"({"text":"встреча ", "fields":["tags"]})"), Ids{});
}

TEST_F(RequestLanguagesTest, LanguagesNarrowTheStems) {
  const struct {
    const char* languages;
    Ids ids;
  } kCases[] = {
      {R"(["ru"])", {"mix1", "ru1", "ru2", "short1"}},
      {R"(["ru-RU", "de"])", {"mix1", "ru1", "ru2", "short1"}},
      {R"(["de"])", {}},
      {R"([])", {}},
      {R"("ru")", {"mix1", "ru1", "ru2", "short1"}},
      {R"(null)", {"mix1", "ru1", "ru2", "short1"}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ids(std::string(R"({"text":"встреча ", "languages":)") + c.languages + "}"), c.ids) << c.languages;
  // German narrowed to German still finds Kinder; the word's own forms never narrow.
  EXPECT_EQ(ids(R"({"text":"Kind ", "languages":["de"]})"), (Ids{"de1", "de2"}));
  EXPECT_EQ(ids(R"({"text":"Kinder ", "languages":["ru"]})"), (Ids{"de1", "short2"}));

  for (const char* bad : {R"(["russian"])", R"(["r"])", R"(["und"])", R"([1])", R"(true)", R"(["ru", ""])"}) {
    const std::string answer = raw(std::string(R"({"text":"встреча ", "languages":)") + bad + "}");
    EXPECT_NE(answer.find("\"code\":-1"), std::string::npos) << bad << ": " << answer;
    EXPECT_NE(answer.find("languages"), std::string::npos) << answer;
  }
}

TEST_F(RequestLanguagesTest, HighlightsMarkTheFormsFound) {
  const std::string answer =
      raw(R"({"text":"встреча ", "sort":"oldest", "limit":1, "highlight":{"snippet":30}})");
  // ru1: "Давай перенесём встречу на завтра": встречу at bytes 31-45.
  const std::string text = "Давай перенесём встречу";
  const std::size_t start = text.find("встречу");
  EXPECT_NE(answer.find("\"highlights\":{\"text\":[[" + std::to_string(start) + "," +
                        std::to_string(text.size()) + "]]}"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("встречу"), std::string::npos) << answer;

}

TEST_F(RequestLanguagesTest, AFormRanksAsTheWholeWord) {
  clear_ram_index(RamIndex::kMain);
  ASSERT_EQ(zelSE_index_main_RAM(R"([
    {"messageId":"r1","ingestionDate":"1700000000001","language":"ru","text":"летом тепло"},
    {"messageId":"r2","ingestionDate":"1700000000002","language":"ru","text":"пять лет"}])"),
            0);
  for (const char* request : {R"({"text":"лет "})", R"({"text":"летом "})", R"({"text":"лет ", "match":"inside"})"}) {
    const std::string answer = raw(request);
    cJSON* root = cJSON_Parse(answer.c_str());
    ASSERT_NE(root, nullptr);
    std::vector<double> scores;
    for (cJSON* m = cJSON_GetObjectItemCaseSensitive(root, "messages")->child; m; m = m->next)
      scores.push_back(cJSON_GetObjectItemCaseSensitive(m, "score")->valuedouble);
    cJSON_Delete(root);
    ASSERT_EQ(scores.size(), 2u) << answer;
    EXPECT_DOUBLE_EQ(scores[0], scores[1]) << request << ": " << answer;
  }
}

TEST_F(RequestLanguagesTest, AnIndexWithoutTheLanguageFieldAnswersAsBefore) {
  // The messages indexed without the library's own fields: no language is
  // known, every word matches by its own forms alone.
  auto bare = std::make_shared<engine::RAMFolder>("mainindex");
  {
    engine::Indexer indexer(query_fields(runtime_vars.schema), bare, engine::Indexer::kCreate);
    ASSERT_EQ(index_messages_json(indexer, kMessages), 0);
    indexer.Commit();
  }
  runtime_vars.main_folder = bare;
  EXPECT_EQ(ids(R"({"text":"встреча "})"), Ids{});
  EXPECT_EQ(ids(R"({"text":"встречи "})"), (Ids{"mix1", "ru2", "short1"}));
  EXPECT_EQ(ids(R"({"text":"Kind "})"), Ids{"de2"});
}

}  // namespace
}  // namespace zelse::testing
