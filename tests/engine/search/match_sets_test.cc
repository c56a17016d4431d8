// Match sets answer exactly as the walk over every match does: the same
// totals, the same pages in the same order, the same scores bit for bit.
// Random query trees over an index large enough for common terms to be kept
// with stops, with deletions, an ascending and a shuffled date column, every
// sort and several pages; each search is run with sets never, always, and
// never again once the common terms are kept (their matchers then jump).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/search/boolean_query.h"
#include "engine/search/match_all_query.h"
#include "engine/search/collector.h"
#include "engine/search/compiler.h"
#include "engine/search/consumer.h"
#include "engine/search/phrase_query.h"
#include "engine/search/prefix_query.h"
#include "engine/search/range_query.h"
#include "engine/search/searcher.h"
#include "engine/search/term_query.h"
#include "engine/search/value_groups.h"
#include "engine/store/ram_folder.h"
#include "engine/util/process_caches.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;

const std::vector<std::string> kWords = {
    "the",   "to",    "and",   "a",     "of",    "meeting", "meet",  "lunch", "roadmap", "budget", "then",
    "there", "them",  "they",  "report", "review", "tomorrow", "today", "tea",  "team",    "toast",  "plan",
    "plans", "later", "call",  "coffee", "cafe",  "notes",  "ship",  "shipping", "q3",    "draft",  "final"};
const std::vector<std::string> kTags = {"work", "home", "urgent", "later"};

std::string pick_word(std::mt19937& rng) {
  // Zipf-like: the first words are the commonest.
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double x = u(rng);
  const auto i = static_cast<std::size_t>(static_cast<double>(kWords.size()) * x * x * x);
  return kWords[std::min(i, kWords.size() - 1)];
}

std::string date_of(std::uint64_t n) {
  std::string s = std::to_string(1700000000000ull + n * 1000);
  return s;
}

// Segments of 20,000, 12,000 (dates shuffled) and 3,000 messages, some
// deleted; every date is shared by three messages, and the queries'
// scores tie often (constant prefix and range scores), so that the later
// rules decide at the page's edge.
void build(const FolderPtr& folder) {
  std::mt19937 rng(7);
  std::uint64_t next_date = 0;
  const std::uint32_t sizes[] = {20000, 12000, 3000};
  for (std::size_t batch = 0; batch < 3; ++batch) {
    Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
    std::vector<std::uint64_t> dates(sizes[batch]);
    for (auto& d : dates) d = next_date++;
    if (batch == 1) std::shuffle(dates.begin(), dates.end(), rng);
    for (std::uint32_t i = 0; i < sizes[batch]; ++i) {
      Doc d;
      d.Store("id", "m" + std::to_string(dates[i]));
      d.Store("date", date_of(dates[i] / 3));  // three messages a second: equal dates across blocks
      std::string body;
      const auto len = 1 + rng() % 12;
      for (std::uint32_t w = 0; w < len; ++w) body += (w ? " " : "") + pick_word(rng);
      d.Store("body", body);
      std::string tags;
      for (std::uint32_t t = rng() % 3; t > 0; --t) tags += kTags[rng() % kTags.size()] + " ";
      d.Store("tags", tags);
      indexer.Add_Doc(d);
    }
    indexer.Commit();
  }
  Indexer indexer(testing::test_schema(), folder, 0);
  for (int i = 0; i < 400; ++i) indexer.Delete_By_Term("id", "m" + std::to_string((i * 7919) % 35000));
  indexer.Delete_By_Term("body", "final");
  indexer.Commit();
}

QueryPtr random_query(std::mt19937& rng, int depth) {
  const int kind = static_cast<int>(rng() % (depth > 0 ? 11 : 5));
  std::shared_ptr<Query> q;
  switch (kind) {
    case 0:
    case 1:
      q = std::make_shared<TermQuery>("body", pick_word(rng));
      break;
    case 2: {
      const std::string w = pick_word(rng);
      q = std::make_shared<PrefixQuery>("body", w.substr(0, 1 + rng() % std::min<std::size_t>(w.size(), 3)));
      break;
    }
    case 3:
      q = std::make_shared<TermQuery>("tags", kTags[rng() % kTags.size()]);
      break;
    case 4: {
      const std::uint64_t lo = rng() % 36000, hi = lo + rng() % 30000;
      q = std::make_shared<RangeQuery>("date", date_of(lo), date_of(hi), rng() % 2 == 0, rng() % 2 == 0);
      break;
    }
    case 5:
      q = std::make_shared<PhraseQuery>("body", std::vector<std::string>{pick_word(rng), pick_word(rng)});
      break;
    case 6:
    case 7: {
      std::vector<QueryPtr> kids;
      for (int n = 2 + static_cast<int>(rng() % 2); n > 0; --n) kids.push_back(random_query(rng, depth - 1));
      if (rng() % 4 == 0) kids.push_back(std::make_shared<MatchAllQuery>());
      if (rng() % 5 == 0) kids.push_back(std::make_shared<NOTQuery>(random_query(rng, 0)));
      q = std::make_shared<ANDQuery>(std::move(kids));
      break;
    }
    case 8:
    case 9: {
      std::vector<QueryPtr> kids;
      for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) kids.push_back(random_query(rng, depth - 1));
      q = std::make_shared<ORQuery>(std::move(kids));
      break;
    }
    default:
      q = std::make_shared<RequiredOptionalQuery>(random_query(rng, depth - 1), random_query(rng, depth - 1));
      break;
  }
  if (rng() % 6 == 0) q->Set_Boost(rng() % 2 ? 2.5f : 0.25f);
  return q;
}

struct Answer {
  std::uint32_t total = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> page;  // doc, score bits
  bool operator==(const Answer&) const = default;
};

Answer run(Searcher& searcher, Searcher::MatchSets use, const Query& q, std::uint32_t offset, std::uint32_t limit,
           const SortSpec* sort) {
  searcher.Set_Match_Sets(use);
  engine::Hits hits = searcher.Hits(q, offset, limit, sort);
  Answer a;
  a.total = hits.Total_Hits();
  while (auto hit = hits.Next()) {
    std::uint32_t bits;
    std::memcpy(&bits, &hit->score, sizeof bits);
    a.page.emplace_back(hit->doc, bits);
  }
  return a;
}

class MatchSetsTest : public ::testing::TestWithParam<Medium> {};

TEST_P(MatchSetsTest, AnswerAsTheWalkDoes) {
  ProcessCaches::Get().Clear();
  FolderFactory folders(GetParam());
  FolderPtr folder = folders.Make("index");
  build(folder);
  auto searcher = IndexSearcher::Open(folder);
  const SortSpec relevance_newest{{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, "date", true}}};
  const SortSpec newest{{SortRule{SortRule::FIELD, "date", true}}};
  const SortSpec oldest{{SortRule{SortRule::FIELD, "date", false}}};
  const SortSpec by_doc{{SortRule{SortRule::DOC_ID, "", true}}};
  const SortSpec* sorts[] = {nullptr, &relevance_newest, &newest, &oldest, &by_doc};
  const std::pair<std::uint32_t, std::uint32_t> pages[] = {{0, 20}, {0, 0}, {15, 10}, {0, 400}};
  std::mt19937 rng(11);
  int nonempty = 0;
  for (int i = 0; i < 100; ++i) {
    const QueryPtr q = random_query(rng, 3);
    for (const SortSpec* sort : sorts) {
      for (auto [offset, limit] : pages) {
        const Answer walked = run(*searcher, Searcher::MatchSets::kNever, *q, offset, limit, sort);
        const Answer set = run(*searcher, Searcher::MatchSets::kAlways, *q, offset, limit, sort);
        const Answer jumped = run(*searcher, Searcher::MatchSets::kNever, *q, offset, limit, sort);
        const Answer chosen = run(*searcher, Searcher::MatchSets::kAuto, *q, offset, limit, sort);
        ASSERT_EQ(walked, set) << q->To_String() << " offset " << offset << " limit " << limit;
        ASSERT_EQ(walked, jumped) << q->To_String();
        ASSERT_EQ(walked, chosen) << q->To_String();
        nonempty += walked.total > 0;
      }
    }
  }
  EXPECT_GT(nonempty, 800);  // the trees mostly match something
}

// Every page edge of a search whose matches all score alike, where equal
// dates straddle the sets' blocks: the later rules alone decide, and a block
// must be neither skipped nor scored wrongly at the tie.
TEST(MatchSetsTies, EveryPageEdge) {
  FolderPtr folder = std::make_shared<RAMFolder>("ties");
  {
    Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
    for (std::uint32_t i = 0; i < 700; ++i) {
      Doc d;
      d.Store("id", "m" + std::to_string(i));
      d.Store("date", date_of(i / 5));
      d.Store("body", i % 7 == 0 ? "tea tea" : "tea time");
      indexer.Add_Doc(d);
    }
    indexer.Commit();
  }
  auto searcher = IndexSearcher::Open(folder);
  const SortSpec relevance_newest{{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, "date", true}}};
  const SortSpec relevance_oldest{{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, "date", false}}};
  const SortSpec* sorts[] = {nullptr, &relevance_newest, &relevance_oldest};
  const QueryPtr queries[] = {std::make_shared<PrefixQuery>("body", "te"),
                              std::make_shared<ORQuery>(std::vector<QueryPtr>{
                                  std::make_shared<PrefixQuery>("body", "ti"), std::make_shared<TermQuery>("body", "tea")})};
  for (const QueryPtr& q : queries)
    for (const SortSpec* sort : sorts)
      for (std::uint32_t limit = 1; limit <= 700; limit += 3)
        ASSERT_EQ(run(*searcher, Searcher::MatchSets::kNever, *q, 0, limit, sort),
                  run(*searcher, Searcher::MatchSets::kAlways, *q, 0, limit, sort))
            << q->To_String() << " limit " << limit;
}

// A tie at the page's edge that a block taken later can still break: one
// message scores above the rest and holds the block of the worst kept
// match; every date is equal, so the lower numbers win the ties, and they
// stand in blocks of the same bound that come last in the walk (newest
// first takes the later blocks first). The walk must go on past the blocks
// that cannot enter.
TEST(MatchSetsTies, ATieBrokenByAnEarlierBlock) {
  FolderPtr folder = std::make_shared<RAMFolder>("tie-later");
  {
    Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
    for (std::uint32_t i = 0; i < 1000; ++i) {
      Doc d;
      d.Store("id", "m" + std::to_string(i));
      d.Store("date", date_of(0));
      d.Store("body", i == 320 ? "tea time" : "tea");
      indexer.Add_Doc(d);
    }
    indexer.Commit();
  }
  auto searcher = IndexSearcher::Open(folder);
  const SortSpec relevance_newest{{SortRule{SortRule::SCORE, "", false}, SortRule{SortRule::FIELD, "date", true}}};
  const QueryPtr q = std::make_shared<ORQuery>(std::vector<QueryPtr>{std::make_shared<TermQuery>("body", "tea"),
                                                                     std::make_shared<TermQuery>("body", "time")});
  for (std::uint32_t limit : {2u, 3u, 70u}) {
    const Answer walked = run(*searcher, Searcher::MatchSets::kNever, *q, 0, limit, &relevance_newest);
    ASSERT_EQ(walked.page.size(), limit);
    EXPECT_EQ(walked.page[0].first, 320u);
    EXPECT_EQ(walked.page[1].first, 0u);
    EXPECT_EQ(walked, run(*searcher, Searcher::MatchSets::kAlways, *q, 0, limit, &relevance_newest)) << limit;
  }
}

// Every live match and its score, as work over all matches sees them
// (grouping and counting), and the page beside them.
class Recorder final : public Consumer {
 public:
  explicit Recorder(bool scores) : scores_(scores) {}
  ScoreMode Score_Mode() const override { return scores_ ? ScoreMode::kAll : ScoreMode::kNone; }
  void Begin_Segment(std::size_t segment) override { segment_ = segment; }
  bool Takes_Set() const override { return true; }
  void Collect(LiveMatches& matches) override {
    std::uint32_t docs[kMatchBatch];
    float scores[kMatchBatch];
    // Reading no score, it asks for none: every matcher then skips scoring.
    for (std::uint32_t n; (n = matches.Next_Batch(docs, scores_ ? scores : nullptr, kMatchBatch)) > 0;)
      for (std::uint32_t i = 0; i < n; ++i) record(docs[i], scores_ ? kept_score(scores[i]) : 0.0f);
  }
  void Collect_Set(const MatchSet& set) override {
    std::uint32_t docs[kMatchBatch];
    for (std::uint32_t from = 0, n; (n = set.docs.Take(&from, docs, kMatchBatch)) > 0;)
      for (std::uint32_t i = 0; i < n; ++i) record(docs[i], scores_ ? kept_score(set.scorer->Score(docs[i])) : 0.0f);
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;

 private:
  void record(std::uint32_t doc, float score) {
    std::uint32_t bits = 0;
    if (scores_) std::memcpy(&bits, &score, sizeof bits);
    seen.emplace_back((std::uint64_t{segment_} << 32) | doc, bits);
  }
  bool scores_;
  std::size_t segment_ = 0;
};

// The total and the page [offset, offset + wanted) by `rules`, with every
// live match shown to `beside` too.
struct Paged {
  std::uint32_t total = 0;
  std::vector<ScoredDoc> page;
};
Paged consume_paged(const Searcher& searcher, const Query& query, const std::vector<SortRule>& rules,
                    std::uint32_t offset, std::uint32_t wanted, Consumer& beside) {
  std::unique_ptr<PageCollector> collector = Make_Collector(rules, searcher.Segments(), offset + wanted);
  Paged out;
  out.total = Consume_Matches(searcher, *compile(query, searcher), *collector, &beside);
  out.page = collector->Ranked();
  out.page.erase(out.page.begin(), out.page.begin() + std::min<std::size_t>(offset, out.page.size()));
  return out;
}

TEST(MatchSetsVisits, SeeWhatTheWalkSees) {
  ProcessCaches::Get().Clear();
  FolderPtr folder = std::make_shared<RAMFolder>("visits");
  build(folder);
  auto searcher = IndexSearcher::Open(folder);
  const std::vector<SortRule> newest = {SortRule{SortRule::FIELD, "date", true}};
  const SortSpec newest_spec{newest};
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    const QueryPtr q = random_query(rng, 2);
    for (bool scores : {false, true}) {
      Recorder walked(scores), set(scores), walked_paged(scores), set_paged(scores);
      searcher->Set_Match_Sets(Searcher::MatchSets::kNever);
      const std::uint32_t total = Consume_Matches(*searcher, *compile(*q, *searcher), walked);
      const Paged page = consume_paged(*searcher, *q, newest, 3, 10, walked_paged);
      searcher->Set_Match_Sets(Searcher::MatchSets::kAlways);
      EXPECT_EQ(total, Consume_Matches(*searcher, *compile(*q, *searcher), set)) << q->To_String();
      const Paged page_set = consume_paged(*searcher, *q, newest, 3, 10, set_paged);
      ASSERT_EQ(walked.seen, set.seen) << q->To_String();
      EXPECT_EQ(walked.seen, walked_paged.seen) << q->To_String();
      EXPECT_EQ(walked.seen, set_paged.seen) << q->To_String();
      EXPECT_EQ(page.total, page_set.total);
      EXPECT_EQ(page.total, total);
      ASSERT_EQ(page.page.size(), page_set.page.size());
      for (std::size_t k = 0; k < page.page.size(); ++k) EXPECT_EQ(page.page[k].doc, page_set.page[k].doc);
      // The page beside the walk is the search's own.
      const engine::Hits hits = searcher->Hits(*q, 3, 10, &newest_spec);
      ASSERT_EQ(hits.Page().size(), page.page.size()) << q->To_String();
      for (std::size_t k = 0; k < page.page.size(); ++k) EXPECT_EQ(hits.Page()[k].doc, page.page[k].doc);
    }
  }
}

// Groups and facets over sets count what the walk counts, also where the
// matches cover most of a segment (and facets count what they leave out).
TEST(MatchSetsVisits, GroupsAndFacetsCountAsTheWalkDoes) {
  ProcessCaches::Get().Clear();
  FolderPtr folder = std::make_shared<RAMFolder>("facets");
  build(folder);
  auto searcher = IndexSearcher::Open(folder);
  const std::vector<QueryPtr> queries = {
      std::make_shared<MatchAllQuery>(), std::make_shared<TermQuery>("body", "the"),
      std::make_shared<NOTQuery>(std::make_shared<TermQuery>("body", "to")),
      std::make_shared<ORQuery>(std::vector<QueryPtr>{std::make_shared<TermQuery>("body", "the"),
                                                      std::make_shared<PrefixQuery>("body", "t")}),
      std::make_shared<TermQuery>("body", "lunch")};
  for (const QueryPtr& q : queries) {
    for (bool grouped : {false, true}) {
      for (bool page : {false, true}) {
        GroupRequest request;
        request.rules = {SortRule{SortRule::FIELD, "date", true}};
        if (grouped) request.group_field = "tags";
        request.facet_fields = {"tags", "id"};
        request.group_limit = 5;
        request.page = page;
        request.num_wanted = 10;
        searcher->Set_Match_Sets(Searcher::MatchSets::kNever);
        const GroupedMatches walked = Group_Matches(*searcher, *q, request);
        searcher->Set_Match_Sets(Searcher::MatchSets::kAlways);
        const GroupedMatches set = Group_Matches(*searcher, *q, request);
        ASSERT_EQ(walked.total, set.total) << q->To_String();
        ASSERT_EQ(walked.facets.size(), set.facets.size());
        for (std::size_t f = 0; f < walked.facets.size(); ++f) {
          ASSERT_EQ(walked.facets[f].size(), set.facets[f].size()) << q->To_String();
          for (std::size_t i = 0; i < walked.facets[f].size(); ++i) {
            EXPECT_EQ(walked.facets[f][i].value, set.facets[f][i].value) << q->To_String();
            EXPECT_EQ(walked.facets[f][i].count, set.facets[f][i].count) << q->To_String();
          }
        }
        ASSERT_EQ(walked.groups.size(), set.groups.size());
        for (std::size_t i = 0; i < walked.groups.size(); ++i) {
          EXPECT_EQ(walked.groups[i].value, set.groups[i].value);
          EXPECT_EQ(walked.groups[i].count, set.groups[i].count);
          EXPECT_EQ(walked.groups[i].best.doc, set.groups[i].best.doc);
          EXPECT_EQ(walked.groups[i].best.score, set.groups[i].best.score);
        }
        ASSERT_EQ(walked.page.size(), set.page.size());
        for (std::size_t i = 0; i < walked.page.size(); ++i) EXPECT_EQ(walked.page[i].doc, set.page[i].doc);
      }
    }
  }
}

// Groups made from the whole ranked list of a search: the groups in the
// order their values first appear, each counted, its best the first of its
// matches. For fields of one value a document, read from the stored
// documents.
std::vector<MatchGroup> reference_groups(const Searcher& searcher, const Query& q, const std::vector<SortRule>& rules,
                                         const std::vector<std::string>& value_of) {
  const SortSpec spec{rules};
  const std::uint32_t matches = searcher.Hits(q, 0, 0, &spec).Total_Hits();
  engine::Hits hits = searcher.Hits(q, 0, std::max<std::uint32_t>(matches, 1), &spec);
  std::vector<MatchGroup> all;
  std::map<std::string, std::size_t> at;
  for (const ScoredDoc& hit : hits.Page()) {
    const std::string& value = value_of[hit.doc];
    auto [it, added] = at.emplace(value, all.size());
    if (added) all.push_back(MatchGroup{true, value, 0, hit});
    ++all[it->second].count;
  }
  return all;
}

// Groups over sets look for the best matches of the groups up to the page's
// end only: by relevance, in the blocks whose bounds may still reach them;
// by date, from the set's preferred end; and a walk that reads no score
// gathers its matches into a set for the same work. Every group, its count
// and its best match (score bit for bit) are those of the whole ranked list
// (for fields of one value a document: one group per message, or three
// messages a group) and agree between walks and sets for a field of
// several, under every tie rule.
TEST(MatchSetsVisits, GroupsRankAsTheWholeListRanksThem) {
  ProcessCaches::Get().Clear();
  FolderPtr folder = std::make_shared<RAMFolder>("groups");
  build(folder);
  auto searcher = IndexSearcher::Open(folder);
  std::map<std::string, std::vector<std::string>> stored;
  for (std::uint32_t d = 0; d < searcher->Doc_Max(); ++d) {
    const Doc doc = searcher->Fetch_Doc(d);
    for (const char* field : {"id", "date"}) stored[field].push_back(doc.Extract(field)->bytes);
  }
  const SortRule score{SortRule::SCORE, "", false};
  const std::vector<std::vector<SortRule>> sorts = {
      {score, SortRule{SortRule::FIELD, "date", true}}, {score, SortRule{SortRule::FIELD, "date", false}}, {score},
      {SortRule{SortRule::FIELD, "date", true}}, {SortRule{SortRule::FIELD, "date", false}}};
  const std::pair<std::uint32_t, std::uint32_t> pages[] = {{0, 1}, {0, 20}, {7, 5}, {0, 100000}};
  std::mt19937 rng(11);
  auto same = [](const MatchGroup& a, const MatchGroup& b, const std::string& what) {
    EXPECT_EQ(a.value, b.value) << what;
    EXPECT_EQ(a.count, b.count) << what;
    EXPECT_EQ(a.best.doc, b.best.doc) << what;
    std::uint32_t x, y;
    std::memcpy(&x, &a.best.score, sizeof x);
    std::memcpy(&y, &b.best.score, sizeof y);
    EXPECT_EQ(x, y) << what;
  };
  for (int i = 0; i < 24; ++i) {
    const QueryPtr q = i == 0 ? std::make_shared<PrefixQuery>("body", "t") : random_query(rng, 2);
    for (const auto& rules : sorts) {
      for (const char* field : {"tags", "id", "date"}) {
        const bool single = std::string(field) != "tags";
        const std::vector<MatchGroup> whole =
            single ? reference_groups(*searcher, *q, rules, stored[field]) : std::vector<MatchGroup>{};
        for (const auto& [offset, limit] : pages) {
          GroupRequest request;
          request.rules = rules;
          request.group_field = field;
          request.facet_fields = {"tags"};
          request.group_offset = offset;
          request.group_limit = limit;
          searcher->Set_Match_Sets(Searcher::MatchSets::kNever);
          const GroupedMatches walked = Group_Matches(*searcher, *q, request);
          searcher->Set_Match_Sets(Searcher::MatchSets::kAlways);
          const GroupedMatches set = Group_Matches(*searcher, *q, request);
          const std::string what = q->To_String() + " by " + field + " from " + std::to_string(offset);
          ASSERT_EQ(walked.total, set.total) << what;
          ASSERT_EQ(walked.groups_total, set.groups_total) << what;
          ASSERT_EQ(walked.groups.size(), set.groups.size()) << what;
          for (std::size_t g = 0; g < walked.groups.size(); ++g)
            same(walked.groups[g], set.groups[g], what + " group " + std::to_string(g));
          if (single) {
            ASSERT_EQ(whole.size(), set.groups_total) << what;
            ASSERT_EQ(std::min<std::size_t>(whole.size() - std::min<std::size_t>(offset, whole.size()), limit),
                      set.groups.size())
                << what;
            for (std::size_t g = 0; g < set.groups.size(); ++g)
              same(whole[offset + g], set.groups[g], what + " group " + std::to_string(g) + " (whole list)");
          }
          ASSERT_EQ(walked.facets.size(), set.facets.size());
          for (std::size_t v = 0; v < walked.facets[0].size(); ++v)
            EXPECT_EQ(walked.facets[0][v].count, set.facets[0][v].count) << what;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Media, MatchSetsTest, ::testing::Values(Medium::RAM, Medium::FS), testing::medium_name);

}  // namespace
}  // namespace engine
