// Stems of a language over the surface words of `text` (contracts in
// lexicon_stem.h).
#include "library/lexicon_stem.h"

#include <stdexcept>

#include <libstemmer.h>

#include <new>
#include "library/message_language.h"

namespace zelse {
namespace {

// Russian vowels as UTF-8 (two bytes each, lead byte 0xd0 or 0xd1).
bool russian_vowel(std::string_view w, std::size_t i) {
  static constexpr std::string_view kVowels[] = {"а", "е", "ё", "и", "о", "у", "ы", "э", "ю", "я"};
  for (std::string_view v : kVowels)
    if (w.substr(i, 2) == v) return true;
  return false;
}

// "и" after a vowel back to "й": stripping made "й" an "и", which turns the
// adjective and verb endings ("-ый", "-ой", "-ай") into others.
void repair_russian(std::string& w) {
  static constexpr std::string_view kI = "и", kShortI = "й";
  for (std::size_t i = 2; i + 1 < w.size(); ++i)
    if (std::string_view(w).substr(i, 2) == kI && russian_vowel(w, i - 2)) w.replace(i, 2, kShortI);
}

}  // namespace

LexiconStemmer::LexiconStemmer(std::string_view language) : language_(language) {
  const char* algorithm = stemmer_for(language);
  if (algorithm == nullptr) throw std::invalid_argument("no stemmer for language " + language_);
  stemmer_ = sb_stemmer_new(algorithm, "UTF_8");
  if (stemmer_ == nullptr) throw std::bad_alloc();
}

LexiconStemmer::~LexiconStemmer() {
  if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
}
LexiconStemmer::LexiconStemmer(LexiconStemmer&& other) noexcept
    : language_(std::move(other.language_)), stemmer_(other.stemmer_) {
  other.stemmer_ = nullptr;
}

std::string LexiconStemmer::Key(std::string_view surface, bool repaired) const {
  std::string w(surface);
  if (repaired && language_ == "ru") repair_russian(w);
  const sb_symbol* stem =
      sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(w.data()), static_cast<int>(w.size()));
  if (stem == nullptr) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
}

std::string LexiconStemmer::Range_Prefix(std::string_view surface, std::string_view key) {
  std::size_t n = 0;
  while (n < surface.size() && n < key.size() && surface[n] == key[n]) ++n;
  while (n > 0 && n < surface.size() && (static_cast<unsigned char>(surface[n]) & 0xc0) == 0x80) --n;
  return std::string(surface.substr(0, n));
}

}  // namespace zelse
