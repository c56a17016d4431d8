#include "engine/analysis/emoji_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/analysis/analyzer_support.h"

namespace engine {

using analysis_support::collect;
using analysis_support::TokenBatcher;
using analysis_support::typed;

namespace {

constexpr UChar32 kZwj = 0x200D;
constexpr UChar32 kKeycap = 0x20E3;

bool variation_selector(UChar32 c) { return c == 0xFE0E || c == 0xFE0F; }
bool skin_tone(UChar32 c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool tag_character(UChar32 c) { return c >= 0xE0020 && c <= 0xE007F; }
bool regional_indicator(UChar32 c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool keycap_base(UChar32 c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }
// A character that begins an emoji (or joins one after a ZWJ).
bool pictograph(UChar32 c) {
  return !keycap_base(c) && !regional_indicator(c) && c >= 0xA9 &&
         (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC));
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool EmojiTokenizer::May_Hold_Emoji(std::string_view text) {
  // Where an emoji (or a keycap's mark) can start, by its UTF-8 bytes: ©
  // and ® (C2 A9, C2 AE); ‼ U+203C, ⁉ U+2049 and the keycap mark U+20E3
  // among the punctuation, currency and combining marks of U+2000..U+20FF
  // (so that dashes, quotes, "…" and "€" are no reason to look); anything
  // in U+2100..U+2FFF (the symbol blocks); 〰 U+3030, 〽 U+303D, ㊗ U+3297
  // and ㊙ U+3299 among the CJK of U+3000..U+3FFF; and U+1F000..U+1FFFF
  // (F0 9F), where the rest lie.
  // Every other character with an emoji property lies in none of these.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto byte = [&](std::size_t i) -> unsigned { return i < n ? s[i] : 0u; };
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (c < 0xC2) continue;
    switch (c) {
      case 0xC2:
        if (byte(i + 1) == 0xA9 || byte(i + 1) == 0xAE) return true;
        break;
      case 0xE2:
        switch (byte(i + 1)) {
          case 0x80: if (byte(i + 2) == 0xBC) return true; break;  // U+2000..U+203F
          case 0x81: if (byte(i + 2) == 0x89) return true; break;  // U+2040..U+207F
          case 0x82: break;                                        // U+2080..U+20BF
          case 0x83: if (byte(i + 2) == 0xA3) return true; break;  // U+20C0..U+20FF
          default: return true;
        }
        break;
      case 0xE3:
        if ((byte(i + 1) == 0x80 && (byte(i + 2) == 0xB0 || byte(i + 2) == 0xBD)) ||
            (byte(i + 1) == 0x8A && (byte(i + 2) == 0x97 || byte(i + 2) == 0x99)))
          return true;
        break;
      case 0xF0:
        if (byte(i + 1) == 0x9F) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

void EmojiTokenizer::Transform(std::vector<Token>& tokens) const { collect(*this, tokens); }

void EmojiTokenizer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  TokenBatcher out(sink);
  for (const Token& token : tokens) {
    const std::string& text = token.text;
    if (!May_Hold_Emoji(text)) continue;
    const char* s = text.data();
    const auto n = static_cast<int32_t>(text.size());
    // The character at `at`, its end in `next`; negative when ill-formed.
    auto at = [&](int32_t i, int32_t* next) {
      UChar32 c = -1;
      if (i < n) U8_NEXT(s, i, n, c);
      *next = i;
      return c;
    };
    for (int32_t i = 0; i < n;) {
      const int32_t start = i;
      int32_t after;
      const UChar32 c = at(i, &after);
      std::string term;
      if (regional_indicator(c)) {
        int32_t after2;
        const UChar32 d = at(after, &after2);
        i = after;
        if (!regional_indicator(d)) continue;  // a lone indicator is no flag
        append_utf8(term, c);
        append_utf8(term, d);
        i = after2;
      } else if (keycap_base(c)) {
        int32_t k = after;
        int32_t next;
        UChar32 d = at(k, &next);
        if (variation_selector(d)) {
          k = next;
          d = at(k, &next);
        }
        i = after;
        if (d != kKeycap) continue;
        append_utf8(term, c);
        append_utf8(term, kKeycap);
        i = next;
      } else if (c >= 0 && pictograph(c)) {
        append_utf8(term, c);
        i = after;
        // Modifiers, selectors, tags, a keycap mark, and ZWJ-joined pictographs.
        for (;;) {
          int32_t next;
          const UChar32 d = at(i, &next);
          if (skin_tone(d) || variation_selector(d)) {
            i = next;
          } else if (tag_character(d) || d == kKeycap) {
            append_utf8(term, d);
            i = next;
          } else if (d == kZwj) {
            int32_t next2;
            const UChar32 e = at(next, &next2);
            if (e < 0 || !pictograph(e)) break;
            append_utf8(term, kZwj);
            append_utf8(term, e);
            i = next2;
          } else {
            break;
          }
        }
      } else {
        i = after > i ? after : i + 1;
        continue;
      }
      out.Add(Token{std::move(term), token.start + static_cast<std::uint32_t>(start),
                    token.start + static_cast<std::uint32_t>(i)});
    }
  }
  out.Finish();
}

cJSON* EmojiTokenizer::Dump() const { return typed("emoji_tokenizer"); }

}  // namespace engine
