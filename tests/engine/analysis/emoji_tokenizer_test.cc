// Emoji as terms: whole sequences, folded variants, and what is no emoji.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "engine/analysis/emoji_tokenizer.h"
#include "engine/analysis/poly_analyzer.h"

namespace {

using engine::EmojiTokenizer;

std::vector<std::string> terms(const std::string& text) {
  std::vector<std::string> out;
  for (const engine::Token& t : EmojiTokenizer().Split(text)) out.push_back(t.text);
  return out;
}

using Terms = std::vector<std::string>;

TEST(EmojiTokenizerTest, WholeSequencesFolded) {
  const struct {
    const char* text;
    Terms terms;
  } cases[] = {
      {"🎉", {"🎉"}},
      {"party 🎉🎉 tonight", {"🎉", "🎉"}},
      {"great👍", {"👍"}},
      // Skin tones and variation selectors fold away.
      {"👍🏽", {"👍"}},
      {"👍🏿👍", {"👍", "👍"}},
      {"❤️ ❤", {"❤", "❤"}},
      {"☺︎", {"☺"}},
      // ZWJ sequences are one term, tones folded inside them too.
      {"👨‍👩‍👧‍👦", {"👨‍👩‍👧‍👦"}},
      {"👩🏽‍💻 at work", {"👩‍💻"}},
      {"🏃‍♀️", {"🏃‍♀"}},
      {"🏳️‍🌈", {"🏳‍🌈"}},
      // A ZWJ not followed by a pictograph ends the emoji.
      {"👍‍x", {"👍"}},
      // Flags: pairs of regional indicators; a lone one is nothing.
      {"🇫🇷🇩🇪", {"🇫🇷", "🇩🇪"}},
      {"🇫", {}},
      {"🏴󠁧󠁢󠁳󠁣󠁴󠁿", {"🏴󠁧󠁢󠁳󠁣󠁴󠁿"}},
      // Keycaps, with or without the selector; bare digits, # and * are no emoji.
      {"1️⃣ 2⃣ #️⃣", {"1⃣", "2⃣", "#⃣"}},
      {"call 555 #3 *", {}},
      // Words, punctuation and symbols that are no emoji give nothing.
      {"Привет, как дела? — «ок» … 10:30", {}},
      {"", {}},
      {"a → b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(c.text), c.terms) << c.text;
}

TEST(EmojiTokenizerTest, OffsetsTakeInTheWholeSequence) {
  const std::string text = "ok 👍🏽 and 🇫🇷";
  const std::vector<engine::Token> tokens = EmojiTokenizer().Split(text);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(text.substr(tokens[0].start, tokens[0].end - tokens[0].start), "👍🏽");
  EXPECT_EQ(text.substr(tokens[1].start, tokens[1].end - tokens[1].start), "🇫🇷");
}

TEST(EmojiTokenizerTest, QuickLookNeverMissesAnEmoji) {
  EXPECT_FALSE(EmojiTokenizer::May_Hold_Emoji("plain ascii 123 #*"));
  EXPECT_FALSE(EmojiTokenizer::May_Hold_Emoji("Ünïcödé и кириллица"));
  for (const char* t : {"©", "®", "‼", "⁉", "🎉", "x1⃣", "ℹ", "↔", "⌚", "☀", "⭐", "〰", "〽", "㊗", "㊙", "🀄", "🇫"})
    EXPECT_TRUE(EmojiTokenizer::May_Hold_Emoji(t)) << t;
  // Punctuation, currency and CJK text are no reason to look.
  EXPECT_FALSE(EmojiTokenizer::May_Hold_Emoji("it’s “quoted” – so… 5 € ‰ ⁂ 東京タワー 한국어 ｱ"));
  // Every character with an emoji property (as the tokenizer reads them).
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (!u_hasBinaryProperty(c, UCHAR_EMOJI) && !u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) continue;
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, c, error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(EmojiTokenizer::May_Hold_Emoji(std::string_view(buf, static_cast<std::size_t>(len)))) << std::hex << c;
  }
}

TEST(EmojiTokenizerTest, DescribesItselfForTheSchema) {
  cJSON* d = EmojiTokenizer().Dump();
  auto loaded = engine::Analyzer::Load(d);
  cJSON_Delete(d);
  std::vector<std::string> out;
  for (const engine::Token& t : loaded->Split("yes 👍🏻")) out.push_back(t.text);
  EXPECT_EQ(out, Terms{"👍"});
}

}  // namespace
