// The typo rules: how many edits a word's length allows, which edits count
// as one (insert, delete, replace, swap of neighbours), the first letter
// kept, in Latin, Cyrillic and Japanese; and the automaton fed code point
// by code point gives the same distances as a whole comparison.
#include "engine/util/typo_automaton.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

// The distance of `candidate` to `typed` under the edits `typed`'s length allows, or -1.
int typo_distance(const std::string& typed, const std::string& candidate) {
  TypoAutomaton a(typed, typo_edits_for(utf8_code_points(typed).size()));
  return a.Match(candidate);
}

TEST(TypoAutomatonTest, EditsByLength) {
  EXPECT_EQ(typo_edits_for(0), 0);
  EXPECT_EQ(typo_edits_for(4), 0);
  EXPECT_EQ(typo_edits_for(5), 1);
  EXPECT_EQ(typo_edits_for(8), 1);
  EXPECT_EQ(typo_edits_for(9), 2);
  EXPECT_EQ(typo_edits_for(40), 2);
  // Code points, not bytes: five Cyrillic letters are ten bytes.
  EXPECT_EQ(utf8_code_points("отчёт").size(), 5u);
  EXPECT_EQ(utf8_code_points("コーヒー").size(), 4u);
}

TEST(TypoAutomatonTest, Rules) {
  const struct {
    const char* typed;
    const char* candidate;
    int distance;  // -1: not a reading of the typed word
  } kCases[] = {
      // 5 to 8 code points: one edit
      {"meeting", "meeting", 0},
      {"meetign", "meeting", 1},   // neighbours swapped
      {"meetng", "meeting", 1},    // one left out
      {"meeeting", "meeting", 1},  // one too many
      {"meetimg", "meeting", 1},   // one replaced
      {"meetnig", "meeting", 1},
      {"metign", "meeting", -1},   // two edits
      {"neeting", "meeting", -1},  // the first letter is never changed
      {"emeting", "meeting", -1},  // nor swapped away
      {"eeting", "meeting", -1},   // nor left out
      {"hello", "help", -1},       // two edits
      {"hello", "jello", -1},
      {"hello", "hellos", 1},
      // below 5: none
      {"meet", "meat", -1},
      {"meet", "meet", 0},
      // 9 or more: two edits
      {"confernece", "conference", 1},
      {"cnofreence", "conference", 2},  // two swaps
      {"confrence", "conference", 1},
      {"confrnce", "conference", -1},   // 8 code points: one edit only
      {"conferenec", "conference", 1},
      {"cnofernece", "conference", 2},
      {"conferencing", "conference", -1},  // three
      {"xonference", "conference", -1},
      // Cyrillic
      {"встерча", "встреча", 1},
      {"встреч", "встреча", 1},  // 6 code points
      {"фстреча", "встреча", -1},
      {"встрчеа", "встреча", 1},
      {"встрчае", "встреча", -1},  // a letter moved two places: two edits
      // Japanese
      {"コンピユーター", "コンピューター", 1},  // small yu typed full size
      {"コンピューダー", "コンピューター", 1},
      {"コンピュタ", "コンピューター", -1},
      {"ンコピューター", "コンピューター", -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(typo_distance(c.typed, c.candidate), c.distance) << c.typed << " " << c.candidate;
}

// A walk feeds shared code points once and pushes on from there; a dead
// prefix stays dead for every longer word.
TEST(TypoAutomatonTest, FedCodePointByCodePoint) {
  TypoAutomaton a("conference", 2);
  for (char32_t c : utf8_code_points("conf")) EXPECT_TRUE(a.Push(c));
  a.Truncate(2);
  for (char32_t c : utf8_code_points("nfernece")) EXPECT_TRUE(a.Push(c));
  EXPECT_EQ(a.Distance(), 1);  // "confernece"
  a.Truncate(1);
  for (char32_t c : utf8_code_points("nofreence")) EXPECT_TRUE(a.Push(c));
  EXPECT_EQ(a.Distance(), 2);
  a.Truncate(1);
  EXPECT_TRUE(a.Push(U'x'));
  EXPECT_TRUE(a.Push(U'x'));
  EXPECT_FALSE(a.Push(U'x'));  // "cxxx": three edits before anything more
  EXPECT_FALSE(a.Push(U'n'));
  EXPECT_EQ(a.Depth(), 5u);
  EXPECT_EQ(a.First(), "c");
  TypoAutomaton cyrillic("встреча", 1);
  EXPECT_EQ(cyrillic.First(), "в");
}

}  // namespace
}  // namespace engine
