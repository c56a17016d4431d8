// The bounded walk of typo terms against a comparison of every word: over a
// lexicon and a word list large enough for many blocks, dead prefixes and
// seeks, with stem-only terms left out and word-list words mapped to terms.
#include "engine/index/typo_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/words.h"

namespace engine {
namespace {

const std::string kWhat = "typo terms test";

// Words over a few letters of three scripts, so that many share prefixes
// and many lie a few edits apart.
std::vector<std::string> words_of(unsigned seed, std::size_t count) {
  static const char* const kLetters[] = {"a", "b", "c", "e", "s", "t", "в", "с", "т", "コ", "ン"};
  std::set<std::string> out;
  unsigned x = seed;
  while (out.size() < count) {
    x = x * 1103515245u + 12345u;
    const std::size_t len = 3 + (x >> 16) % 8;
    std::string w;
    for (std::size_t i = 0; i < len; ++i) {
      x = x * 1103515245u + 12345u;
      w += kLetters[(x >> 16) % (i == 0 ? 3 : 11)];
    }
    out.insert(w);
  }
  return {out.begin(), out.end()};
}

using Found = std::set<std::tuple<std::string, std::string, int>>;  // word, term, edits

TEST(TypoTermsTest, SameAsComparingEveryWord) {
  const std::vector<std::string> terms = words_of(7, 3000);
  // Every 5th term is a stem no document spells; the word list spells other
  // words as terms (each word of a second set as the term at its hash).
  std::vector<bool> stem_only(terms.size(), false);
  for (std::size_t i = 0; i < terms.size(); i += 5) stem_only[i] = true;
  seg::LexiconWriter lw;
  for (std::size_t i = 0; i < terms.size(); ++i) lw.Add(terms[i], seg::TermInfo(static_cast<std::uint32_t>(i % 7 + 1), i, 1, i, 1));
  const std::string lex_bytes = lw.Finish();
  std::vector<std::pair<std::string, std::uint32_t>> spelled;
  for (const std::string& w : words_of(11, 2000))
    if (!std::binary_search(terms.begin(), terms.end(), w))
      spelled.emplace_back(w, static_cast<std::uint32_t>(std::hash<std::string>()(w) % terms.size()));
  seg::WordListWriter ww;
  for (const auto& [w, ord] : spelled) ww.Add(w, ord);
  const std::string word_bytes = ww.Finish(stem_only);
  const seg::LexiconReader lexicon(lex_bytes, &kWhat);
  const seg::WordListReader words(word_bytes, static_cast<std::uint32_t>(terms.size()), &kWhat);

  int compared = 0;
  for (const std::string& typed : words_of(23, 300)) {
    for (int edits : {1, 2}) {
      TypoAutomaton automaton(typed, edits);
      Found walked;
      for (const TypoTerm& t : typo_terms(lexicon, &words, automaton)) {
        walked.emplace(t.word, t.term, t.edits);
        const auto at = std::lower_bound(terms.begin(), terms.end(), t.term) - terms.begin();
        EXPECT_EQ(t.doc_freq, static_cast<std::uint32_t>(at % 7 + 1));
      }
      Found expected;
      TypoAutomaton check(typed, edits);
      for (std::size_t i = 0; i < terms.size(); ++i) {
        const int d = check.Match(terms[i]);
        if (d >= 1 && !stem_only[i]) expected.emplace(terms[i], terms[i], d);
      }
      for (const auto& [w, ord] : spelled) {
        const int d = check.Match(w);
        if (d >= 1) expected.emplace(w, terms[ord], d);
      }
      EXPECT_EQ(walked, expected) << typed << " " << edits;
      compared += static_cast<int>(expected.size());
    }
  }
  EXPECT_GT(compared, 300);  // the words do lie near each other
  // Without a word list: the lexicon's terms, stems included.
  TypoAutomaton automaton(terms[10], 1);
  for (const TypoTerm& t : typo_terms(lexicon, nullptr, automaton)) EXPECT_EQ(t.word, t.term);
}

}  // namespace
}  // namespace engine
