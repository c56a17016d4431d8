// The analysers, alone and in the three chains the message schema uses.
#include "engine/analysis/analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "engine/analysis/analysis_run.h"
#include "engine/analysis/normalizer.h"
#include "engine/analysis/poly_analyzer.h"
#include "engine/analysis/regex_tokenizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/analysis/standard_tokenizer.h"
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

// Indexing analyses "text" in one pass when the whole value is ASCII. It must
// give the tokens of the members run one after another (as a chain whose
// tokenizer uses ICU's classes does, which never takes that pass): the same
// surfaces, terms and offsets, in the same batches' order, for ASCII of every
// class and for texts that leave the pass at their first non-ASCII byte.
TEST(AnalyzerTest, AsciiPassAgreesWithTheMembers) {
  const auto one_pass = text_analyzer();
  const auto members = std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<StandardTokenizer>(false), std::make_shared<Normalizer>("", true, true),
      std::make_shared<SnowballStemmer>("en")});
  // Normaliser first, as a chain may also be written; on ASCII its form and
  // accent stripping change nothing.
  const auto folded_first = std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<Normalizer>("NFC", true, false), std::make_shared<StandardTokenizer>(),
      std::make_shared<SnowballStemmer>("en")});
  auto analyzed = [](const Analyzer& a, const std::string& text) {
    std::vector<AnalyzedToken> all;
    a.Analyze_Into(text, [&](std::vector<AnalyzedToken>& batch) {
      EXPECT_FALSE(batch.empty());
      EXPECT_LE(batch.size(), Analyzer::kBatchTokens);
      all.insert(all.end(), batch.begin(), batch.end());
    });
    return all;
  };
  auto expect_same = [](const std::vector<AnalyzedToken>& got, const std::vector<AnalyzedToken>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].surface, want[i].surface) << i;
      ASSERT_EQ(got[i].term, want[i].term) << i;
      ASSERT_EQ(got[i].start, want[i].start) << i;
      ASSERT_EQ(got[i].end, want[i].end) << i;
    }
  };
  // One run kept from text to text, as the segment writer keeps it: its
  // reused buffers carry nothing over from one text to the next.
  AnalysisRun kept_run(*one_pass);
  auto same = [&](const std::string& text) {
    SCOPED_TRACE("'" + text.substr(0, 60) + "'");
    const std::vector<AnalyzedToken> want = analyzed(*members, text);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    std::vector<const Analyzer*> others = {one_pass.get()};
    if (ascii) others.push_back(folded_first.get());  // a different chain beyond ASCII
    for (const Analyzer* a : others) expect_same(analyzed(*a, text), want);
    std::vector<AnalyzedToken> from_run;
    kept_run.Analyze_Into(text, [&](std::vector<AnalyzedToken>& batch) {
      EXPECT_FALSE(batch.empty());
      from_run.insert(from_run.end(), batch.begin(), batch.end());
    });
    expect_same(from_run, want);
  };
  const char* table[] = {
      "The Meetings were RUNNING late, weren't they?",
      "can't e.g. 3.14 1,000.50 10:30 mailto:x x:3 q3_report a@b.c don't. john.doe. _x_ __ 42_ a'b'c",
      "tabs\tand\nnewlines\r\n \"quoted\" (brackets) [x] {y} <z> #tag $5 100% a+b a-b a/b a|b a~b a=b",
      "Café naïve résumé",          // accents
      "東京タワーに行きました",         // CJK and Katakana
      "I \xe2\x9d\xa4\xef\xb8\x8f pizza \xf0\x9f\x8d\x95!",  // emoji
      "Встречи в 10:30 Running",    // Cyrillic beside ASCII
      "Ｆｕｌｌｗｉｄｔｈ ＡＢＣ 123", // fullwidth letters and digits
      "e\xcc\x81t\xc3\xa9 running",     // a combining mark after an ASCII letter
      "0123456789 9.9.9 1;2 a;b ..a.. ''x''",
      "bad \xff bytes",             // not UTF-8: never taken for ASCII
      "",
      "   ...   ",
  };
  for (const char* text : table) same(text);
  std::mt19937 rng(11);
  const std::string alphabet = "abcXYZ019_ .,;:'\"-!?()\t\n@#$%&*/<>[]{}|\\^`~=+";
  const std::vector<std::string> words = {"Running", "meetings", "happily", "generalizations", "x", "A.B", "it's"};
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 32);
    for (int k = 0; k < n; ++k) {
      if (rng() % 4 == 0) s += words[rng() % words.size()];
      else s += alphabet[rng() % alphabet.size()];
    }
    same(s);
  }
  std::string many;  // several batches
  for (std::size_t i = 0; i < 2 * Analyzer::kBatchTokens + 5; ++i) many += words[i % words.size()] + " ";
  same(many);
  same("after many");
  same("");
  same("Ça after many");
}

// A chain that strips accents after its stemmer (the library's fields of
// stems per language) takes the ASCII pass and keeps each word's term for
// the run: its terms and surfaces stay those of its members one after
// another, for ASCII and other text, on first sight of a word and repeated.
TEST(AnalyzerTest, AccentsStrippedAfterTheStemmerAgreeWithTheMembers) {
  for (const char* language : {"german", "russian", "spanish"}) {
    SCOPED_TRACE(language);
    const auto head = std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
        std::make_shared<StandardTokenizer>(false), std::make_shared<Normalizer>("", true, false)});
    const auto chain = std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
        std::make_shared<StandardTokenizer>(), std::make_shared<Normalizer>("", true, false),
        std::make_shared<SnowballStemmer>(language), std::make_shared<Normalizer>("", false, true)});
    const auto members_tail = std::vector<AnalyzerPtr>{std::make_shared<SnowballStemmer>(language),
                                                       std::make_shared<Normalizer>("", false, true)};
    AnalysisRun run(*chain);
    const char* table[] = {"Die Häuser waren GRÖSSER als die Straßen", "Встречи встречу ВСТРЕЧА",
                           "los niños corrían rápidamente", "plain ascii words running", "",
                           "Die Häuser waren GRÖSSER als die Straßen", "Встречи встречу ВСТРЕЧА"};
    for (const char* text : table) {
      SCOPED_TRACE(text);
      std::vector<Token> want = head->Split(text);
      std::vector<std::string> surfaces;
      for (const Token& t : want) surfaces.push_back(t.text);
      for (const AnalyzerPtr& a : members_tail) a->Transform(want);
      std::vector<AnalyzedToken> got;
      run.Analyze_Into(text, [&](std::vector<AnalyzedToken>& batch) { got.insert(got.end(), batch.begin(), batch.end()); });
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].surface, surfaces[i]) << i;
        EXPECT_EQ(got[i].term, want[i].text) << i;
        EXPECT_EQ(got[i].start, want[i].start) << i;
        EXPECT_EQ(got[i].end, want[i].end) << i;
      }
    }
  }
}

// The stemmer keeps the stems it made; a stem read back from it is the stem
// it made, also after its store has grown or been emptied many times over,
// and for words too long to be kept.
TEST(AnalyzerTest, StemsStayTheSameAsTheStemmerLearns) {
  SnowballStemmer stemmer("en");
  const char* suffixes[] = {"ing", "ed", "s", "ations", "fulness", "ly", ""};
  std::vector<std::string> words;
  for (int i = 0; i < 140000; ++i) {
    std::string w;
    for (int k = i; k > 0 || w.empty(); k /= 26) w += static_cast<char>('a' + k % 26);
    words.push_back(w + suffixes[i % 7]);
  }
  words.push_back(std::string(40, 'x') + "ing");  // longer than any kept word
  std::vector<std::string> first;
  for (const std::string& w : words) {
    std::string t = w;
    stemmer.Stem(t);
    first.push_back(t);
  }
  std::size_t changed = 0;
  for (std::size_t i = 0; i < words.size(); ++i) changed += first[i] != words[i];
  EXPECT_GT(changed, words.size() / 3);  // the suffixes are mostly stemmed away
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < words.size(); i += (round == 0 ? 1 : 7)) {
      std::string t = words[i];
      stemmer.Stem(t);
      ASSERT_EQ(t, first[i]) << words[i];
    }
  SnowballStemmer fresh("en");
  for (std::size_t i = 0; i < words.size(); i += 997) {
    std::string t = words[i];
    fresh.Stem(t);
    ASSERT_EQ(t, first[i]) << words[i];
  }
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
