// Stems of a language over the words of the `text` field. That field keeps
// its words case folded, stripped of accents and stemmed in English; its
// surface words (the word list) are the same words unstemmed. A word's stem
// in another language is computed here from such a surface word, so that
// no stems in other languages are kept in the index: the stemmer of the
// language reads the stripped word, after the repairs that put back what
// stripping took from its endings where the language's stemmer needs it
// (Russian: an "и" after a vowel was "й": "новый", "мой", "читай").
//
// Two surface words are forms of one stem in a language when their keys
// (Key) are equal. The surface words whose key can equal a word's all begin
// with Range_Prefix: a search need only stem the surface words there.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct sb_stemmer;

namespace zelse {

// The most surface words a search stems for one word in one segment: a word
// whose range holds more (a stem of a letter or two, "и", "da") is matched
// by its `text` terms alone, so that no word costs a walk over much of the
// lexicon.
inline constexpr std::size_t kMaxStemRange = 512;

class LexiconStemmer {
 public:
  // `language`: a primary subtag that stemmer_for knows (message_language.h);
  // throws std::invalid_argument otherwise.
  explicit LexiconStemmer(std::string_view language);
  ~LexiconStemmer();
  LexiconStemmer(LexiconStemmer&&) noexcept;
  LexiconStemmer& operator=(LexiconStemmer&&) = delete;

  // The key of a surface word (case folded, accents stripped): its stem in
  // the language after the language's repairs (none with repaired false:
  // for measuring what the repairs bring).
  std::string Key(std::string_view surface, bool repaired = true) const;
  // The beginning every surface word with the key `key` of `surface` shares
  // with it: their common beginning, whole code points.
  static std::string Range_Prefix(std::string_view surface, std::string_view key);

 private:
  std::string language_;
  // libstemmer's own, without the stem cache of the `text` field's stemmer:
  // a search stems each word of a range once, and a cache per language
  // would hold megabytes for it.
  sb_stemmer* stemmer_ = nullptr;
};

}  // namespace zelse
