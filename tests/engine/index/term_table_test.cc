// TermTable: numbering in order of arrival, lookups, taking back a failed
// document's strings, and byte-wise order, checked against std::map.
#include "engine/index/term_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace engine {
namespace {

// Passes the table's own hash for `s`, so every call in these tests gives Add and Find a hash that
// agrees with the string; `added`, when given, receives whether the string was new.
std::uint32_t add(TermTable& t, const std::string& s, bool* added = nullptr) {
  return t.Add(s, TermTable::Hash(s), added);
}

TEST(TermTableTest, NumbersStringsInOrderOfArrivalAndFindsThemAcrossGrowth) {
  TermTable t;
  std::vector<std::string> strings;
  // Because 7919 * i modulo the prime 100003 differs for every i below 100003, the 5000 strings
  // are distinct and arrive in scattered order.
  for (int i = 0; i < 5000; ++i) strings.push_back("w" + std::to_string(i * 7919 % 100003));
  // The empty string, and a three-byte string with a NUL in the middle, check that strings are
  // kept by length and not cut at a zero byte.
  strings.push_back("");
  strings.push_back(std::string("a\0b", 3));
  for (std::size_t i = 0; i < strings.size(); ++i) {
    bool added = false;
    EXPECT_EQ(add(t, strings[i], &added), i);
    EXPECT_TRUE(added);
  }
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // Starting at true means a repeated Add must actively report the string as already present.
    bool added = true;
    EXPECT_EQ(add(t, strings[i], &added), i);
    EXPECT_FALSE(added);
    EXPECT_EQ(t.At(static_cast<std::uint32_t>(i)), strings[i]);
  }
  EXPECT_EQ(t.Size(), strings.size());
  // "a" is a prefix of "a\0b", yet Find must not match it.
  EXPECT_EQ(t.Find("a", TermTable::Hash("a")), TermTable::kAbsent);
  EXPECT_EQ(t.Find(std::string("a\0b", 3), TermTable::Hash(std::string("a\0b", 3))), strings.size() - 1);
}

TEST(TermTableTest, TruncateForgetsLaterStringsAndNumbersAgainFromThere) {
  TermTable t;
  for (int i = 0; i < 100; ++i) add(t, "k" + std::to_string(i));
  t.Truncate(40);
  EXPECT_EQ(t.Size(), 40u);
  EXPECT_EQ(t.Find("k39", TermTable::Hash("k39")), 39u);
  EXPECT_EQ(t.Find("k40", TermTable::Hash("k40")), TermTable::kAbsent);
  // Numbering resumes at the new size, 40; "k41" was forgotten by the truncation, so it is new
  // again and takes 41.
  EXPECT_EQ(add(t, "new"), 40u);
  EXPECT_EQ(t.At(40), "new");
  EXPECT_EQ(add(t, "k41"), 41u);
  t.Truncate(0);
  EXPECT_TRUE(t.Empty());
  EXPECT_EQ(add(t, "k1"), 0u);
}

TEST(TermTableTest, SortedOrdersByBytesAsUnsignedWithPrefixesFirst) {
  TermTable t;
  std::map<std::string, std::uint32_t> expected;
  std::mt19937 rng(7);
  // Short and long strings sharing eight-byte prefixes, high bytes and NULs.
  const std::string alphabet("ab\0\x7f\x80\xff", 6);
  for (int i = 0; i < 3000; ++i) {
    // With len 0, a string is either "prefix12" alone, which must sort before its longer
    // extensions, or the empty string.
    std::string s = i % 3 == 0 ? "prefix12" : "";
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    // Repeated strings keep their first id in the map, and a repeated Add returns that same id, so
    // each distinct string is paired with one id.
    expected.emplace(s, add(t, s));
  }
  std::vector<std::uint32_t> want;
  // std::string compares bytes as unsigned char and puts a prefix first, so iterating the map
  // gives the expected id order, one id per distinct string.
  for (const auto& [s, id] : expected) want.push_back(id);
  EXPECT_EQ(t.Sorted(), want);
}

}  // namespace
}  // namespace engine
