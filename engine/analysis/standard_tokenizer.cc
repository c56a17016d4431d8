#include "engine/analysis/standard_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/analysis/analyzer_support.h"
#include "engine/analysis/word_break.h"

namespace engine {

using analysis_support::collect;
using analysis_support::TokenBatcher;
using analysis_support::typed;
using namespace word_break;

StandardTokenizer::StandardTokenizer(bool ascii_fast_path) : ascii_fast_path_(ascii_fast_path) {}

StandardTokenizer::~StandardTokenizer() = default;

namespace {

WordClass unicode_class(UChar32 c) {
  switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
    case U_WB_ALETTER: return WordClass::kALetter;
    case U_WB_HEBREW_LETTER: return WordClass::kHebrew;
    case U_WB_NUMERIC: return WordClass::kNumeric;
    case U_WB_KATAKANA: return WordClass::kKatakana;
    case U_WB_EXTENDNUMLET: return WordClass::kExtendNumLet;
    case U_WB_MIDLETTER: return WordClass::kMidLetter;
    case U_WB_MIDNUM: return WordClass::kMidNum;
    case U_WB_MIDNUMLET: return WordClass::kMidNumLet;
    case U_WB_SINGLE_QUOTE: return WordClass::kSingleQuote;
    case U_WB_DOUBLE_QUOTE: return WordClass::kDoubleQuote;
    case U_WB_EXTEND:
    case U_WB_FORMAT:
    case U_WB_ZWJ: return WordClass::kExtend;
    default: return WordClass::kOther;
  }
}

// One character with the Extend, Format and ZWJ characters after it, which
// belong to it; `word` when the character is a letter or digit.
struct Unit {
  WordClass cls = WordClass::kOther;
  bool word = false;
  int32_t start = 0, end = 0;
};

}  // namespace

void StandardTokenizer::Transform(std::vector<Token>& tokens) const { collect(*this, tokens); }

// Unicode word boundaries without dictionaries or locale tailoring: every
// character of a script without spaces between words (ideographs, Hiragana,
// Thai, Lao, Khmer, Myanmar) is a word of its own, Katakana and Hangul runs
// are whole words, "@" and other symbols split. Segments that hold a letter
// or digit are the tokens.
void StandardTokenizer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  TokenBatcher out(sink);
  for (const Token& token : tokens) {
    const std::string& text = token.text;
    const char* s = text.data();
    const int32_t n = static_cast<int32_t>(text.size());
    auto unit_at = [&](int32_t at) {
      Unit u;
      u.start = at;
      int32_t i = at;
      const auto first = static_cast<unsigned char>(s[i]);
      if (first < 0x80 && ascii_fast_path_) {
        u.cls = kAsciiClasses[first];
        u.word = is_ascii_alnum(first);
        ++i;
      } else {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0) {
          u.cls = unicode_class(c);
          u.word = u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
        }
      }
      while (i < n) {  // Extend, Format and ZWJ characters join the one before
        const auto next = static_cast<unsigned char>(s[i]);
        if (next < 0x80) break;
        int32_t k = i;
        UChar32 c;
        U8_NEXT(s, k, n, c);
        if (c < 0 || unicode_class(c) != WordClass::kExtend) break;
        i = k;
      }
      u.end = i;
      return u;
    };
    WordClass before = WordClass::kOther, prev = WordClass::kOther;
    int32_t seg_start = 0;
    bool seg_word = false;
    auto flush = [&](int32_t seg_end) {
      if (seg_word && seg_end > seg_start)
        out.Add(Token{std::string(s + seg_start, static_cast<size_t>(seg_end - seg_start)),
                      token.start + static_cast<std::uint32_t>(seg_start),
                      token.start + static_cast<std::uint32_t>(seg_end)});
    };
    if (n == 0) continue;
    Unit cur = unit_at(0);
    for (;;) {
      Unit next;
      if (cur.end < n) next = unit_at(cur.end);
      if (cur.start > 0 && !joined(before, prev, cur.cls, next.cls)) {
        flush(cur.start);
        seg_start = cur.start;
        seg_word = false;
      }
      seg_word = seg_word || cur.word;
      before = prev;
      prev = cur.cls;
      if (cur.end >= n) break;
      cur = next;
    }
    flush(n);
  }
  out.Finish();
}

cJSON* StandardTokenizer::Dump() const { return typed("standard_tokenizer"); }

}  // namespace engine
