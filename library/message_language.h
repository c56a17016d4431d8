// The language of a message: what the host says (an optional "language"
// member of the message JSON, a BCP 47 tag), or else what its own text
// shows: its scripts first (a script that one language writes names it),
// then a statistical detector made for short text (CLD2) for the scripts
// that several languages share. Unknown when the detector is unsure, so
// that a short or mixed message is never stemmed in a language it is not in.
//
// A language is kept as its primary subtag, lower case ("pt" for "pt-BR"):
// that is what decides the stemmer, and regional variants share one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelse {

// The primary language subtag of a BCP 47 tag, lower case ("pt" for
// "pt-BR", "sr" for "sr-Latn-RS"), or "" when `tag` is not a well-formed
// language tag (2 or 3 ASCII letters, then "-" or "_" and subtags of ASCII
// letters and digits) or names no language ("und", private use).
std::string primary_language(std::string_view tag);

// How detect_language reads a text. The defaults are the library's; the
// others are there so that language_bench can measure each choice side by
// side with the defaults.
struct DetectionSettings {
  // The detector reads at most this many bytes of a text (cut at a whole
  // character): a language shows long before, and the detector's time grows
  // with the text (on the fortune corpus 2,048 and 16,384 bytes find the
  // same languages).
  std::size_t max_bytes = 2048;
  // A text with fewer letters is unknown without asking the detector. On the
  // fortune corpus the detector was sure of 2 of 56 texts under 8 letters,
  // none rightly, but chat is short: it tells "встречи?" (7 letters) as
  // Russian rightly, and the stems of such messages are what a user looks
  // for. So only a text without letters is passed over by default.
  std::size_t min_letters = 1;
  // Latin (U+00C0..U+024F) and Cyrillic (U+0400..U+052F) letters are told
  // from their code points instead of asking ICU for each character's
  // properties: the same answer, at a fraction of the cost.
  bool quick_scripts = true;
  // A Cyrillic text that holds a letter only Russian writes (ы, э, ё) and
  // none of the other Cyrillic alphabets' own letters is Russian without
  // asking the detector. (A short text in a language that writes ы or э
  // beside letters of its own, as Kyrgyz or Mongolian, is told Russian when
  // it happens to hold none of them: such a text is rarely one the detector
  // is sure of either.)
  bool russian_letters = true;
};

// The language of `text` (valid UTF-8) as a primary subtag, or "" when
// unknown.
std::string detect_language(std::string_view text, const DetectionSettings& settings = {});

// The host's tag when it is well formed (primary_language), else the
// language detected from `text`; "" when unknown. `host_tag` may be null.
std::string message_language(const char* host_tag, std::string_view text);

// The Snowball algorithm ("russian") that stems `language` (a primary
// subtag), or null when there is none.
const char* stemmer_for(std::string_view language);

// Every language stemmer_for knows, each with its algorithm, in a fixed
// order: a null-terminated table.
struct LanguageStemmer {
  const char* language;
  const char* algorithm;
};
extern const LanguageStemmer kLanguageStemmers[];

}  // namespace zelse
