// The rules of Unicode's word segmentation (UAX #29) that decide where a
// letter or digit token ends, and the classes of ASCII characters, shared by
// StandardTokenizer and the ASCII path of the surface-form run (which must
// find the same words). Internal to analysis/.
#pragma once

#include <array>
#include <cstdint>

namespace engine::word_break {

// Word-break classes of Unicode's word segmentation (UAX #29), as far as
// they decide where a letter or digit token ends. Format and ZWJ count as
// Extend; CR, LF and the other classes break everywhere, as Other does.
enum class WordClass : std::uint8_t {
  kOther, kALetter, kHebrew, kNumeric, kKatakana, kExtendNumLet, kMidLetter, kMidNum, kMidNumLet, kSingleQuote,
  kDoubleQuote, kExtend
};

// The classes of ASCII, the same values the Unicode property gives.
inline constexpr std::array<WordClass, 128> kAsciiClasses = [] {
  std::array<WordClass, 128> t{};
  for (char c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = WordClass::kALetter;
  for (char c = '0'; c <= '9'; ++c) t[c] = WordClass::kNumeric;
  t['_'] = WordClass::kExtendNumLet;
  t[':'] = WordClass::kMidLetter;
  t[','] = t[';'] = WordClass::kMidNum;
  t['.'] = WordClass::kMidNumLet;
  t['\''] = WordClass::kSingleQuote;
  t['"'] = WordClass::kDoubleQuote;
  return t;
}();

inline bool is_ascii_alnum(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9'); }

inline bool ah(WordClass c) { return c == WordClass::kALetter || c == WordClass::kHebrew; }
inline bool mid_letter(WordClass c) {
  return c == WordClass::kMidLetter || c == WordClass::kMidNumLet || c == WordClass::kSingleQuote;
}
inline bool mid_num(WordClass c) {
  return c == WordClass::kMidNum || c == WordClass::kMidNumLet || c == WordClass::kSingleQuote;
}

// True when no word boundary lies between b and c, where a came before b
// and d comes after c (Other when there is none): the rules WB5 to WB13b.
inline bool joined(WordClass a, WordClass b, WordClass c, WordClass d) {
  using W = WordClass;
  if (ah(b) && ah(c)) return true;                                               // letters
  if (ah(b) && mid_letter(c) && ah(d)) return true;                              // don't, john.doe, colon:word
  if (ah(a) && mid_letter(b) && ah(c)) return true;
  if (b == W::kHebrew && c == W::kSingleQuote) return true;
  if (b == W::kHebrew && c == W::kDoubleQuote && d == W::kHebrew) return true;
  if (a == W::kHebrew && b == W::kDoubleQuote && c == W::kHebrew) return true;
  if ((b == W::kNumeric || ah(b)) && (c == W::kNumeric || ah(c))) return true;     // 42, mp3, 3d
  if (a == W::kNumeric && mid_num(b) && c == W::kNumeric) return true;             // 1,000.50
  if (b == W::kNumeric && mid_num(c) && d == W::kNumeric) return true;
  if (b == W::kKatakana && c == W::kKatakana) return true;
  if ((ah(b) || b == W::kNumeric || b == W::kKatakana || b == W::kExtendNumLet) && c == W::kExtendNumLet) return true;
  if (b == W::kExtendNumLet && (ah(c) || c == W::kNumeric || c == W::kKatakana)) return true;
  return false;
}

}  // namespace engine::word_break
