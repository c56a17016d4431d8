// Surface words beginning with a text (contracts in surface_words.h).
#include "engine/index/surface_words.h"

#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/words.h"
#include "engine/util/error.h"

namespace engine {

std::optional<std::vector<SurfaceWord>> surface_words(const seg::LexiconReader& lexicon,
                                                      const seg::WordListReader* words, std::string_view prefix,
                                                      std::size_t limit) {
  std::vector<SurfaceWord> out;
  for (auto it = lexicon.Seek(prefix); it.Valid() && std::string_view(it.Term()).starts_with(prefix); it.Next()) {
    // Stem-only terms are skipped and do not count toward the limit.
    if (words && words->Stem_Only(it.Ordinal())) continue;
    // The limit is checked before each push: with limit 2, exactly two matches are returned, while
    // a third match gives nothing.
    if (out.size() == limit) return std::nullopt;
    out.push_back(SurfaceWord{it.Term(), it.Term()});
  }
  // Without a word list, only lexicon terms are returned, stems included.
  if (words == nullptr) return out;
  for (auto w = words->Seek(prefix); w.Valid() && std::string_view(w.Word()).starts_with(prefix); w.Next()) {
    if (out.size() == limit) return std::nullopt;
    auto t = lexicon.At(w.Term_Ord());
    // The lexicon must land exactly on the word's ordinal; any other result means the list points
    // past the lexicon.
    if (!t.Valid() || t.Ordinal() != w.Term_Ord()) throw CorruptionError("word list ordinal beyond the lexicon");
    out.push_back(SurfaceWord{w.Word(), t.Term()});
  }
  return out;
}

}  // namespace engine
