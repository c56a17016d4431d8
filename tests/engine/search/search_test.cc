// Queries, the query parser, scoring, searchers, sorting and paging, run on
// RAM and file-system folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "engine/index/indexer.h"
#include "engine/search/delete_by_query.h"
#include "engine/search/query_parser.h"
#include "engine/search/searcher.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;
using Ids = std::vector<std::string>;

struct Message {
  std::string id, date, body, tags;
};

const std::vector<Message> kMessages = {
    {"1", "100", "the quick brown fox", "project-x urgent"},
    {"2", "200", "the lazy dog sleeps", "fyi"},
    {"3", "300", "quick brown dogs running", "project-x"},
    {"4", "400", "foxes and dogs", ""},
    {"5", "500", "Café au lait", "urgent"},
};

void index_messages(FolderPtr folder, const std::vector<Message>& messages, bool optimize = false) {
  Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
  for (const Message& m : messages) {
    Doc d;
    d.Store("id", m.id);
    if (!m.date.empty()) d.Store("date", m.date);
    d.Store("body", m.body);
    d.Store("tags", m.tags);
    indexer.Add_Doc(d);
  }
  if (optimize) indexer.Optimize();
  indexer.Commit();
}

std::string id_of(const HitDoc& hit) {
  const FieldValue* v = hit.fields.Extract("id");
  return v ? v->bytes : "?";
}

Ids ids(Hits hits) {
  Ids out;
  while (auto hit = hits.Next()) out.push_back(id_of(*hit));
  return out;
}

Ids sorted_ids(Hits hits) {
  Ids out = ids(std::move(hits));
  std::sort(out.begin(), out.end());
  return out;
}

class SearchTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    index_messages(folder_, {kMessages[0], kMessages[1]});
    index_messages(folder_, {kMessages[2], kMessages[3], kMessages[4]});
    searcher_ = IndexSearcher::Open(folder_);
    parser_.Set_Heed_Colons(true);
  }
  Ids search(const std::string& text) { return sorted_ids(searcher_->Hits(*parser_.Parse(text), 0, 100)); }

  FolderFactory factory_{GetParam()};
  FolderPtr folder_ = factory_.Make("index");
  std::shared_ptr<IndexSearcher> searcher_;
  QueryParser parser_{testing::test_schema()};
};

TEST_P(SearchTest, ParserCasesMatch) {
  const struct {
    const char* text;
    Ids expected;
  } cases[] = {
      {"fox", {"1", "4"}},  // foxes stems to fox
      {"quick", {"1", "3"}},
      {"QUICK", {"1", "3"}},
      {"\"quick brown\"", {"1", "3"}},
      {"\"brown quick\"", {}},
      {"\"quick brown", {"1", "3"}},  // unclosed quote runs to the end
      {"quick AND dog", {"3"}},
      {"quick AND dog OR lazy", {"2", "3"}},
      {"lazy OR quick AND dog", {"2", "3"}},
      {"quick AND NOT fox", {"3"}},
      {"NOT fox AND NOT dog", {}},
      {"+quick -fox", {"3"}},
      {"quick NOT fox", {"3"}},
      {"-fox", {}},  // purely negative
      {"NOT fox", {}},
      {"", {}},
      {"   ", {}},
      {"lazy OR cafe", {"2", "5"}},
      {"lazy cafe", {"2", "5"}},
      {"(quick OR lazy) AND dog", {"2", "3"}},
      {"((quick", {"1", "3"}},  // missing ")" added
      {"quick))", {"1", "3"}},  // unmatched ")" dropped
      {"AND quick", {"1", "3"}},
      {"quick AND", {"1", "3", "4"}},  // a trailing AND is the word "and"
      {"OR", {}},  // the word "or"
      {"+ - quick", {"1", "3"}},  // "+" and "-" before a space are terms
      {"and", {"4"}},  // lower case: an ordinary word
      {"tags:project-x", {"1", "3"}},
      {"project-x", {"1", "3"}},
      {"tags:\"project-x urgent\"", {"1"}},
      {"body:(lazy OR running)", {"2", "3"}},
      {"id:4", {"4"}},
      {"id:(4 OR 5)", {"4", "5"}},
      {"nosuch:fox", {}},
      {"note:x", {}},  // not indexed
      {"Café", {"5"}},
      {"\xff\xfe", {}},  // not UTF-8
      {"dogs -id:4", {"2", "3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.text), c.expected) << "'" << c.text << "'";
}

TEST_P(SearchTest, ParsedForms) {
  const struct {
    const char* text;
    const char* form;
  } cases[] = {
      {"body:quick", "body:quick"},
      {"body:\"quick fox\"", "body:\"quick fox\""},
      {"+body:a body:b", "(+body:a body:b)"},
      {"body:a -body:b", "(body:a AND -body:b)"},
      {"body:a AND body:b", "(body:a AND body:b)"},
      {"tags:x", "tags:x"},
      {"id:Mixed-Case", "id:Mixed-Case"},
      {"body:project-x", "body:\"project x\""},
      {"-body:a", "[NOMATCH]"},
  };
  for (const auto& c : cases) EXPECT_EQ(parser_.Parse(c.text)->To_String(), c.form) << c.text;
}

TEST_P(SearchTest, ParserNeverFails) {
  std::mt19937 rng(5);
  const std::string alphabet = "ab fox:()\"+-ANDORNOT*\\'\t\xc3\xa9\xff_:";
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
    if (i % 7 == 0) s += "\"";  // a trailing lone quote
    ASSERT_NO_THROW(searcher_->Hits(*parser_.Parse(s), 0, 10)) << s;
  }
}

// Pasted text of any shape must neither exhaust the stack (parsing,
// compiling, matching and destroying a query) nor keep the parentheses'
// balance from working past the nesting bound.
TEST_P(SearchTest, DeepNestingIsBounded) {
  const std::size_t n = 100000;
  auto times = [](const std::string& s, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += s;
    return out;
  };
  const struct {
    std::string text;
    Ids expected;
  } cases[] = {
      {times("(", n) + "quick", {"1", "3"}},
      {times("(", n) + "quick" + times(")", n) + " AND dog", {"3"}},
      {times("body:(", n) + "quick", {"1", "3"}},
      {times("(+", n) + "quick", {"1", "3"}},
      {times("(-", n) + "quick", {}},
      {times("NOT ", n) + "quick", {"1", "3"}},  // an even number of negations requires
      {times("NOT ", n + 1) + "quick", {}},
      {times("-", n) + "quick", {"1", "3"}},
      {times("-", n + 1) + "quick", {}},
      {times("+", n) + "quick", {"1", "3"}},
      {times("\"", n) + "quick", {"1", "3"}},
      {times(")", n) + "quick", {"1", "3"}},
      {times("(quick ", n), {"1", "3"}},
      {times("quick AND ", n) + "dog", {"3"}},
  };
  for (const auto& c : cases) {
    QueryPtr q = parser_.Parse(c.text);
    EXPECT_EQ(sorted_ids(searcher_->Hits(*q, 0, 100)), c.expected) << c.text.substr(0, 12);
    SortSpec newest{{SortRule{SortRule::FIELD, "date", true}}};
    EXPECT_EQ(searcher_->Hits(*q, 0, 100, &newest).Total_Hits(), c.expected.size());
  }
  // Groups within the bound keep their meaning.
  const std::string deep = times("(", 20) + "quick OR lazy" + times(")", 20);
  EXPECT_EQ(search(deep + " AND dog"), (Ids{"2", "3"}));
  {
    Indexer indexer(nullptr, folder_, 0);
    Delete_By_Query(indexer, *parser_.Parse(times("(", n) + "lazy" + times(")", n)));
    indexer.Commit();
  }
  EXPECT_EQ(sorted_ids(IndexSearcher::Open(folder_)->Hits(MatchAllQuery(), 0, 100)), (Ids{"1", "3", "4", "5"}));
}

// A repeated word costs what it costs once; past the clause limit further
// words are dropped (a long pasted text still finds its first words).
TEST_P(SearchTest, RepeatedAndExcessClauses) {
  std::string repeated, spread;
  for (int i = 0; i < 5000; ++i) repeated += "quick ";
  EXPECT_EQ(parser_.Parse(repeated)->To_String(), parser_.Parse("quick")->To_String());
  EXPECT_EQ(parser_.Parse("body:a body:a body:b")->To_String(), "(body:a OR body:b)");
  EXPECT_EQ(parser_.Parse("(body:a OR body:b) (body:a OR body:b)")->To_String(), "(body:a OR body:b)");
  EXPECT_EQ(parser_.Parse("+body:a +body:a -body:c -body:c")->To_String(), "(body:a AND -body:c)");
  EXPECT_EQ(search(repeated), (Ids{"1", "3"}));
  // Distinct words: the first QueryParser::kMaxTerms are kept.
  for (std::size_t i = 0; i < QueryParser::kMaxTerms - 1; ++i) spread += "body:w" + std::to_string(i) + " ";
  EXPECT_EQ(search(spread + "body:lazy body:quick"), (Ids{"2"}));
  // A long phrase keeps its first kMaxTerms words.
  std::string phrase = "body:\"quick brown";
  for (std::size_t i = 0; i < QueryParser::kMaxTerms; ++i) phrase += " w" + std::to_string(i);
  const std::string form = parser_.Parse(phrase + "\"")->To_String();
  EXPECT_EQ(std::count(form.begin(), form.end(), ' '), static_cast<std::ptrdiff_t>(QueryParser::kMaxTerms) - 1);
  EXPECT_EQ(form.rfind("body:\"quick brown w0 ", 0), 0u) << form.substr(0, 40);
}

// The query language as the host types it: separators, field prefixes,
// operators and their stacking, escapes. Each case is query -> matches.
TEST_P(SearchTest, QueryLanguageCases) {
  FolderPtr folder = factory_.Make("language");
  index_messages(folder, {
                             {"q1", "1", "quick brown fox", ""},
                             {"q2", "2", "meeting report", ""},
                             {"q3", "3", "the report and the minutes", ""},
                             {"q4", "4", "not quick now", ""},
                             {"q5", "5", "see https://example.com/x today", ""},
                             {"q6", "6", "body:meeting notes", "c#"},
                             {"q7", "7", "ping", "+ -"},
                         });
  auto s = IndexSearcher::Open(folder);
  auto run = [&](const std::string& text) { return sorted_ids(s->Hits(*parser_.Parse(text), 0, 100)); };
  const struct {
    std::string text;
    Ids expected;
  } cases[] = {
      // Separators: Unicode spaces separate words, the zero-width space does not.
      {"quick\u200breport", {}},
      {"quick\xe2\x80\x8b" "fox", {}},  // one word, the phrase "quick fox"
      // AND, OR, NOT: operators only in upper case before a space, quote,
      // parenthesis, + or -; otherwise words. AND / OR not between two
      // clauses are dropped, with an operator right after them.
      {"AND", {"q3"}},
      {"and", {"q3"}},
      {"report AND", {"q2", "q3"}},
      {"quick NOT", {"q1", "q4"}},
      {"quick AND NOT", {"q4"}},
      {"ANDquick", {}},
      {"quick AND+fox", {"q1"}},
      {"quick AND(fox)", {"q1"}},
      {"quick AND\"brown fox\"", {"q1"}},
      {"AND quick", {"q1", "q4"}},
      {"(quick OR)", {"q1", "q4"}},
      {"fox AND AND meeting", {"q1", "q2"}},
      {"fox AND OR meeting", {"q1", "q2"}},
      {"AND AND", {"q3"}},
      {"AND OR NOT", {"q4"}},
      {"report OR minutes AND the", {"q2", "q3"}},
      {"quick fox AND brown", {"q1", "q4"}},
      // Stacked +, - and NOT, from the closest outwards.
      {"report --meeting", {"q2"}},
      {"report NOT NOT meeting", {"q2"}},
      {"report NOT -meeting", {"q2"}},
      {"report -NOT meeting", {"q2"}},
      {"report +-meeting", {"q3"}},
      {"report -+meeting", {"q3"}},
      {"report NOT NOT NOT meeting", {"q3"}},
      {"report ++meeting", {"q2"}},
      {"(-meeting)", {}},
      {"--quick", {"q1", "q4"}},
      // "+" and "-" before a space or at the end are terms ("tags" keeps them).
      {"+", {"q7"}},
      {"fox -", {"q1", "q7"}},
      {"- fox", {"q1", "q7"}},
      // Field prefixes.
      {"body:(fox minutes)", {"q1", "q3"}},
      {"body:\"meeting report\"", {"q2"}},
      {"tags:c#", {"q6"}},
      {"https://example.com/x", {"q5"}},
      {"example.com", {"q5"}},
      {"body: report", {"q2", "q3"}},  // "body:" is a word then
      {"body:", {}},
      {"Body:report", {}},  // names are case-sensitive; unknown fields match nothing
      {"_x:report", {}},
      {"nosuch:report", {}},
      // Backslash.
      {"meeting\\ report", {"q2"}},  // one word: the phrase "meeting report"
      {"report\\ meeting", {}},
      {"\\\"meeting report\\\"", {"q2", "q3"}},
      {"\"meeting\\\" report\"", {"q2"}},
      {"body\\:meeting", {"q6"}},  // the single token body:meeting
      {"\\(fox\\)", {"q1"}},
      {"fox\\", {"q1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.expected) << "'" << c.text << "'";
  // Every separator of the query language, between two words.
  for (const char* space : {"\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80",
                            "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
                            "\xe3\x80\x80"}) {
    EXPECT_EQ(run(std::string("quick") + space + "report"), (Ids{"q1", "q2", "q3", "q4"})) << space;
    EXPECT_EQ(run(std::string("report") + space + "AND" + space + "minutes"), (Ids{"q3"})) << space;
  }
}

// The structure a text parses into, in the forms the stacking and dropping
// rules promise.
TEST_P(SearchTest, OperatorForms) {
  const struct {
    const char* text;
    const char* form;
  } cases[] = {
      {"body:a AND AND body:b", "(body:a OR body:b)"},
      {"body:a AND OR body:b", "(body:a OR body:b)"},
      {"AND body:a", "body:a"},
      {"(body:a OR)", "body:a"},
      {"body:a AND+body:b", "(body:a AND body:b)"},
      {"body:b --body:a", "(+body:a body:b)"},
      {"body:b NOT NOT body:a", "(+body:a body:b)"},
      {"body:b -NOT body:a", "(+body:a body:b)"},
      {"body:b ++body:a", "(+body:a body:b)"},
      {"body:b +-body:a", "(body:b AND -body:a)"},
      {"body:b NOT NOT NOT body:a", "(body:b AND -body:a)"},
      {"body:a -", "(body:a OR (id:- OR date:- OR tags:-))"},  // "text" drops the term "-"
      {"body:x:3", "body:\"x 3\""},
      {"body:a\\:b", "body:a:b"},
      {"body:a\\b", "body:\"a b\""},
      {"tags:a\\\\b", "tags:a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(parser_.Parse(c.text)->To_String(), c.form) << c.text;
}

TEST_P(SearchTest, RangeBounds) {
  auto range = [&](std::optional<std::string> lo, std::optional<std::string> hi, bool inc_lo, bool inc_hi) {
    return sorted_ids(searcher_->Hits(RangeQuery("date", lo, hi, inc_lo, inc_hi), 0, 100));
  };
  EXPECT_EQ(range("200", "400", true, false), (Ids{"2", "3"}));
  EXPECT_EQ(range("200", "400", true, true), (Ids{"2", "3", "4"}));
  EXPECT_EQ(range("200", "400", false, false), (Ids{"3"}));
  EXPECT_EQ(range("250", "350", true, false), (Ids{"3"}));
  EXPECT_EQ(range(std::nullopt, "300", true, false), (Ids{"1", "2"}));
  EXPECT_EQ(range("300", std::nullopt, true, false), (Ids{"3", "4", "5"}));
  EXPECT_EQ(range("99", "1000", true, false), Ids{});  // text order: "1000" < "99"
  EXPECT_EQ(sorted_ids(searcher_->Hits(RangeQuery("body", "a", "z", true, true), 0, 100)), Ids{});
}

TEST_P(SearchTest, SortShapesAndTies) {
  // Two more messages sharing dates with others, to make ties.
  index_messages(folder_, {{"6", "300", "quick", ""}, {"7", "", "quick quick", ""}});
  auto s = IndexSearcher::Open(folder_);
  MatchAllQuery all;
  SortSpec newest{{SortRule{SortRule::FIELD, "date", true}}};
  SortSpec oldest{{SortRule{SortRule::FIELD, "date", false}}};
  SortSpec relevance_then_newest{{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, "date", true}}};
  EXPECT_EQ(ids(s->Hits(all, 0, 100, &newest)), (Ids{"5", "4", "3", "6", "2", "1", "7"}));
  EXPECT_EQ(ids(s->Hits(all, 0, 100, &oldest)), (Ids{"7", "1", "2", "3", "6", "4", "5"}));
  // One segment whose last message has no date, asked for one hit: a
  // missing date ranks lowest there too, as in the whole lists above.
  FolderPtr dated = factory_.Make("dated");
  index_messages(dated, {{"a", "100", "x", ""}, {"b", "200", "x", ""}, {"c", "", "x", ""}});
  auto d = IndexSearcher::Open(dated);
  EXPECT_EQ(ids(d->Hits(all, 0, 1, &newest)), (Ids{"b"}));
  EXPECT_EQ(ids(d->Hits(all, 0, 1, &oldest)), (Ids{"c"}));
  // Match-all scores 0 everywhere: the date decides, ties in document order.
  EXPECT_EQ(ids(s->Hits(all, 0, 100, &relevance_then_newest)), (Ids{"5", "4", "3", "6", "2", "1", "7"}));
  auto quick = parser_.Parse("body:quick");
  const Ids by_score = ids(s->Hits(*quick, 0, 100, &relevance_then_newest));
  EXPECT_EQ(by_score.front(), "6");  // shortest field wins
  EXPECT_EQ(by_score.size(), 4u);
  // Every hit carries its real score whatever the order.
  for (const SortSpec* spec : {&newest, &oldest, &relevance_then_newest}) {
    Hits hits = s->Hits(*quick, 0, 100, spec);
    while (auto hit = hits.Next()) {
      EXPECT_TRUE(std::isfinite(hit->score));
      EXPECT_GT(hit->score, 0.0f);
    }
  }
}

TEST_P(SearchTest, PagingKeepsTheTotal) {
  std::vector<Message> many;
  for (int i = 0; i < 25; ++i) many.push_back({"p" + std::to_string(i), std::to_string(1000 + i), "paged", ""});
  FolderPtr folder = factory_.Make("paged");
  index_messages(folder, many);
  auto s = IndexSearcher::Open(folder);
  SortSpec oldest{{SortRule{SortRule::FIELD, "date", false}}};
  TermQuery q("body", "page");
  Hits page = s->Hits(q, 20, 10, &oldest);
  EXPECT_EQ(page.Total_Hits(), 25u);
  EXPECT_EQ(ids(page), (Ids{"p20", "p21", "p22", "p23", "p24"}));
  Hits beyond = s->Hits(q, 30, 10, &oldest);
  EXPECT_EQ(beyond.Total_Hits(), 25u);
  EXPECT_TRUE(ids(beyond).empty());
  EXPECT_EQ(s->Hits(q, 0, 0).Total_Hits(), 25u);
}

TEST_P(SearchTest, SplitIndexScoresLikeOne) {
  FolderPtr whole = factory_.Make("whole");
  FolderPtr a = factory_.Make("a");
  FolderPtr b = factory_.Make("b");
  index_messages(whole, kMessages, true);
  index_messages(a, {kMessages[0], kMessages[1], kMessages[2]});
  index_messages(b, {kMessages[3], kMessages[4]});
  auto one = IndexSearcher::Open(whole);
  auto poly = PolySearcher::Open(testing::test_schema(), {IndexSearcher::Open(a), IndexSearcher::Open(b)});
  for (const char* text : {"quick", "fox dog", "\"quick brown\" lazy", "+dog -lazy", "cafe OR the"}) {
    auto q = parser_.Parse(text);
    std::map<std::string, float> expected, got;
    Hits h1 = one->Hits(*q, 0, 100);
    while (auto hit = h1.Next()) expected[id_of(*hit)] = hit->score;
    Hits h2 = poly->Hits(*q, 0, 100);
    while (auto hit = h2.Next()) got[id_of(*hit)] = hit->score;
    ASSERT_EQ(expected.size(), got.size()) << text;
    for (const auto& [id, score] : expected) EXPECT_FLOAT_EQ(got[id], score) << text << " " << id;
  }
  // The same index twice counts every match twice; the first one's documents come first.
  auto twice = PolySearcher::Open(testing::test_schema(), {IndexSearcher::Open(a), IndexSearcher::Open(a)});
  SortSpec by_doc{{SortRule{SortRule::DOC_ID, "", false}}};
  Hits h = twice->Hits(*parser_.Parse("quick"), 0, 100, &by_doc);
  EXPECT_EQ(h.Total_Hits(), 4u);
  EXPECT_EQ(ids(std::move(h)), (Ids{"1", "3", "1", "3"}));
}

TEST_P(SearchTest, DeleteByQueryThenOptimize) {
  {
    Indexer indexer(nullptr, folder_, 0);
    Delete_By_Query(indexer, *parser_.Parse("quick OR lazy"));
    indexer.Commit();
  }
  EXPECT_EQ(sorted_ids(IndexSearcher::Open(folder_)->Hits(MatchAllQuery(), 0, 100)), (Ids{"4", "5"}));
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Optimize();
    indexer.Commit();
  }
  auto s = IndexSearcher::Open(folder_);
  EXPECT_EQ(s->Doc_Max(), 2u);
  EXPECT_EQ(s->Segments().size(), 1u);
  EXPECT_EQ(sorted_ids(s->Hits(MatchAllQuery(), 0, 100)), (Ids{"4", "5"}));
  EXPECT_EQ(s->Hits(*parser_.Parse("quick"), 0, 100).Total_Hits(), 0u);
}

// Deleted documents never come back, whatever collects them: relevance
// batches, field sorts over date-ordered segments (which pick their first or
// last matches) and over unordered ones, document order, one segment or
// several, one searcher or two combined. Totals count the live matches only,
// and every page is a slice of the whole ranking.
TEST_P(SearchTest, DeletedDocumentsNeverComeBack) {
  auto batch = [](const std::string& prefix, int first_date, int step, int n) {
    std::vector<Message> out;
    for (int i = 0; i < n; ++i) {
      std::string body = "alpha";
      if (i % 2 == 0) body += " beta";
      if (i % 3 == 0) body += " gamma gamma";
      if (i % 4 == 0) body += " filler words make this longer";
      out.push_back({prefix + std::to_string(i), std::to_string(first_date + step * i), body, ""});
    }
    return out;
  };
  // Main: a date-ordered segment and a reversed one; realtime: date-ordered.
  const std::vector<Message> ascending = batch("a", 100, 1, 12), reversed = batch("b", 299, -1, 12),
                             realtime = batch("r", 300, 1, 6);
  const std::set<std::string> deleted = {"a0", "a5", "a11", "b0", "b6", "b11", "r0", "r5"};
  FolderPtr main = factory_.Make("main"), rt = factory_.Make("rt");
  FolderPtr clean_main = factory_.Make("clean_main"), clean_rt = factory_.Make("clean_rt");
  auto live = [&](const std::vector<Message>& ms) {
    std::vector<Message> out;
    for (const Message& m : ms)
      if (!deleted.count(m.id)) out.push_back(m);
    return out;
  };
  index_messages(main, ascending);
  index_messages(main, reversed);
  index_messages(rt, realtime);
  index_messages(clean_main, live(ascending));
  index_messages(clean_main, live(reversed));
  index_messages(clean_rt, live(realtime));
  for (const FolderPtr& f : {main, rt}) {
    Indexer indexer(nullptr, f, 0);
    for (const std::string& id : deleted) indexer.Delete_By_Term("id", id);
    indexer.Commit();
  }
  ASSERT_EQ(IndexReader::Open(main)->Del_Count(), 6u);
  ASSERT_EQ(IndexReader::Open(main)->Segments().size(), 2u);

  auto schema = testing::test_schema();
  const std::shared_ptr<const Searcher> searchers[] = {
      IndexSearcher::Open(main), PolySearcher::Open(schema, {IndexSearcher::Open(main), IndexSearcher::Open(rt)})};
  const std::shared_ptr<const Searcher> oracles[] = {
      IndexSearcher::Open(clean_main),
      PolySearcher::Open(schema, {IndexSearcher::Open(clean_main), IndexSearcher::Open(clean_rt)})};
  const std::vector<QueryPtr> queries = {
      std::make_shared<MatchAllQuery>(),
      parser_.Parse("alpha"),
      parser_.Parse("beta OR gamma"),
      parser_.Parse("alpha AND beta"),
      parser_.Parse("\"gamma gamma\""),
      parser_.Parse("+alpha -beta"),
      std::make_shared<RangeQuery>("date", "105", "300", true, false),
      std::make_shared<ANDQuery>(std::vector<QueryPtr>{
          parser_.Parse("alpha"), std::make_shared<RangeQuery>("date", "000", "999", true, false)}),
  };
  const std::vector<SortSpec> sorts = {
      {},
      {{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, "date", true}}},
      {{SortRule{SortRule::FIELD, "date", false}}},
      {{SortRule{SortRule::FIELD, "date", true}}},
      {{SortRule{SortRule::DOC_ID, "", false}}},
      {{SortRule{SortRule::FIELD, "date", true}, SortRule{SortRule::SCORE, "", false}}},
  };
  for (std::size_t s = 0; s < std::size(searchers); ++s) {
    for (std::size_t q = 0; q < queries.size(); ++q) {
      for (std::size_t k = 0; k < sorts.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "searcher " << s << " query " << q << " sort " << k);
        const SortSpec* sort = sorts[k].rules.empty() ? nullptr : &sorts[k];
        Hits all = searchers[s]->Hits(*queries[q], 0, 100, sort);
        const std::uint32_t total = all.Total_Hits();
        const Ids full = ids(std::move(all));
        for (const std::string& id : full) ASSERT_EQ(deleted.count(id), 0u) << id;
        Ids want = sorted_ids(oracles[s]->Hits(*queries[q], 0, 100, sort));
        Ids got = full;
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want);
        ASSERT_EQ(total, want.size());
        for (const auto& [offset, wanted] : {std::pair{0u, 1u}, {0u, 2u}, {0u, 5u}, {3u, 4u}}) {
          Hits page = searchers[s]->Hits(*queries[q], offset, wanted, sort);
          ASSERT_EQ(page.Total_Hits(), total);
          const Ids slice(full.begin() + std::min<std::size_t>(offset, full.size()),
                          full.begin() + std::min<std::size_t>(offset + wanted, full.size()));
          ASSERT_EQ(ids(std::move(page)), slice) << offset << "+" << wanted;
        }
      }
    }
  }
}

// Collectors that read matches in batches skip batches holding nothing but
// deleted documents instead of taking them for the end of the segment.
TEST_P(SearchTest, WholeBatchesOfDeletedMatchesAreSkipped) {
  std::vector<Message> many;
  for (int i = 0; i < 700; ++i) many.push_back({"m" + std::to_string(i), std::to_string(1000 + i), "alpha", ""});
  FolderPtr folder = factory_.Make("batches");
  index_messages(folder, many);
  {
    Indexer indexer(nullptr, folder, 0);
    Delete_By_Query(indexer, RangeQuery("date", "1000", "1600", true, false));
    indexer.Commit();
  }
  auto s = IndexSearcher::Open(folder);
  TermQuery alpha("body", "alpha");
  SortSpec oldest{{SortRule{SortRule::FIELD, "date", false}}};
  SortSpec by_doc{{SortRule{SortRule::DOC_ID, "", false}}};
  for (const SortSpec* sort : std::initializer_list<const SortSpec*>{nullptr, &oldest, &by_doc}) {
    Hits hits = s->Hits(alpha, 0, 2, sort);
    EXPECT_EQ(hits.Total_Hits(), 100u);
    if (sort) EXPECT_EQ(ids(std::move(hits)), (Ids{"m600", "m601"}));
    else EXPECT_EQ(ids(std::move(hits)).size(), 2u);
  }
}

// Absolute scores, pinned to 6 significant digits: idf, tf, length norms,
// coord of disjunctions (in segments holding one clause or several), the
// half coord of an unmatched optional clause, phrase weights, the query norm,
// and statistics taken across segments. A changed constant fails here.
TEST_P(SearchTest, ScoresArePinned) {
  FolderPtr folder = factory_.Make("scores");
  index_messages(folder, {{"s1", "1", "echo", ""},
                          {"s2", "2", "echo echo delta", "x"},
                          {"s3", "3", "delta foxtrot golf hotel", ""}});
  index_messages(folder, {{"s4", "4", "echo delta delta delta", "x y"},
                          {"s5", "5", "india juliet kilo lima mike", ""},
                          {"s6", "6", "echo hotel", ""}});
  auto s = IndexSearcher::Open(folder);
  using Scored = std::vector<std::pair<std::string, double>>;
  auto scored = [](Hits hits) {
    Scored out;
    while (auto hit = hits.Next()) out.emplace_back(id_of(*hit), hit->score);
    return out;
  };
  auto expect_pinned = [](const Scored& got, const Scored& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << what << " #" << i;
      EXPECT_NEAR(got[i].second, want[i].second, 1e-5 * want[i].second) << what << " " << want[i].first;
    }
  };
  const struct {
    const char* text;
    Scored hits;  // best first
  } cases[] = {
      {"body:echo", {{"s1", 1.18232}, {"s2", 0.836028}, {"s6", 0.738951}, {"s4", 0.591161}}},
      {"body:delta", {{"s4", 1.21717}, {"s2", 0.702733}, {"s3", 0.702733}}},
      {"body:echo body:foxtrot",
       {{"s3", 0.457102}, {"s1", 0.290168}, {"s2", 0.20518}, {"s6", 0.181355}, {"s4", 0.145084}}},
      {"body:\"echo delta\"", {{"s2", 1.29389}, {"s4", 1.29389}}},
      {"+body:delta body:echo", {{"s4", 1.31198}, {"s2", 1.07595}, {"s3", 0.26888}}},
      {"body:delta -body:golf", {{"s4", 1.21717}, {"s2", 0.702733}}},
      {"echo", {{"s1", 0.0702043}, {"s2", 0.0496419}, {"s6", 0.0438777}, {"s4", 0.0351021}}},
      {"tags:x body:hotel", {{"s2", 0.598618}, {"s4", 0.374136}, {"s6", 0.374136}, {"s3", 0.299309}}},
  };
  // Every sort carries the same scores, whichever path collects them
  // (batches for date-ordered segments, one match at a time by document).
  const SortSpec newest{{SortRule{SortRule::FIELD, "date", true}}};
  const SortSpec by_doc{{SortRule{SortRule::DOC_ID, "", false}}};
  auto by_score = [](Scored v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return v;
  };
  for (const auto& c : cases) {
    expect_pinned(scored(s->Hits(*parser_.Parse(c.text), 0, 10)), c.hits, c.text);
    for (const SortSpec* sort : {&newest, &by_doc})
      expect_pinned(by_score(scored(s->Hits(*parser_.Parse(c.text), 0, 10, sort))), by_score(c.hits),
                    std::string(c.text) + (sort == &newest ? " by date" : " by document"));
  }
  // The shared fixture: kMessages over two segments, every field searched.
  expect_pinned(scored(searcher_->Hits(*parser_.Parse("quick OR lazy"), 0, 10)),
                {{"2", 0.0335455}, {"1", 0.0208517}, {"3", 0.0208517}}, "quick OR lazy");
}

TEST_P(SearchTest, SearchersNeedACommittedIndex) {
  EXPECT_THROW(IndexSearcher::Open(factory_.Make("empty")), NotFound);
  EXPECT_THROW(IndexSearcher::Open("/nonexistent/folder"), NotFound);
}

INSTANTIATE_TEST_SUITE_P(Media, SearchTest, ::testing::Values(Medium::RAM, Medium::FS), testing::medium_name);

}  // namespace
}  // namespace engine
