// Prefix queries over a small multilingual index on RAM and file-system
// folders: several segments, after merging, with deletions, combined with
// other queries, and over segments without word lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/index/segment_format.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;
using Ids = std::set<std::string>;

struct Message {
  const char* id;
  const char* body;
  const char* tags;
};

// Three batches, so three segments before merging.
const std::vector<std::vector<Message>> kBatches = {
    {{"1", "Meeting at the Café tomorrow", "Roadmap-Q3"},
     {"2", "we meet weekly; meetings are long", "team"},
     {"3", "I am so happy today", ""}},
    {{"4", "Встреча в пятницу", "Встреча"},
     {"5", "コーヒーを飲みましょう 🎉", "コーヒー"},
     {"6", "a warm roadmap", "plans"}},
    {{"7", "he meets them", ""},
     {"8", "e-mail me at naïve@example.com", ""},
     {"9", "Éclair über alles 😀", ""},
     {"10", "the cities are loud", "ÉTÉ"}},
};

void add_batch(const FolderPtr& folder, const std::vector<Message>& batch) {
  Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
  for (const Message& m : batch) {
    Doc d;
    d.Store("id", m.id);
    d.Store("date", std::string("1") + m.id);
    d.Store("body", m.body);
    d.Store("tags", m.tags);
    indexer.Add_Doc(d);
  }
  indexer.Commit();
}

Ids search(const FolderPtr& folder, const Query& q) {
  auto searcher = IndexSearcher::Open(folder);
  Hits hits = searcher->Hits(q, 0, 100);
  Ids out;
  while (auto hit = hits.Next()) out.insert(hit->fields.Extract("id")->bytes);
  return out;
}

struct Case {
  const char* field;
  const char* prefix;
  Ids expected;
};

// Every message holding a word that begins with the prefix, and no other
// (none of these prefixes reaches a stem shared with another word).
const Case kCases[] = {
    {"body", "mee", {"1", "2", "7"}},    // meeting, meet, meetings, meets
    {"body", "m", {"1", "2", "7", "8"}},   // ... and mail, me
    {"body", "happ", {"3"}},
    {"body", "happy", {"3"}},   // stemmed to happi: found through its word
    {"body", "happi", {}},      // the stem alone: no word begins so
    {"body", "citie", {"10"}},  // cities -> citi
    {"body", "city", {}},
    {"body", "caf", {"1"}},
    {"body", "CAFÉ", {"1"}},
    {"body", "ecl", {"9"}},     // Éclair, accents folded
    {"body", "üb", {"9"}},
    {"body", "naïv", {"8"}},
    {"body", "встре", {"4"}},   // Cyrillic
    {"body", "ВСТРЕЧ", {"4"}},
    {"body", "пят", {"4"}},
    {"body", "コーヒ", {"5"}},   // a Katakana run is one word
    {"body", "e-ma", {"8"}},    // e then a word beginning with ma
    {"body", "e-mo", {}},
    {"body", "at naï", {"8"}},  // a phrase ending in a prefix
    {"body", "at t", {"1"}},
    {"body", "e-m", {"8"}},
    {"body", "we m", {"2"}},
    {"body", "so h", {"3"}},
    {"body", "so m", {}},
    {"body", "the roa", {}},
    {"body", "warm roa", {"6"}},
    {"body", "roadm", {"6"}},
    {"body", "😀", {}},          // no token
    {"body", "", {}},
    {"body", "zzz", {}},
    {"tags", "roadm", {"1"}},   // roadmap-q3: one token at whitespace
    {"tags", "ét", {"10"}},
    {"tags", "встре", {"4"}},
    {"id", "1", {"1", "10"}},   // a string field: the value as it is
    {"nosuch", "a", {}},
};

class PrefixQueryTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    for (const auto& batch : kBatches) add_batch(folder_, batch);
  }
  void Check_Cases(const std::set<std::string>& deleted) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.field) + ":" + c.prefix);
      Ids expected;
      for (const std::string& id : c.expected)
        if (!deleted.count(id)) expected.insert(id);
      EXPECT_EQ(search(folder_, PrefixQuery(c.field, c.prefix)), expected);
    }
  }

  FolderFactory factory_{GetParam()};
  FolderPtr folder_ = factory_.Make("index");
};

TEST_P(PrefixQueryTest, FindsEveryWordBeginningWithThePrefix) {
  ASSERT_EQ(IndexReader::Open(folder_)->Segments().size(), 3u);
  Check_Cases({});
}

TEST_P(PrefixQueryTest, AnswersAlikeAfterDeletionsAndMerges) {
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Delete_By_Term("id", "2");
    indexer.Delete_By_Term("id", "9");
    indexer.Commit();
  }
  Check_Cases({"2", "9"});
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Optimize();
    indexer.Commit();
  }
  ASSERT_EQ(IndexReader::Open(folder_)->Segments().size(), 1u);
  Check_Cases({"2", "9"});
  // Copied into another index, merged with a new segment there.
  FolderPtr other = factory_.Make("other");
  add_batch(other, {{"11", "meetup tonight", ""}});
  {
    Indexer indexer(testing::test_schema(), other, Indexer::kCreate);
    indexer.Add_Index(folder_);
    indexer.Optimize();
    indexer.Commit();
  }
  EXPECT_EQ(search(other, PrefixQuery("body", "meet")), (Ids{"1", "7", "11"}));
  EXPECT_EQ(search(other, PrefixQuery("body", "happi")), Ids{});
  EXPECT_EQ(search(other, PrefixQuery("body", "citie")), Ids{"10"});
}

TEST_P(PrefixQueryTest, ScoresAConstantAndCombinesWithOtherQueries) {
  auto searcher = IndexSearcher::Open(folder_);
  // Alone: every match the same score.
  Hits alone = searcher->Hits(PrefixQuery("body", "mee"), 0, 10);
  std::set<float> scores;
  while (auto hit = alone.Next()) scores.insert(hit->score);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_GT(*scores.begin(), 0.0f);

  // With a term and a phrase: each clause does its part.
  auto prefix = std::make_shared<PrefixQuery>("body", "mee");
  EXPECT_EQ(search(folder_, ANDQuery({prefix, std::make_shared<TermQuery>("body", "long")})), Ids{"2"});
  EXPECT_EQ(search(folder_, ANDQuery({prefix, std::make_shared<PhraseQuery>(
                                                  "body", std::vector<std::string>{"at", "the"})})),
            Ids{"1"});
  EXPECT_EQ(search(folder_, ORQuery({prefix, std::make_shared<TermQuery>("body", "warm")})),
            (Ids{"1", "2", "6", "7"}));
  // A message that also holds an exact term ranks first.
  Hits ranked = searcher->Hits(ORQuery({prefix, std::make_shared<TermQuery>("body", "long")}), 0, 10);
  EXPECT_EQ(ranked.Next()->fields.Extract("id")->bytes, "2");
}

// Short prefixes are served from a cache per segment reader: each index
// keeps its own answer, and new segments, merges and deletions show at once.
TEST(PrefixCacheTest, ShortPrefixesAnswerPerIndexAsItChanges) {
  auto a = std::make_shared<RAMFolder>("a"), b = std::make_shared<RAMFolder>("b");
  add_batch(a, {{"1", "apples", ""}, {"2", "pears", ""}});
  add_batch(b, {{"4", "bananas", ""}, {"3", "avocado", ""}});  // its match at another number
  const PrefixQuery query("body", "a");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(search(a, query), Ids{"1"});
    EXPECT_EQ(search(b, query), Ids{"3"});
  }
  add_batch(a, {{"5", "apricots", ""}});
  EXPECT_EQ(search(a, query), (Ids{"1", "5"}));
  {
    Indexer indexer(nullptr, a, 0);
    indexer.Delete_By_Term("id", "1");
    indexer.Commit();
  }
  EXPECT_EQ(search(a, query), Ids{"5"});
  {
    Indexer indexer(nullptr, a, 0);
    indexer.Optimize();
    indexer.Commit();
  }
  EXPECT_EQ(search(a, query), Ids{"5"});
  EXPECT_EQ(search(a, PrefixQuery("body", "AP")), Ids{"5"});
  EXPECT_EQ(search(b, query), Ids{"3"});
}

// The word-list section and component, written and read back: several
// blocks, one word with two terms, seeks and the stem-only bits.
TEST(WordListTest, RoundTrip) {
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (int i = 0; i < 100; ++i) entries.emplace_back("w" + std::to_string(1000 + i), static_cast<std::uint32_t>(i % 7));
  entries.emplace_back("w1099", 9);  // the same word reaching a second term
  std::vector<bool> stem_only(13, false);
  stem_only[3] = stem_only[12] = true;
  seg::WordListWriter builder;
  for (const auto& [w, o] : entries) builder.Add(w, o);
  const std::string section = builder.Finish(stem_only);
  const std::string component = seg::encode_words_component({{2, section}, {5, std::string()}});
  static const std::string what = "test";
  const auto sections = seg::decode_words_component(component, 6, &what);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].first, 2u);
  EXPECT_EQ(sections[0].second, section);
  EXPECT_THROW(seg::decode_words_component(component, 5, &what), CorruptionError);  // field 5 of 5

  const seg::WordListReader words(sections[0].second, 13, &what);
  EXPECT_EQ(words.Size(), 101u);
  std::vector<std::pair<std::string, std::uint32_t>> read;
  for (auto it = words.Begin(); it.Valid(); it.Next()) read.emplace_back(it.Word(), it.Term_Ord());
  EXPECT_EQ(read, entries);
  for (std::uint32_t t = 0; t < 13; ++t) EXPECT_EQ(words.Stem_Only(t), stem_only[t]) << t;
  auto it = words.Seek("w1064x");
  ASSERT_TRUE(it.Valid());
  EXPECT_EQ(it.Word(), "w1065");
  it = words.Seek("w1099");
  EXPECT_EQ(it.Term_Ord(), 99u % 7);
  it.Next();
  EXPECT_EQ(it.Term_Ord(), 9u);
  EXPECT_FALSE(words.Seek("x").Valid());
  EXPECT_THROW(seg::WordListReader(sections[0].second, 14, &what), CorruptionError);  // another lexicon

  // No stem-only term: no bitset at all.
  seg::WordListWriter plain;
  const std::string empty = plain.Finish(std::vector<bool>(1000, false));
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_FALSE(seg::WordListReader(empty, 1000, &what).Begin().Valid());
}

INSTANTIATE_TEST_SUITE_P(Media, PrefixQueryTest, ::testing::Values(Medium::RAM, Medium::FS), testing::medium_name);

}  // namespace
}  // namespace engine
