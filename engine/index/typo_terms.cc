// The bounded walk of the typo terms (contracts in typo_terms.h).
#include "engine/index/typo_terms.h"

#include <algorithm>

#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/words.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// Steps taken over words of a dead prefix before seeking past them: a seek
// decodes a block from its start, a step one entry.
constexpr int kStepsBeforeSeek = 8;

std::size_t code_point_length(unsigned char b) { return b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1; }

// The least text above every text that begins with `prefix` (UTF-8 has no
// byte 0xff, so the last byte can always grow).
std::string past(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// Walks the words of `source` (a LexiconReader or a WordListReader) that
// begin with the automaton's first code point, handing `found` each one
// within its edits, with its distance.
template <typename Source, typename WordOf, typename Found>
void walk(const Source& source, TypoAutomaton& automaton, WordOf word_of, Found found) {
  const std::string& first = automaton.First();
  if (first.empty()) return;
  automaton.Truncate(0);
  std::string fed;                // the bytes of the code points fed
  std::vector<std::size_t> ends;  // where each code point fed ends in `fed`
  std::string dead;               // no word beginning with it is near enough
  int steps = 0;
  auto it = source.Seek(first);
  while (it.Valid()) {
    const std::string& w = word_of(it);
    if (w.compare(0, first.size(), first) != 0) break;
    if (!dead.empty() && w.compare(0, dead.size(), dead) == 0) {
      if (++steps <= kStepsBeforeSeek) {
        it.Next();
      } else {
        it = source.Seek(past(dead));
        steps = 0;
      }
      continue;
    }
    dead.clear();
    steps = 0;
    // Keep the rows of the code points shared with the words before.
    std::size_t same = 0;
    const std::size_t limit = std::min(fed.size(), w.size());
    while (same < limit && fed[same] == w[same]) ++same;
    std::size_t depth = 0;
    while (depth < ends.size() && ends[depth] <= same) ++depth;
    automaton.Truncate(depth);
    ends.resize(depth);
    fed.resize(depth == 0 ? 0 : ends.back());
    bool alive = true;
    for (std::size_t at = fed.size(); at < w.size();) {
      const std::size_t len = std::min(code_point_length(static_cast<unsigned char>(w[at])), w.size() - at);
      char32_t c = utf8_code_points(std::string_view(w).substr(at, len))[0];
      fed.append(w, at, len);
      ends.push_back(fed.size());
      at += len;
      if (!automaton.Push(c)) {
        alive = false;
        dead = fed;
        break;
      }
    }
    if (alive) {
      const int d = automaton.Distance();
      if (d >= 1 && d <= automaton.Max_Edits()) found(it, d);
    }
    it.Next();
  }
}

}  // namespace

std::vector<TypoTerm> typo_terms(const seg::LexiconReader& lexicon, const seg::WordListReader* words,
                                 TypoAutomaton& automaton) {
  std::vector<TypoTerm> out;
  if (automaton.Max_Edits() == 0) return out;
  walk(
      lexicon, automaton, [](const seg::LexiconReader::Iterator& it) -> const std::string& { return it.Term(); },
      [&](const seg::LexiconReader::Iterator& it, int d) {
        if (words && words->Stem_Only(it.Ordinal())) return;  // a stem no document spells
        out.push_back(TypoTerm{it.Term(), it.Term(), it.Info().doc_freq, d});
      });
  if (words == nullptr) return out;
  std::vector<std::pair<std::uint32_t, TypoTerm>> spelled;
  walk(
      *words, automaton, [](const seg::WordListReader::Iterator& it) -> const std::string& { return it.Word(); },
      [&](const seg::WordListReader::Iterator& it, int d) {
        spelled.emplace_back(it.Term_Ord(), TypoTerm{it.Word(), {}, 0, d});
      });
  for (auto& [ord, t] : spelled) {
    const seg::LexiconReader::Iterator term = lexicon.At(ord);
    if (!term.Valid()) throw CorruptionError("word list ordinal beyond the lexicon");
    t.term = term.Term();
    t.doc_freq = term.Info().doc_freq;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace engine
