// Groups and facets of zelSE_search_request, checked against the same
// requests made without them: the plain ranking of every match (the best
// message of a value is the first message with it there, groups come in the
// order their values first appear, facets are counts over it) and a filter
// per value (its total is the group's count, its first message the group's
// best). Over a fixture of several threads, senders and apps in the main and
// the realtime index, with deleted messages, for each sort, in RAM and on
// disk.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace zelse::testing {
namespace {

// Messages m0..m59: text with "budget" a varying number of times (so that
// relevance has ties and differences), threads t0..t6 and t9 (only in the
// realtime index), 24 senders, two
// messages sharing each date (ties in date order), some without an app.
std::string messages(int from, int to) {
  std::string out = "[";
  for (int i = from; i < to; ++i) {
    std::string text = "notes";
    for (int k = 0; k < i % 4; ++k) text += " budget";
    if (i % 5 == 0) text += " plan";
    out += std::string(i > from ? "," : "") + R"({"messageId":"m)" + std::to_string(i) +
           R"(","ingestionDate":")" + std::to_string(1700000000000 + (i / 2) * 1000) + R"(","text":")" + text +
           R"(","threadId":"t)" + std::to_string(i >= 57 ? 9 : i * 7 % 9 % 7) + R"(","senderId":"s)" +
           std::to_string(i % 24 < 10 ? i % 24 : i % 24 + 10) + R"(","chatType":")" +
           (i % 3 ? "group" : "direct") + "\"" +
           (i % 7 == 3 ? std::string() : std::string(R"(,"sendingApp":"app)") + std::to_string(i % 3) + "\"") + "}";
  }
  return out + "]";
}

struct Message {
  std::string id;
  double score = 0;
  std::map<std::string, std::string> values;  // the grouping fields it has
};

struct Group {
  bool has_value = false;
  std::string value;
  int count = 0;
  Message best;
};

struct Answer {
  int error = 0;
  int total = -1, returned = -1, more = -1, groups_total = -1;
  std::vector<Message> messages;
  std::vector<Group> groups;
  bool has_groups = false, has_facets = false;
  std::map<std::string, std::vector<std::pair<std::string, int>>> facets;
};

const char* const kFields[] = {"threadId", "senderId", "chatType", "sendingApp"};

Message message_of(const cJSON* m) {
  Message out;
  out.id = cJSON_GetObjectItemCaseSensitive(m, "messageId")->valuestring;
  out.score = cJSON_GetObjectItemCaseSensitive(m, "score")->valuedouble;
  for (const char* f : kFields)
    if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(m, f)) out.values[f] = v->valuestring;
  return out;
}

int number(const cJSON* root, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, name);
  return v ? v->valueint : -1;
}

Answer parse(const std::string& text) {
  Answer a;
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return a;
  if (const cJSON* error = cJSON_GetObjectItemCaseSensitive(root, "error")) {
    a.error = cJSON_GetObjectItemCaseSensitive(error, "code")->valueint;
    cJSON_Delete(root);
    return a;
  }
  a.total = number(root, "total");
  a.returned = number(root, "returned");
  a.more = number(root, "more");
  a.groups_total = number(root, "groupsTotal");
  for (const cJSON* m = cJSON_GetObjectItemCaseSensitive(root, "messages")->child; m; m = m->next)
    a.messages.push_back(message_of(m));
  if (const cJSON* groups = cJSON_GetObjectItemCaseSensitive(root, "groups")) {
    a.has_groups = true;
    for (const cJSON* g = groups->child; g; g = g->next) {
      Group out;
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(g, "value");
      out.has_value = cJSON_IsString(value);
      if (out.has_value) out.value = value->valuestring;
      out.count = number(g, "count");
      out.best = message_of(cJSON_GetObjectItemCaseSensitive(g, "message"));
      a.groups.push_back(out);
    }
  }
  if (const cJSON* facets = cJSON_GetObjectItemCaseSensitive(root, "facets")) {
    a.has_facets = true;
    for (const cJSON* f = facets->child; f; f = f->next)
      for (const cJSON* v = f->child; v; v = v->next)
        a.facets[f->string].emplace_back(cJSON_GetObjectItemCaseSensitive(v, "value")->valuestring,
                                         number(v, "count"));
  }
  cJSON_Delete(root);
  return a;
}

// The groups as the plain ranking `all` gives them.
std::vector<Group> groups_from(const std::vector<Message>& all, const std::string& field) {
  std::vector<Group> out;
  for (const Message& m : all) {
    const auto v = m.values.find(field);
    const bool has = v != m.values.end();
    auto it = std::find_if(out.begin(), out.end(), [&](const Group& g) {
      return g.has_value == has && (!has || g.value == v->second);
    });
    if (it == out.end()) {
      out.push_back(Group{has, has ? v->second : "", 0, m});
      it = out.end() - 1;
    }
    ++it->count;
  }
  return out;
}

// The facet of `field` as the plain ranking `all` gives it.
std::vector<std::pair<std::string, int>> facet_from(const std::vector<Message>& all, const std::string& field) {
  std::map<std::string, int> counts;
  for (const Message& m : all)
    if (auto v = m.values.find(field); v != m.values.end()) ++counts[v->second];
  std::vector<std::pair<std::string, int>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > 20) out.resize(20);
  return out;
}

std::string member(const std::string& name, const std::string& value) {
  return ", \"" + name + "\": \"" + value + "\"";
}

class SearchGroupsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM(messages(0, 45).c_str()), 0);
    ASSERT_EQ(zelSE_index_realtime_RAM(messages(45, 60).c_str()), 0);
    // Deleted from the main index: every message of one sender and two others.
    ASSERT_EQ(zelSE_delete_messages_from_RAM_index("senderId:s23", "", ""), 0);
    ASSERT_EQ(zelSE_delete_messages_from_RAM_index("messageId:m4 OR messageId:m40", "", ""), 0);
  }

  Answer ask(const std::string& request) {
    CText r(zelSE_search_request(request.c_str()));
    return parse(r.str());
  }

  // Every check of groups and facets for requests made of `base` (members
  // without braces, e.g. "\"text\": \"budget\"").
  void check(const std::string& base) {
    SCOPED_TRACE(base);
    const Answer plain = ask("{" + base + ", \"limit\": 1000}");
    ASSERT_EQ(plain.error, 0);
    ASSERT_EQ(plain.returned, plain.total);
    for (const Message& m : plain.messages) ASSERT_NE(m.id, "m4") << "a deleted message matched";
    // Facets alone leave the page and the total as they are, and count every match.
    Answer faceted = ask("{" + base + R"(, "limit": 1000, "facets": ["threadId", "senderId", "chatType", "sendingApp"]})");
    EXPECT_EQ(faceted.total, plain.total);
    EXPECT_FALSE(faceted.has_groups);
    ASSERT_EQ(faceted.messages.size(), plain.messages.size());
    for (std::size_t i = 0; i < plain.messages.size(); ++i) {
      EXPECT_EQ(faceted.messages[i].id, plain.messages[i].id) << i;
      EXPECT_EQ(faceted.messages[i].score, plain.messages[i].score) << i;
    }
    for (const char* field : kFields) EXPECT_EQ(faceted.facets[field], facet_from(plain.messages, field)) << field;
    const Answer page = ask("{" + base + R"(, "offset": 3, "limit": 2, "facets": ["chatType"]})");
    ASSERT_EQ(page.messages.size(), std::min<std::size_t>(2, plain.messages.size() > 3 ? plain.messages.size() - 3 : 0));
    for (std::size_t i = 0; i < page.messages.size(); ++i) EXPECT_EQ(page.messages[i].id, plain.messages[3 + i].id);
    for (const char* field : kFields) {
      SCOPED_TRACE(field);
      Answer a = ask("{" + base + member("group", field) +
                           R"(, "facets": ["threadId", "senderId", "chatType", "sendingApp"], "limit": 1000})");
      ASSERT_EQ(a.error, 0);
      const std::vector<Group> want = groups_from(plain.messages, field);
      EXPECT_EQ(a.total, plain.total);
      EXPECT_EQ(a.groups_total, static_cast<int>(want.size()));
      ASSERT_EQ(a.groups.size(), want.size());
      ASSERT_EQ(a.messages.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(a.groups[i].has_value, want[i].has_value) << i;
        EXPECT_EQ(a.groups[i].value, want[i].value) << i;
        EXPECT_EQ(a.groups[i].count, want[i].count) << want[i].value;
        EXPECT_EQ(a.groups[i].best.id, want[i].best.id) << want[i].value;
        EXPECT_EQ(a.groups[i].best.score, want[i].best.score) << want[i].value;
        EXPECT_EQ(a.messages[i].id, want[i].best.id) << i;
        if (!want[i].has_value || base.find('"' + std::string(field) + '"') != std::string::npos) continue;
        // The same request filtered to the value.
        const Answer one = ask("{" + base + member(field, want[i].value) + ", \"limit\": 1}");
        EXPECT_EQ(one.total, want[i].count) << want[i].value;
        ASSERT_EQ(one.messages.size(), 1u);
        EXPECT_EQ(one.messages[0].id, want[i].best.id) << want[i].value;
      }
      EXPECT_EQ(a.facets[field], facet_from(plain.messages, field));
    }
  }
};

// Each sort, with words and without, with a filter and a date window.
TEST_F(SearchGroupsTest, AgreeWithThePlainRankingAndWithFilters) {
  for (const char* sort : {"relevance", "newest", "oldest"}) {
    for (const char* rest : {"", ", \"text\": \"budget\"", ", \"text\": \"budg\"", ", \"text\": \"plan budget\"",
                             ", \"text\": \"budget\", \"chatType\": \"group\"",
                             ", \"after\": 1700000005000, \"before\": 1700000025000"}) {
      check(std::string("\"sort\": \"") + sort + "\"" + rest);
    }
  }
  // Nothing matches: no groups, empty facets.
  Answer none = ask(R"({"text": "nothinghere ", "group": "threadId", "facets": ["senderId"]})");
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.groups_total, 0);
  EXPECT_TRUE(none.has_groups);
  EXPECT_TRUE(none.groups.empty());
  EXPECT_TRUE(none.has_facets);
  EXPECT_TRUE(none.facets["senderId"].empty());
}

TEST_F(SearchGroupsTest, OnDiskIndexes) {
  ASSERT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  for (const char* sort : {"relevance", "newest", "oldest"}) {
    check(std::string("\"sort\": \"") + sort + "\", \"text\": \"budget\", \"indexes\": [\"disk\"]");
    // The same index twice counts each match twice, groups included.
    check(std::string("\"sort\": \"") + sort + "\", \"indexes\": [\"disk\", \"disk\"]");
  }
}

// Offset and limit page groups; total counts messages, groupsTotal groups.
TEST_F(SearchGroupsTest, PagesOfGroups) {
  const Answer all = ask(R"({"text": "budget", "group": "threadId", "limit": 1000})");
  ASSERT_GE(all.groups.size(), 5u);
  const int n = static_cast<int>(all.groups.size());
  for (int offset : {0, 2, n - 1, n, n + 3}) {
    for (int limit : {0, 1, 3}) {
      const Answer page = ask(R"({"text": "budget", "group": "threadId", "offset": )" + std::to_string(offset) +
                              ", \"limit\": " + std::to_string(limit) + "}");
      const int want = std::max(0, std::min(limit, n - offset));
      EXPECT_EQ(page.total, all.total);
      EXPECT_EQ(page.groups_total, n);
      EXPECT_EQ(page.returned, want);
      EXPECT_EQ(page.more, offset + want < n ? 1 : 0);
      ASSERT_EQ(static_cast<int>(page.groups.size()), want);
      for (int i = 0; i < want; ++i) EXPECT_EQ(page.groups[i].value, all.groups[offset + i].value);
    }
  }
  // Facets cover every match, not the page, and leave the page as it was.
  const Answer plain = ask(R"({"text": "budget", "limit": 2})");
  Answer faceted = ask(R"({"text": "budget", "limit": 2, "facets": ["threadId"]})");
  EXPECT_EQ(faceted.total, plain.total);
  EXPECT_EQ(faceted.returned, 2);
  ASSERT_EQ(faceted.messages.size(), 2u);
  EXPECT_EQ(faceted.messages[0].id, plain.messages[0].id);
  EXPECT_FALSE(faceted.has_groups);
  int counted = 0;
  for (const auto& [value, count] : faceted.facets["threadId"]) counted += count;
  EXPECT_EQ(counted, plain.total);
  // Without the members the answer has none of theirs.
  EXPECT_FALSE(plain.has_groups);
  EXPECT_FALSE(plain.has_facets);
  EXPECT_EQ(plain.groups_total, -1);
}

// Values read for earlier requests never hide later messages or show
// deleted ones.
TEST_F(SearchGroupsTest, FollowIndexChanges) {
  const std::string request = R"({"text": "budget", "group": "threadId", "facets": ["senderId"], "limit": 1000})";
  Answer before = ask(request);
  ASSERT_EQ(before.error, 0);
  ASSERT_EQ(zelSE_index_main_RAM(
                R"([{"messageId":"n1","ingestionDate":"1700000099000","text":"budget budget","threadId":"t-new",)"
                R"("senderId":"s-new"}])"),
            0);
  Answer after = ask(request);
  EXPECT_EQ(after.total, before.total + 1);
  EXPECT_EQ(after.groups_total, before.groups_total + 1);
  const auto new_group = std::find_if(after.groups.begin(), after.groups.end(),
                                      [](const Group& g) { return g.value == "t-new"; });
  ASSERT_NE(new_group, after.groups.end());
  EXPECT_EQ(new_group->count, 1);
  EXPECT_EQ(new_group->best.id, "n1");
  EXPECT_EQ(after.facets["senderId"], facet_from(ask(R"({"text": "budget", "limit": 1000})").messages, "senderId"));
  ASSERT_EQ(zelSE_delete_messages_from_RAM_index("messageId:n1", "", ""), 0);
  Answer deleted = ask(request);
  EXPECT_EQ(deleted.total, before.total);
  EXPECT_EQ(deleted.groups_total, before.groups_total);
  EXPECT_EQ(deleted.facets["senderId"], before.facets["senderId"]);
}

// A segment of exactly 64 documents: counting a facet over most of it takes
// each value's total less the documents the matches leave out, and the last
// 64-document word must be read whole then.
class SegmentEdgeTest : public LibraryTest {};

TEST_F(SegmentEdgeTest, FacetsOfASegmentOfExactly64Messages) {
  std::string batch = "[";
  for (int i = 0; i < 64; ++i)
    batch += std::string(i ? "," : "") + R"({"messageId":"m)" + std::to_string(i) + R"(","ingestionDate":")" +
             std::to_string(1700000000000 + i * 1000) + R"(","chatType":"group","text":")" +
             (i == 17 ? "other" : "notes") + "\"}";
  ASSERT_EQ(zelSE_index_main_RAM((batch + "]").c_str()), 0);
  for (const char* sort : {"relevance", "newest"}) {
    SCOPED_TRACE(sort);
    CText r(zelSE_search_request(
        (std::string(R"({"text": "notes", "facets": ["chatType"], "group": "chatType", "limit": 1000, "sort": ")") +
         sort + "\"}")
            .c_str()));
    Answer a = parse(r.str());
    EXPECT_EQ(a.total, 63);
    ASSERT_EQ(a.facets["chatType"].size(), 1u);
    EXPECT_EQ(a.facets["chatType"][0], std::make_pair(std::string("group"), 63));
    ASSERT_EQ(a.groups.size(), 1u);
    EXPECT_EQ(a.groups[0].count, 63);
  }
}

TEST_F(SearchGroupsTest, Errors) {
  for (const char* request :
       {R"({"group": "text"})", R"({"group": "nope"})", R"({"group": 1})", R"({"group": ["threadId"]})",
        R"({"facets": "threadId"})", R"({"facets": {"threadId": 1}})", R"({"facets": ["threadId", "nope"]})",
        R"({"facets": ["messageId"]})", R"({"facets": [1]})", R"({"group": "threadId", "group": "senderId"})"}) {
    EXPECT_EQ(ask(request).error, -1) << request;
  }
  EXPECT_EQ(ask(R"({"group": null, "facets": null})").error, 0);
  EXPECT_EQ(ask(R"({"facets": []})").has_facets, true);
}

}  // namespace
}  // namespace zelse::testing
