// The trigram table of surface words against a comparison of every word: over
// a lexicon and a word list of words in three scripts joined by the parts'
// characters, for every way of matching, with stem-only terms left out and
// word-list words mapped to their terms; and the rules of word_matches.
#include "engine/index/trigram_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/words.h"

namespace engine {
namespace {

const std::string kWhat = "word grams test";

// Returns `count` distinct words, sorted by the set, from a fixed linear congruential sequence, so
// each seed always yields the same list. The letters are one-byte ASCII, two-byte Cyrillic and
// three-byte katakana in UTF-8.
std::vector<std::string> words_of(unsigned seed, std::size_t count) {
  static const char* const kLetters[] = {"a", "b", "c", "e", "в", "с", "コ", "ン", ".", "_", "@", "'", "’"};
  std::set<std::string> out;
  unsigned x = seed;
  while (out.size() < count) {
    x = x * 1103515245u + 12345u;
    const std::size_t len = 1 + (x >> 16) % 10;
    std::string w;
    for (std::size_t i = 0; i < len; ++i) {
      x = x * 1103515245u + 12345u;
      // A first letter comes from the first eight entries only, so no word starts with ".", "_",
      // "@" or either apostrophe; later letters may be any of the 13.
      w += kLetters[(x >> 16) % (i == 0 ? 8 : 13)];
    }
    out.insert(w);
  }
  return {out.begin(), out.end()};
}

TEST(TrigramTableTest, SameAsComparingEveryWord) {
  const std::vector<std::string> terms = words_of(3, 3000);
  std::vector<bool> stem_only(terms.size(), false);
  // Indices 0, 5, 10 and so on: (3000 + 4) / 5 = 600 stem-only terms.
  for (std::size_t i = 0; i < terms.size(); i += 5) stem_only[i] = true;
  seg::LexiconWriter lw;
  for (std::size_t i = 0; i < terms.size(); ++i) lw.Add(terms[i], seg::TermInfo(1, i, 1, i, 1));
  const std::string lex_bytes = lw.Finish();
  std::vector<std::pair<std::string, std::uint32_t>> spelled;
  // Only second-list words absent from the terms are kept, each mapped by hash to a term ordinal,
  // so several words may share one ordinal.
  for (const std::string& w : words_of(5, 1500))
    if (!std::binary_search(terms.begin(), terms.end(), w))
      spelled.emplace_back(w, static_cast<std::uint32_t>(std::hash<std::string>()(w) % terms.size()));
  seg::WordListWriter ww;
  for (const auto& [w, ord] : spelled) ww.Add(w, ord);
  const std::string word_bytes = ww.Finish(stem_only);
  const seg::LexiconReader lexicon(lex_bytes, &kWhat);
  const seg::WordListReader words(word_bytes, static_cast<std::uint32_t>(terms.size()), &kWhat);
  const TrigramTable grams(lexicon, &words);
  // Each term that is not stem-only counts once, and so does each word-list word: 3000 - 600 +
  // spelled.size().
  EXPECT_EQ(grams.Word_Count(), terms.size() - (terms.size() + 4) / 5 + spelled.size());

  std::vector<std::string> typed = words_of(9, 400);
  // Edge inputs: "コン" is two code points in six bytes, "x" is one, and "" is none.
  for (const char* t : {"ab", "a.", "в.", "コン", "ab.", "_ca", "aaa", "bbbb", "x", ""}) typed.push_back(t);
  for (const std::string& t : typed) {
    for (WordMatch how : {WordMatch::kInside, WordMatch::kPart, WordMatch::kPartPrefix}) {
      std::size_t length = 0;
      // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a code point, so "в."
      // has length 2 in three bytes.
      for (unsigned char c : t) length += (c & 0xc0) != 0x80;
      std::set<std::uint32_t> expected;
      // Below three code points for kInside, or two for the part modes, `expected` stays empty,
      // and Terms must then return nothing.
      if (length >= (how == WordMatch::kInside ? 3u : 2u)) {
        for (std::uint32_t i = 0; i < terms.size(); ++i)
          if (!stem_only[i] && word_matches(terms[i], t, how)) expected.insert(i);
        for (const auto& [w, ord] : spelled)
          if (word_matches(w, t, how)) expected.insert(ord);
      }
      // Two code points as a part: a part at the word's start is the
      // prefix's (or the whole word's) to find, unless a joiner follows it.
      const std::vector<std::uint32_t> got = grams.Terms(t, how);
      std::set<std::uint32_t> want;
      for (std::uint32_t ord : expected) want.insert(ord);
      // For two code points in a part mode, `want` is replaced outright, so word_matches is not
      // the reference here; `counts` tries every occurrence, overlapping ones included, because
      // each find restarts at p + 1.
      if (length == 2 && how != WordMatch::kInside) {
        std::set<std::uint32_t> reachable;
        auto counts = [&](const std::string& w) {
          for (std::size_t p = w.find(t); p != std::string::npos; p = w.find(t, p + 1)) {
            const std::size_t end = p + t.size();
            const bool after_joiner = joiner_before(w, p);
            const bool before_joiner = joiner_at(w, end);
            if (after_joiner && (how == WordMatch::kPartPrefix || end == w.size() || before_joiner)) return true;
            if (how == WordMatch::kPart && p == 0 && before_joiner) return true;
          }
          return false;
        };
        for (std::uint32_t i = 0; i < terms.size(); ++i)
          if (!stem_only[i] && counts(terms[i])) reachable.insert(i);
        for (const auto& [w, ord] : spelled)
          if (counts(w)) reachable.insert(ord);
        want = reachable;
      }
      // Compared with the set's ascending contents, so Terms must return sorted ordinals without
      // duplicates.
      EXPECT_EQ(std::vector<std::uint32_t>(want.begin(), want.end()), got) << t << " " << static_cast<int>(how);
    }
  }
}

TEST(TrigramTableTest, WordMatches) {
  const struct {
    const char* word;
    const char* typed;
    bool inside, part, part_prefix;
  } kCases[] = {
      {"notebook", "book", true, false, false},
      {"www.garden.org", "garden", true, true, true},
      {"www.garden.org", "gard", true, false, true},
      {"www.garden.org", "arden", true, false, false},
      {"john.doe@example.com", "doe", true, true, true},
      {"john.doe@example.com", "example", true, true, true},
      {"l'arbre", "arbre", true, true, true},
      {"l’arbre", "arbre", true, true, true},
      {"l’arbre", "l", true, true, true},
      {"x’", "x", true, true, true},
      {"snake_case_name", "case", true, true, true},
      {"snake_case_name", "snake", true, true, true},
      {"book", "book", true, false, false},
      {"booking", "book", true, false, false},
      {"bookbook.book", "book", true, true, true},
      {"abook.x", "book", true, false, false},
      {"book", "", false, false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(word_matches(c.word, c.typed, WordMatch::kInside), c.inside) << c.word << " " << c.typed;
    EXPECT_EQ(word_matches(c.word, c.typed, WordMatch::kPart), c.part) << c.word << " " << c.typed;
    EXPECT_EQ(word_matches(c.word, c.typed, WordMatch::kPartPrefix), c.part_prefix) << c.word << " " << c.typed;
  }
}

}  // namespace
}  // namespace engine
