// A message's language: the host's tag, its scripts, the detector; and the
// stemmer each language maps onto.
#include <gtest/gtest.h>

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cstring>
#include <string>

#include "library/message_language.h"

namespace {

using zelse::detect_language;
using zelse::message_language;
using zelse::primary_language;
using zelse::stemmer_for;

TEST(MessageLanguageTest, DetectedFromText) {
  const struct {
    const char* text;
    const char* language;  // "" for unknown
  } cases[] = {
      {"Давай встретимся завтра после работы, я позвоню тебе вечером", "ru"},
      {"Кто-нибудь знает, во сколько начинается встреча?", "ru"},
      {"Ich komme heute etwas später nach Hause, wartet nicht mit dem Essen", "de"},
      {"¿Alguien sabe a qué hora empieza la reunión de mañana?", "es"},
      {"Je serai en retard ce soir, commencez le dîner sans moi", "fr"},
      {"Alguém sabe a que horas começa a reunião amanhã de manhã?", "pt"},
      {"Yarın sabah toplantıdan önce seni arayacağım, telefonunu açık tut", "tr"},
      {"Does anyone know what time the meeting starts tomorrow morning?", "en"},
      // Scripts that one language writes decide alone, however short.
      {"Καλημέρα", "el"},
      {"今日は雨です", "ja"},
      {"明天见", "zh"},
      {"안녕하세요", "ko"},
      // Too short or holding no letters: unknown rather than a guess.
      {"ok", ""},
      {"lol", ""},
      {"", ""},
      {"12:30 👍", ""},
      {"!!! ???", ""},
      // Mixed: the language most of the text is in.
      {"Ребята, я скинул вам ссылку на meeting notes, посмотрите до завтрашнего созвона", "ru"},
      {"Wir treffen uns morgen um acht am Bahnhof, also see you there", "de"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_language(c.text), c.language) << c.text;
}

// The detector's settings change its cost, not its answers: the quick
// reading of Latin and Cyrillic letters agrees with ICU's properties, and a
// text too short for the detector to be sure is unknown either way.
TEST(MessageLanguageTest, QuickSettingsAnswerAsTheFullReading) {
  for (UChar32 c = 0x80; c < 0x530; ++c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (c >= 0xC0 && c < 0x250) {
      EXPECT_EQ(u_isalpha(c) && script == USCRIPT_LATIN, c != 0xD7 && c != 0xF7) << std::hex << c;
    }
    if (c >= 0x400) {
      EXPECT_EQ(u_isalpha(c) && script == USCRIPT_CYRILLIC, c < 0x482 || c > 0x489) << std::hex << c;
    }
  }
  const zelse::DetectionSettings full{1 << 20, 0, false, false};
  for (const char* text : {"Давай встретимся завтра после работы", "Ich komme heute etwas später nach Hause",
                           "ok", "lol", "Ça va", "Привет!", "Größe", "12:30 👍"}) {
    EXPECT_EQ(detect_language(text), detect_language(text, full)) << text;
  }
  // Russian's own letters decide alone, however short the text; the other
  // Cyrillic alphabets' letters leave it to the detector.
  EXPECT_EQ(detect_language("Ты где?"), "ru");
  EXPECT_EQ(detect_language("Это всё"), "ru");
  for (const char* text : {"Привіт, як справи? Що робиш сьогодні ввечері? Ти де?",        // Ukrainian
                           "Мы ўсе сёння ідзём у кіно, а ты?",                             // Belarusian
                           "Бир эле сөз менен айтканда, баары жакшы болот ээ",             // Kyrgyz
                           "Здравей, как си? Какво правиш днес вечерта? Ще дойдеш ли?"})  // Bulgarian
    EXPECT_NE(detect_language(text), "ru") << text;
  // A long text is read from its beginning.
  std::string long_text;
  while (long_text.size() < 20000) long_text += "Ich komme heute etwas später nach Hause, wartet nicht. ";
  EXPECT_EQ(detect_language(long_text), "de");
}

TEST(MessageLanguageTest, HostTagWins) {
  // A message the host tags wrongly is taken in the host's language.
  EXPECT_EQ(message_language("de", "Давай встретимся завтра после работы, я позвоню тебе вечером"), "de");
  EXPECT_EQ(message_language("pt-BR", "ok"), "pt");
  EXPECT_EQ(message_language("EN_us", "Je serai en retard ce soir, commencez le dîner sans moi"), "en");
  // A tag that is no language tag counts as absent: the text decides.
  for (const char* bad : {"", "x", "russian", "ru--RU", "ru-", "r1", "und", "qab", "ру"})
    EXPECT_EQ(message_language(bad, "Давай встретимся завтра после работы, я позвоню тебе вечером"), "ru")
        << bad;
  EXPECT_EQ(message_language(nullptr, "Je serai en retard ce soir, commencez le dîner sans moi"), "fr");
}

TEST(MessageLanguageTest, PrimaryLanguage) {
  const struct {
    const char* tag;
    const char* primary;
  } cases[] = {{"ru", "ru"},       {"pt-BR", "pt"}, {"sr-Latn-RS", "sr"}, {"zh_Hant", "zh"}, {"FIL", "fil"},
               {"iw", "he"},       {"in", "id"},    {"und", ""},          {"zxx", ""},       {"-ru", ""},
               {"ru RU", ""},      {"abcd", ""},    {"en-", ""},          {"e", ""}};
  for (const auto& c : cases) EXPECT_EQ(primary_language(c.tag), c.primary) << c.tag;
}

TEST(MessageLanguageTest, StemmersExistAndOthersGetNone) {
  // Every algorithm of the table is one that libstemmer has.
  for (const zelse::LanguageStemmer* s = zelse::kLanguageStemmers; s->language != nullptr; ++s) {
    sb_stemmer* stemmer = sb_stemmer_new(s->algorithm, "UTF_8");
    EXPECT_NE(stemmer, nullptr) << s->algorithm;
    if (stemmer) sb_stemmer_delete(stemmer);
  }
  EXPECT_STREQ(stemmer_for("ru"), "russian");
  EXPECT_STREQ(stemmer_for("pt"), "portuguese");
  EXPECT_STREQ(stemmer_for("tr"), "turkish");
  EXPECT_STREQ(stemmer_for("nb"), "norwegian");
  for (const char* none : {"", "zh", "ja", "pl", "cs", "uk", "xx", "pt-BR"}) EXPECT_EQ(stemmer_for(none), nullptr) << none;
}

}  // namespace
