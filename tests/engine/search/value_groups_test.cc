// Group_Matches over two segments whose values partly repeat, with few
// values (rows of 2-byte ordinals) and with more than 65,534 (rows of 4).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/index/indexer.h"
#include "engine/search/global_ordinals.h"
#include "engine/search/match_all_query.h"
#include "engine/search/searcher.h"
#include "engine/search/value_groups.h"
#include "engine/search/value_rows.h"
#include "engine/store/ram_folder.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

std::string numbered(const char* prefix, int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%06d", prefix, i);
  return buffer;
}

// `count` documents with ids v000000... in the first segment, then ten in a
// second, newer: v000000 to v000008 again and "zz".
std::shared_ptr<IndexSearcher> two_segments(int count) {
  auto folder = std::make_shared<RAMFolder>("index");
  int date = 0;
  for (int segment = 0; segment < 2; ++segment) {
    Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
    const int n = segment == 0 ? count : 10;
    for (int i = 0; i < n; ++i) {
      Doc d;
      d.Store("id", segment == 1 && i == 9 ? std::string("zz") : numbered("v", i));
      d.Store("date", numbered("", date++));
      d.Store("body", "word");
      indexer.Add_Doc(d);
    }
    indexer.Commit();
  }
  return IndexSearcher::Open(folder);
}

TEST(ValueGroupsTest, NarrowAndWideRows) {
  for (int count : {100, 70000}) {
    SCOPED_TRACE(count);
    const std::shared_ptr<IndexSearcher> searcher = two_segments(count);
    ASSERT_EQ(searcher->Segments().size(), 2u);
    GroupRequest request;
    request.rules = {SortRule{SortRule::FIELD, "date", true}};  // newest first
    request.group_field = "id";
    request.facet_fields = {"id"};
    request.group_offset = 0;
    request.group_limit = 3;
    const GroupedMatches out = Group_Matches(*searcher, MatchAllQuery(), request);
    EXPECT_EQ(out.total, static_cast<std::uint32_t>(count + 10));
    EXPECT_EQ(out.groups_total, static_cast<std::uint32_t>(count + 1));
    ASSERT_EQ(out.groups.size(), 3u);
    const std::uint32_t second = static_cast<std::uint32_t>(count);  // the second segment's first document
    EXPECT_EQ(out.groups[0].value, "zz");
    EXPECT_EQ(out.groups[0].count, 1u);
    EXPECT_EQ(out.groups[0].best.doc, second + 9);
    EXPECT_EQ(out.groups[1].value, "v000008");
    EXPECT_EQ(out.groups[1].count, 2u);
    EXPECT_EQ(out.groups[1].best.doc, second + 8);
    EXPECT_EQ(out.groups[2].value, "v000007");
    // Counts 2 first, then counts 1 by value.
    ASSERT_EQ(out.facets.size(), 1u);
    ASSERT_EQ(out.facets[0].size(), 20u);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(out.facets[0][i].value, numbered("v", i)) << i;
      EXPECT_EQ(out.facets[0][i].count, i < 9 ? 2u : 1u) << i;
    }
    // Oldest first, the page further on.
    request.rules = {SortRule{SortRule::FIELD, "date", false}};
    request.group_offset = 5;
    request.group_limit = 2;
    const GroupedMatches oldest = Group_Matches(*searcher, MatchAllQuery(), request);
    ASSERT_EQ(oldest.groups.size(), 2u);
    EXPECT_EQ(oldest.groups[0].value, "v000005");
    EXPECT_EQ(oldest.groups[0].best.doc, 5u);
    EXPECT_EQ(oldest.groups[1].value, "v000006");
  }
}

// Value rows are kept per segment reader and global ordinals per list of
// readers: the same list finds what it made, another list (one segment of
// the two) numbers its own values from the same rows.
TEST(ValueGroupsTest, OrdinalsKeptPerListOfSegments) {
  const std::shared_ptr<IndexSearcher> searcher = two_segments(100);
  const std::vector<std::string> fields = {"id"};
  const std::shared_ptr<const GlobalOrdinals> both = global_ordinals(searcher->Segments(), fields);
  EXPECT_EQ(both, global_ordinals(searcher->Segments(), fields));
  EXPECT_EQ(both->Value_Count(0), 101u);
  const std::vector<SegmentView> newer = {searcher->Segments()[1]};
  const std::shared_ptr<const GlobalOrdinals> one = global_ordinals(newer, fields);
  EXPECT_NE(one, both);
  ASSERT_EQ(one->Value_Count(0), 10u);
  EXPECT_EQ(one->Value(0, 9), "zz");
  EXPECT_EQ(&one->Rows(0), &both->Rows(1));
  EXPECT_EQ(&one->Rows(0), value_rows(newer[0].reader, fields).get());
  // The second segment's "zz" is the last value of both lists.
  EXPECT_EQ(both->Map(0, 1)[9], 100u);
  EXPECT_EQ(one->Map(0, 0)[9], 9u);
}

}  // namespace
}  // namespace engine
