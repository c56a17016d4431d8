// The analysers, alone and in the three chains the message schema uses.
#include "engine/analysis/analyzer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "engine/util/error.h"

namespace engine {
namespace {

const char* kFileNamePattern = "[^.,<>/?;:\\s'\"{}\\[\\]\\\\|`~!@#$%^&*()=+\\n\\r\\t-]+";

std::shared_ptr<Analyzer> text_analyzer() {
  return std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<StandardTokenizer>(), std::make_shared<Normalizer>("", true, true),
      std::make_shared<SnowballStemmer>("en")});
}

std::shared_ptr<Analyzer> regex_analyzer(const std::string& pattern) {
  return std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<Normalizer>("", true, true), std::make_shared<RegexTokenizer>(pattern)});
}

std::vector<std::string> terms(const Analyzer& a, const std::string& text) {
  std::vector<std::string> out;
  for (const Token& t : a.Split(text)) out.push_back(t.text);
  return out;
}

using Terms = std::vector<std::string>;

TEST(AnalyzerTest, TextChain) {
  auto a = text_analyzer();
  const struct {
    const char* text;
    Terms expected;
  } cases[] = {
      {"running", {"run"}},
      {"Café", {"cafe"}},
      {"The Meetings were RUNNING late", {"the", "meet", "were", "run", "late"}},
      {"can't e.g. 3.14 q3_report", {"can't", "e.g", "3.14", "q3_report"}},
      {"東京タワーに行きました", {"東", "京", "タワー", "に", "行", "き", "ま", "し", "た"}},
      {"I ❤️ pizza 🍕!", {"i", "pizza"}},
      {"Ｆｕｌｌｗｉｄｔｈ ＡＢＣ", {"fullwidth", "abc"}},
      {"naïve résumé", {"naiv", "resum"}},
      {"", {}},
      {"  ...  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(*a, c.text), c.expected) << c.text;
}

// Word boundaries of the "text" tokeniser, the host's engine's rules.
TEST(AnalyzerTest, StandardTokenizerBoundaries) {
  StandardTokenizer tokenizer;
  const struct {
    const char* text;
    Terms expected;
  } cases[] = {
      // "." and apostrophes join letter-letter and digit-digit
      {"example.com john.doe 3.14 don't don\u2019t e.g. a.1", {"example.com", "john.doe", "3.14", "don't", "don\u2019t", "e.g", "a", "1"}},
      // ":" joins letters only; "," and ";" digits only; "_" always
      {"colon:word mailto:someone 10:30 x:3", {"colon:word", "mailto:someone", "10", "30", "x", "3"}},
      {"1,000.50 a,b 1;2 mp3 3d a_b _x x_ __", {"1,000.50", "a", "b", "1;2", "mp3", "3d", "a_b", "_x", "x_"}},
      // "@" and the other symbols split
      {"a@b.c @alice john.doe@example.com", {"a", "b.c", "alice", "john.doe", "example.com"}},
      {"a-b c/d e+f g#h $5 50% i&j k?l=m [n] (o) {p} <q> \"r\" 's' `t`",
       {"a", "b", "c", "d", "e", "f", "g", "h", "5", "50", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"}},
      {"x\U0001F600y \U0001F44D\U0001F3FDok", {"x", "y", "ok"}},
      // scripts written without spaces: one token per character (with its
      // marks); Katakana and Hangul runs whole
      {"日本語のテキスト", {"日", "本", "語", "の", "テキスト"}},
      {"ｶﾀｶﾅ 한국어 문장입니다", {"ｶﾀｶﾅ", "한국어", "문장입니다"}},
      {"ภาษา", {"ภ", "า", "ษ", "า"}},
      {"กิน", {"กิ", "น"}},
      {"ລາວ", {"ລ", "າ", "ວ"}},
      {"ខ្មែរ", {"ខ្", "មែ", "រ"}},
      {"မြန်မာ", {"မြ", "န်", "မာ"}},
      // fullwidth letters and digits
      {"ＡＢＣ１２３ ＡＢＣ １２", {"ＡＢＣ１２３", "ＡＢＣ", "１２"}},
      {"naïve cafe\u0301", {"naïve", "cafe\u0301"}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(tokenizer, c.text), c.expected) << c.text;
  // Through the whole "text" chain.
  auto a = text_analyzer();
  EXPECT_EQ(terms(*a, "ping @alice"), (Terms{"ping", "alic"}));
  EXPECT_EQ(terms(*a, "ＡＢＣ１２３"), (Terms{"abc123"}));
  EXPECT_EQ(terms(*a, "text:meeting"), (Terms{"text:meet"}));
}

TEST(AnalyzerTest, WhitespaceAndFileNameChains) {
  auto tags = regex_analyzer("\\S+");
  EXPECT_EQ(terms(*tags, "project-x URGENT\tfyi"), (Terms{"project-x", "urgent", "fyi"}));
  EXPECT_EQ(terms(*tags, "déjà-vu"), (Terms{"deja-vu"}));

  auto files = regex_analyzer(kFileNamePattern);
  EXPECT_EQ(terms(*files, "Q3_report-final.PDF"), (Terms{"q3_report", "final", "pdf"}));
  // Full-width punctuation splits like ASCII: NFKC runs before tokenising.
  EXPECT_EQ(terms(*files, "Q3_report－final．PDF"), (Terms{"q3_report", "final", "pdf"}));
  EXPECT_EQ(terms(*files, "a b/c.d"), (Terms{"a", "b", "c", "d"}));
}

TEST(AnalyzerTest, AsciiFastPathAgreesWithIcu) {
  StandardTokenizer fast(true), icu(false);
  std::mt19937 rng(7);
  const std::string alphabet = "abcXYZ019_ .,;:'\"-!?()\t\n@#$%&*/<>[]{}|\\^`~=+";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    ASSERT_EQ(terms(fast, s), terms(icu, s)) << "'" << s << "'";
  }
}

// A long text analysed as a stream of batches gives exactly the tokens (and
// offsets) of analysing it whole, batch edges anywhere.
TEST(AnalyzerTest, StreamedBatchesMatchTheWholeList) {
  std::mt19937 rng(3);
  const std::vector<std::string> words = {"Running", "café", "東京", "e.g.", "3.14", "naïve", "q3_report-final.PDF",
                                          "déjà-vu", "ＡＢＣ", "can't", "!!", "x"};
  std::string ascii, mixed;
  for (std::size_t i = 0; i < 3 * Analyzer::kBatchTokens + 17; ++i) {
    ascii += "word" + std::to_string(rng() % 500) + (rng() % 3 ? " " : ", ");
    mixed += words[rng() % words.size()] + (rng() % 4 ? " " : "\n");
  }
  const std::shared_ptr<const Analyzer> analyzers[] = {
      text_analyzer(), regex_analyzer("\\S+"), regex_analyzer(kFileNamePattern),
      std::make_shared<StandardTokenizer>(false)};
  for (const auto& a : analyzers) {
    for (const std::string* text : {&ascii, &mixed}) {
      const std::vector<Token> whole = a->Split(*text);
      std::vector<Token> streamed;
      std::size_t batches = 0;
      a->Split_Into(*text, [&](std::vector<Token>& batch) {
        ASSERT_FALSE(batch.empty());
        ASSERT_LE(batch.size(), Analyzer::kBatchTokens);
        ++batches;
        streamed.insert(streamed.end(), batch.begin(), batch.end());
      });
      ASSERT_EQ(streamed.size(), whole.size());
      EXPECT_GT(batches, 1u);
      for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(streamed[i].text, whole[i].text) << i;
        ASSERT_EQ(streamed[i].start, whole[i].start) << i;
        ASSERT_EQ(streamed[i].end, whole[i].end) << i;
      }
    }
    int calls = 0;
    a->Split_Into(" \t ", [&](std::vector<Token>&) { ++calls; });
    EXPECT_EQ(calls, 0);
  }
}

TEST(AnalyzerTest, DescriptionsRoundTrip) {
  auto a = text_analyzer();
  cJSON* d = a->Dump();
  auto back = Analyzer::Load(d);
  cJSON_Delete(d);
  EXPECT_EQ(terms(*back, "Running Cafés"), terms(*a, "Running Cafés"));
  EXPECT_THROW(RegexTokenizer("(unclosed"), InvalidArgument);
  EXPECT_THROW(SnowballStemmer("klingon"), InvalidArgument);
}

TEST(AnalyzerTest, Utf8Validation) {
  EXPECT_TRUE(valid_utf8("plain é 東 🍕"));
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Each token with its surface form, its term and the bytes of the original
// text it came from, for every chain: also where the normaliser runs first
// and changes byte lengths (accents stripped, ß folded to ss, fullwidth
// letters narrowed).
TEST(AnalyzerTest, SurfaceFormsAndOffsets) {
  struct Expect {
    std::string surface, term, original;
  };
  const struct {
    std::shared_ptr<Analyzer> analyzer;
    std::string text;
    std::vector<Expect> tokens;
  } cases[] = {
      {text_analyzer(), "Meetings at the CAFÉ 🎉, happy Встречи",
       {{"meetings", "meet", "Meetings"}, {"at", "at", "at"}, {"the", "the", "the"}, {"cafe", "cafe", "CAFÉ"},
        {"happy", "happi", "happy"}, {"встречи", "встречи", "Встречи"}}},
      {text_analyzer(), "コーヒーを飲む", {{"コーヒー", "コーヒー", "コーヒー"}, {"を", "を", "を"}, {"飲", "飲", "飲"}, {"む", "む", "む"}}},
      {regex_analyzer("\\S+"), "Éte\u0301  STRAßE Ｒｏａｄ",
       {{"ete", "ete", "Éte\u0301"}, {"strasse", "strasse", "STRAßE"}, {"road", "road", "Ｒｏａｄ"}}},
      {regex_analyzer(kFileNamePattern), "Q3_Report-final.PDF",
       {{"q3_report", "q3_report", "Q3_Report"}, {"final", "final", "final"}, {"pdf", "pdf", "PDF"}}},
      {text_analyzer(), "", {}},
      {regex_analyzer("\\S+"), "   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<AnalyzedToken> got = c.analyzer->Analyze_With_Surface(c.text);
    ASSERT_EQ(got.size(), c.tokens.size());
    std::vector<std::string> split_terms = terms(*c.analyzer, c.text);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].surface, c.tokens[i].surface);
      EXPECT_EQ(got[i].term, c.tokens[i].term);
      EXPECT_EQ(got[i].term, split_terms[i]);
      ASSERT_LE(got[i].end, c.text.size());
      EXPECT_EQ(c.text.substr(got[i].start, got[i].end - got[i].start), c.tokens[i].original);
    }
  }
  EXPECT_THROW(text_analyzer()->Analyze_With_Surface("bad \xff"), InvalidArgument);
}

TEST(AnalyzerTest, FoldedPrefixes) {
  auto text = text_analyzer();
  EXPECT_TRUE(text->Has_Stemmer());
  EXPECT_FALSE(regex_analyzer("\\S+")->Has_Stemmer());
  EXPECT_EQ(text->Fold_Prefix("Meetin"), Terms{"meetin"});  // not stemmed
  EXPECT_EQ(text->Fold_Prefix("Happy"), Terms{"happy"});
  EXPECT_EQ(text->Fold_Prefix("CAFÉ"), Terms{"cafe"});
  EXPECT_EQ(text->Fold_Prefix("ВСТРЕ"), Terms{"встре"});
  EXPECT_EQ(text->Fold_Prefix("コーヒ"), Terms{"コーヒ"});
  EXPECT_EQ(text->Fold_Prefix("e-ma"), (Terms{"e", "ma"}));
  EXPECT_EQ(text->Fold_Prefix("🎉 "), Terms{});
  EXPECT_EQ(regex_analyzer("\\S+")->Fold_Prefix("Roadmap-Q"), Terms{"roadmap-q"});
  // The streamed form gives the same surfaces and terms as the whole list.
  std::vector<AnalyzedToken> streamed;
  text->Analyze_Into("Meetings and meetings", [&](std::vector<AnalyzedToken>& batch) {
    streamed.insert(streamed.end(), batch.begin(), batch.end());
  });
  ASSERT_EQ(streamed.size(), 3u);
  EXPECT_EQ(streamed[2].surface, "meetings");
  EXPECT_EQ(streamed[2].term, "meet");
}

}  // namespace
}  // namespace engine
