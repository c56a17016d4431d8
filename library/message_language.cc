// Message languages (contracts in message_language.h).
#include "library/message_language.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#ifdef ZELSE_HAVE_CLD2
#include <cstdio>  // the detector's header uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#endif

namespace zelse {

const LanguageStemmer kLanguageStemmers[] = {
    {"ar", "arabic"},     {"ca", "catalan"},    {"da", "danish"},     {"de", "german"},
    {"el", "greek"},      {"en", "english"},    {"es", "spanish"},    {"eu", "basque"},
    {"fi", "finnish"},    {"fr", "french"},     {"ga", "irish"},      {"hi", "hindi"},
    {"hu", "hungarian"},  {"hy", "armenian"},   {"id", "indonesian"}, {"it", "italian"},
    {"lt", "lithuanian"}, {"nb", "norwegian"},  {"ne", "nepali"},     {"nl", "dutch"},
    {"nn", "norwegian"},  {"no", "norwegian"},  {"pt", "portuguese"}, {"ro", "romanian"},
    {"ru", "russian"},    {"sr", "serbian"},    {"sv", "swedish"},    {"ta", "tamil"},
    {"tr", "turkish"},    {"yi", "yiddish"},    {nullptr, nullptr}};

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The scripts told apart before the detector runs.
enum Script : std::size_t {
  kLatin, kCyrillic, kGreek, kArmenian, kGeorgian, kHebrew, kArabic, kDevanagari, kTamil,
  kHangul, kKana, kHan, kThai, kOther, kScriptCount
};

Script script_of(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_LATIN: return kLatin;
    case USCRIPT_CYRILLIC: return kCyrillic;
    case USCRIPT_GREEK: return kGreek;
    case USCRIPT_ARMENIAN: return kArmenian;
    case USCRIPT_GEORGIAN: return kGeorgian;
    case USCRIPT_HEBREW: return kHebrew;
    case USCRIPT_ARABIC: return kArabic;
    case USCRIPT_DEVANAGARI: return kDevanagari;
    case USCRIPT_TAMIL: return kTamil;
    case USCRIPT_HANGUL: return kHangul;
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA: return kKana;
    case USCRIPT_HAN: return kHan;
    case USCRIPT_THAI: return kThai;
    default: return kOther;
  }
}

// The scan of the scripts reads at most this much of a message: the scripts
// show long before, and a huge message costs no more than a long one.
constexpr std::size_t kMaxScannedBytes = 16 * 1024;

// `text` cut to at most `max` bytes, at a whole character.
std::string_view head_of(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

#ifdef ZELSE_HAVE_CLD2
// The detector's answer when it calls it reliable, else "".
std::string detected_by_cld2(std::string_view text) {
  bool reliable = false;
  CLD2::Language top3[3];
  int percent3[3];
  int text_bytes = 0;
  // Plain text: the cheapest reading (no markup to skip); no other flag
  // makes it cheaper.
  const CLD2::Language found = CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, top3,
                                                           percent3, &text_bytes, &reliable);
  if (!reliable || found == CLD2::UNKNOWN_LANGUAGE) return "";
  return primary_language(CLD2::LanguageCode(found));
}
#else
// Built without the detector (a system that has no package of it): only
// the scripts decide.
std::string detected_by_cld2(std::string_view) { return ""; }
#endif

}  // namespace

std::string primary_language(std::string_view tag) {
  std::size_t n = 0;
  while (n < tag.size() && ascii_letter(tag[n])) ++n;
  if (n < 2 || n > 3) return "";
  // The rest: subtags of letters and digits, each after "-" (or "_", as
  // some platforms write locales).
  for (std::size_t i = n; i < tag.size(); ++i) {
    const char c = tag[i];
    if (c == '-' || c == '_') {
      if (i + 1 == tag.size() || tag[i + 1] == '-' || tag[i + 1] == '_') return "";
    } else if (!ascii_alnum(c)) {
      return "";
    }
  }
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += lower(tag[i]);
  if (out == "und" || out == "mul" || out == "zxx" || (out.size() == 3 && out >= "qaa" && out <= "qtz")) return "";
  // Codes since replaced, which some systems and detectors still give.
  if (out == "iw") return "he";
  if (out == "in") return "id";
  if (out == "ji") return "yi";
  return out;
}

std::string detect_language(std::string_view text, const DetectionSettings& settings) {
  std::array<std::size_t, kScriptCount> letters{};
  std::size_t total = 0;
  // Cyrillic letters that only Russian (of the languages that write
  // Cyrillic and have no letters of their own) writes, and letters of the
  // other Cyrillic alphabets, which Russian never writes.
  std::size_t russian_only = 0, other_cyrillic = 0;
  auto note_cyrillic = [&](UChar32 c) {
    if (c == 0x44B || c == 0x42B || c == 0x44D || c == 0x42D || c == 0x451 || c == 0x401) ++russian_only;  // ы э ё
    else if (c < 0x410 || c > 0x44F) ++other_cyrillic;
  };
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size() < kMaxScannedBytes ? text.size() : kMaxScannedBytes);
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    if (c < 0x80) {
      if (ascii_letter(static_cast<char>(c))) ++letters[kLatin], ++total;
      continue;
    }
    if (settings.quick_scripts) {
      // Every character of these two ranges is a letter of its script, but
      // the signs × ÷ and the Cyrillic signs and marks U+0482..U+0489.
      if (c >= 0xC0 && c < 0x250) {
        if (c != 0xD7 && c != 0xF7) ++letters[kLatin], ++total;
        continue;
      }
      if (c >= 0x400 && c < 0x530) {
        if (c < 0x482 || c > 0x489) {
          ++letters[kCyrillic], ++total;
          note_cyrillic(c);
        }
        continue;
      }
    }
    if (!u_isalpha(c)) continue;
    const Script script = script_of(c);
    ++letters[script];
    ++total;
    if (script == kCyrillic) note_cyrillic(c);
  }
  if (total == 0) return "";
  std::size_t top = 0;
  for (std::size_t k = 1; k < kScriptCount; ++k)
    if (letters[k] > letters[top]) top = k;
  // Scripts that one language writes (for chat, by far the most) name it.
  switch (top) {
    case kGreek: return "el";
    case kArmenian: return "hy";
    case kGeorgian: return "ka";
    case kHebrew: return "he";
    case kTamil: return "ta";
    case kHangul: return "ko";
    case kThai: return "th";
    case kKana: return "ja";
    case kHan: return letters[kKana] > 0 ? "ja" : "zh";
    case kCyrillic:
      // Russian alone writes ы, э or ё without any letter of the other
      // Cyrillic alphabets (Ukrainian і ї є ґ, Belarusian ў і, Serbian and
      // Macedonian ђ ј љ њ ћ џ ѓ ќ ѕ, Kazakh, Mongolian ... ә ө ү ң);
      // Bulgarian writes none of the three.
      if (settings.russian_letters && russian_only > 0 && other_cyrillic == 0) return "ru";
      [[fallthrough]];
    default:
      if (total < settings.min_letters) return "";
      return detected_by_cld2(head_of(text, settings.max_bytes));
  }
}

std::string message_language(const char* host_tag, std::string_view text) {
  if (host_tag != nullptr) {
    std::string given = primary_language(host_tag);
    if (!given.empty()) return given;
  }
  return detect_language(text);
}

const char* stemmer_for(std::string_view language) {
  for (const LanguageStemmer* s = kLanguageStemmers; s->language != nullptr; ++s)
    if (language == s->language) return s->algorithm;
  return nullptr;
}

}  // namespace zelse
