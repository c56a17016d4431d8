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
  Other, ALetter, Hebrew, Numeric, Katakana, ExtendNumLet, MidLetter, MidNum, MidNumLet, SingleQuote,
  DoubleQuote, Extend
};

// The classes of ASCII, the same values the Unicode property gives.
inline constexpr std::array<WordClass, 128> kAsciiClasses = [] {
  std::array<WordClass, 128> t{};
  for (char c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = WordClass::ALetter;
  for (char c = '0'; c <= '9'; ++c) t[c] = WordClass::Numeric;
  t['_'] = WordClass::ExtendNumLet;
  t[':'] = WordClass::MidLetter;
  t[','] = t[';'] = WordClass::MidNum;
  t['.'] = WordClass::MidNumLet;
  t['\''] = WordClass::SingleQuote;
  t['"'] = WordClass::DoubleQuote;
  return t;
}();

inline bool is_ascii_alnum(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9'); }

inline bool ah(WordClass c) { return c == WordClass::ALetter || c == WordClass::Hebrew; }
inline bool mid_letter(WordClass c) {
  return c == WordClass::MidLetter || c == WordClass::MidNumLet || c == WordClass::SingleQuote;
}
inline bool mid_num(WordClass c) {
  return c == WordClass::MidNum || c == WordClass::MidNumLet || c == WordClass::SingleQuote;
}

// True when no word boundary lies between b and c, where a came before b
// and d comes after c (Other when there is none): the rules WB5 to WB13b.
inline bool joined(WordClass a, WordClass b, WordClass c, WordClass d) {
  using W = WordClass;
  if (ah(b) && ah(c)) return true;                                               // letters
  if (ah(b) && mid_letter(c) && ah(d)) return true;                              // don't, john.doe, colon:word
  if (ah(a) && mid_letter(b) && ah(c)) return true;
  if (b == W::Hebrew && c == W::SingleQuote) return true;
  if (b == W::Hebrew && c == W::DoubleQuote && d == W::Hebrew) return true;
  if (a == W::Hebrew && b == W::DoubleQuote && c == W::Hebrew) return true;
  if ((b == W::Numeric || ah(b)) && (c == W::Numeric || ah(c))) return true;     // 42, mp3, 3d
  if (a == W::Numeric && mid_num(b) && c == W::Numeric) return true;             // 1,000.50
  if (b == W::Numeric && mid_num(c) && d == W::Numeric) return true;
  if (b == W::Katakana && c == W::Katakana) return true;
  if ((ah(b) || b == W::Numeric || b == W::Katakana || b == W::ExtendNumLet) && c == W::ExtendNumLet) return true;
  if (b == W::ExtendNumLet && (ah(c) || c == W::Numeric || c == W::Katakana)) return true;
  return false;
}

}  // namespace engine::word_break
