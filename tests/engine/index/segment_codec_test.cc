// Each component layout's writer and reader as a pair: what a writer lays
// out, from new documents or from whole merge inputs through a DocMap, its
// reader gives back; and the damage each reader checks for is reported as
// corruption. (Deletion files: deletions_test.cc; word lists written from
// new documents: prefix_test.cc.)
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "engine/index/codec/block_table.h"
#include "engine/index/codec/deletions.h"
#include "engine/index/codec/doc_store.h"
#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/norms.h"
#include "engine/index/codec/postings.h"
#include "engine/index/codec/sort_column.h"
#include "engine/index/codec/term_merge.h"
#include "engine/index/codec/words.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"

namespace engine {
namespace {

const std::string kWhat = "test";

// A map for an input of `count` documents starting at `base`, with the
// listed documents deleted.
DocMap doc_map(std::uint32_t base, std::uint32_t count, const std::vector<std::uint32_t>& deleted = {}) {
  Deletions d(count);
  for (std::uint32_t doc : deleted) d.Set(doc);
  return DocMap::Make(base, count, &d);
}

TEST(DocMapTest, NumbersLiveDocumentsFromTheBase) {
  const DocMap whole = doc_map(10, 4);
  EXPECT_FALSE(whole.has_deletions);
  EXPECT_EQ(whole.live, 4u);
  EXPECT_EQ(whole.map(3), 13u);
  const DocMap holes = doc_map(10, 5, {0, 3});
  EXPECT_EQ(holes.live, 3u);
  EXPECT_FALSE(holes.kept(0));
  EXPECT_EQ(holes.map(1), 10u);
  EXPECT_EQ(holes.map(4), 12u);
}

// ---------------------------------------------------------------- postings and positions

struct Posting {
  std::uint32_t doc;
  std::vector<std::uint32_t> positions;  // freq = size
};

// One term's postings and positions as a segment of `doc_count` documents holds them.
struct TermBytes {
  std::string postings, positions;
  seg::TermInfo info;
};

TermBytes write_term(const std::vector<Posting>& docs, bool with_positions) {
  seg::PostingsWriter w;
  w.Start_Term(with_positions);
  for (const Posting& p : docs) w.Add_Doc(p.doc, static_cast<std::uint32_t>(p.positions.size()), p.positions.data());
  TermBytes t;
  EXPECT_EQ(w.Finish_Term(&t.info), !docs.empty());
  t.postings = w.Postings();
  t.positions = w.Positions();
  return t;
}

std::vector<Posting> read_term(const std::string& postings, const std::string& positions, std::uint32_t doc_freq,
                               std::uint32_t doc_count, bool with_positions) {
  seg::PostingsReader cursor(postings, with_positions ? std::string_view(positions) : std::string_view(), doc_freq,
                        doc_count, &kWhat);
  std::vector<Posting> out;
  while (cursor.Next()) {
    Posting p{cursor.Doc(), {}};
    if (with_positions) cursor.Positions(p.positions);
    else p.positions.assign(cursor.Freq(), 0);
    out.push_back(p);
  }
  return out;
}

bool same(const std::vector<Posting>& a, const std::vector<Posting>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].doc != b[i].doc || a[i].positions != b[i].positions) return false;
  return true;
}

TEST(PostingsCodecTest, NewDocumentsRoundTrip) {
  std::vector<Posting> many;
  for (std::uint32_t d = 0; d < 1000; ++d) many.push_back(Posting{d * 3 + 1, {d % 5, d % 5 + 2}});
  const std::uint32_t big = 0xfffffff0u;
  struct Case {
    const char* name;
    std::vector<Posting> docs;
    std::uint32_t doc_count;
  } cases[] = {
      {"one document at 0", {{0, {0}}}, 1},
      {"frequencies above one", {{2, {1, 4, 9}}, {7, {0}}, {8, {3, 5}}}, 9},
      {"large numbers", {{5, {0}}, {big - 1, {0, 1u << 30}}}, big},
      {"many documents", many, 3001},
  };
  for (const Case& c : cases)
    for (bool with_positions : {true, false}) {
      std::vector<Posting> want = c.docs;
      if (!with_positions)
        for (Posting& p : want) p.positions.assign(p.positions.size(), 0);
      const TermBytes t = write_term(c.docs, with_positions);
      EXPECT_EQ(t.info.doc_freq, c.docs.size()) << c.name;
      EXPECT_EQ(t.info.post_len, t.postings.size()) << c.name;
      EXPECT_EQ(t.info.pos_len, t.positions.size()) << c.name;
      EXPECT_EQ(t.positions.empty(), !with_positions) << c.name;
      EXPECT_TRUE(same(read_term(t.postings, t.positions, t.info.doc_freq, c.doc_count, with_positions), want))
          << c.name << (with_positions ? " with positions" : "");
    }
  // A term without documents writes nothing.
  const TermBytes empty = write_term({}, true);
  EXPECT_TRUE(empty.postings.empty());
}

// Inputs added as whole segments: re-based when nothing is deleted, kept
// documents written again otherwise, and a term whose documents were all
// deleted taken back.
TEST(PostingsCodecTest, SegmentsAreAddedThroughTheirDocMaps) {
  const std::vector<Posting> a = {{0, {1}}, {2, {0, 3}}, {4, {2}}};  // input of 5 documents
  const std::vector<Posting> b = {{1, {4, 5}}, {3, {0}}};           // input of 4 documents
  const TermBytes ta = write_term(a, true), tb = write_term(b, true);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> deleted_a, deleted_b;
    std::vector<Posting> want;
  } cases[] = {
      {"nothing deleted", {}, {}, {{0, {1}}, {2, {0, 3}}, {4, {2}}, {6, {4, 5}}, {8, {0}}}},
      {"deletions in both", {2}, {3}, {{0, {1}}, {3, {2}}, {5, {4, 5}}}},
      {"first input gone", {0, 2, 4}, {}, {{3, {4, 5}}, {5, {0}}}},
      {"all gone", {0, 2, 4}, {1, 3}, {}},
  };
  for (const Case& c : cases) {
    const DocMap ma = doc_map(0, 5, c.deleted_a);
    const DocMap mb = doc_map(ma.live, 4, c.deleted_b);
    seg::PostingsWriter w;
    w.Start_Term(true);
    w.Add_Segment_Term(seg::SegmentPostings{ta.postings, ta.positions, 5, &kWhat}, ta.info, ma, true);
    w.Add_Segment_Term(seg::SegmentPostings{tb.postings, tb.positions, 4, &kWhat}, tb.info, mb, false);
    seg::TermInfo info;
    ASSERT_EQ(w.Finish_Term(&info), !c.want.empty()) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(w.Postings().empty() && w.Positions().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(info.doc_freq, c.want.size()) << c.name;
    EXPECT_TRUE(same(read_term(w.Postings(), w.Positions(), info.doc_freq, ma.live + mb.live, true), c.want))
        << c.name;
  }
}

TEST(PostingsCodecTest, DamageIsReported) {
  const TermBytes t = write_term({{3, {0}}, {6, {1, 2}}}, true);
  // Documents at or past the count, frequencies beyond the position bytes.
  EXPECT_THROW(read_term(t.postings, t.positions, 2, 6, true), CorruptionError);
  EXPECT_THROW(read_term(t.postings, t.positions.substr(0, 2), 2, 7, true), CorruptionError);
  EXPECT_THROW(read_term(t.postings.substr(0, 1), t.positions, 2, 7, true), CorruptionError);
  // Adding a damaged input: a first document past the count, a later one
  // past it when the last must be found, more documents than the input has.
  const seg::SegmentPostings in{t.postings, t.positions, 7, &kWhat};
  for (const auto& [count, deleted, need_last, freq] :
       {std::tuple{3u, false, false, 2u}, std::tuple{5u, false, true, 2u}, std::tuple{7u, true, false, 8u}}) {
    seg::PostingsWriter w;
    w.Start_Term(true);
    seg::TermInfo info = t.info;
    info.doc_freq = freq;
    seg::SegmentPostings damaged = in;
    damaged.doc_count = count;
    const DocMap map = deleted ? doc_map(0, count, {0}) : doc_map(0, count);
    EXPECT_THROW(w.Add_Segment_Term(damaged, info, map, need_last), CorruptionError) << count;
  }
}

// ---------------------------------------------------------------- runs

// A term kept as runs: each run's documents written at `piece` of the
// components (pieces of their own, as a segment held in memory has them).
struct RunSpec {
  std::size_t piece;
  std::vector<Posting> docs;
};

struct RunsTerm {
  seg::PostingsFiles files;
  std::string lexicon;
};

// Lays the runs out piece by piece and lists them in a lexicon as term
// "term" (the first run may have no documents). `edit` may change the runs
// before the lexicon is written.
RunsTerm write_runs(const std::vector<RunSpec>& specs, std::size_t pieces,
                    const std::function<void(std::vector<seg::Run>&)>& edit = nullptr) {
  std::vector<std::string> post(pieces), pos(pieces);
  std::vector<seg::Run> runs;
  std::uint32_t total = 0;
  for (const RunSpec& spec : specs) {
    const TermBytes t = write_term(spec.docs, true);
    // Offsets inside the piece for now.
    runs.push_back(seg::Run{post[spec.piece].size(), t.postings.size(), pos[spec.piece].size(), t.positions.size(),
                            static_cast<std::uint32_t>(spec.docs.size())});
    post[spec.piece] += t.postings;
    pos[spec.piece] += t.positions;
    total += runs.back().doc_freq;
  }
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::size_t i = 0; i < specs[r].piece; ++i) {
      runs[r].post_off += post[i].size();
      runs[r].pos_off += pos[i].size();
    }
  if (edit) edit(runs);
  RunsTerm out;
  for (std::size_t i = 0; i < pieces; ++i) {
    out.files.postings.Append(own_piece(post[i]));
    out.files.positions.Append(own_piece(pos[i]));
  }
  seg::LexiconWriter b;
  b.Add_Runs("term", total, runs);
  out.lexicon = b.Finish();
  return out;
}

// Reads the term back as a segment reader does.
std::vector<Posting> read_runs(const RunsTerm& t, std::uint32_t doc_count) {
  const seg::LexiconReader lex(t.lexicon, &kWhat);
  seg::TermInfo info;
  EXPECT_TRUE(lex.Find("term", &info));
  std::string_view post, pos;
  if (!t.files.postings.View(info.post_off, info.post_len, &post) ||
      !t.files.positions.View(info.pos_off, info.pos_len, &pos))
    throw CorruptionError("bad span");
  seg::PostingsReader cursor(post, pos, info.run_count == 1 ? info.doc_freq : info.first_freq, doc_count, &kWhat);
  if (info.run_count > 1) cursor.Add_Runs(&t.files, info.more, info.run_count - 1, true);
  std::vector<Posting> out;
  while (cursor.Next()) {
    Posting p{cursor.Doc(), {}};
    cursor.Positions(p.positions);
    out.push_back(p);
  }
  return out;
}

TEST(PostingsCodecTest, CursorWalksRunsInOrder) {
  const std::vector<Posting> a = {{1, {0}}, {4, {2, 5}}}, b = {{6, {1}}}, c = {{9, {0, 1, 2}}, {30, {7}}};
  auto cat = [](std::vector<std::vector<Posting>> parts) {
    std::vector<Posting> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<RunSpec> runs;
    std::size_t pieces;
    std::vector<Posting> want;
  };
  const std::vector<Case> cases = {
      {"one run", {{0, cat({a, b, c})}}, 1, cat({a, b, c})},
      {"many runs, empty first", {{0, {}}, {0, a}, {0, b}, {0, c}}, 1, cat({a, b, c})},
      {"runs in pieces of their own", {{0, a}, {1, b}, {2, c}}, 3, cat({a, b, c})},
      {"later runs in an earlier piece", {{1, a}, {0, b}, {1, c}}, 2, cat({a, b, c})},
  };
  for (const Case& c : cases) {
    const RunsTerm t = write_runs(c.runs, c.pieces);
    EXPECT_TRUE(same(read_runs(t, 40), c.want)) << c.name;
    // Batches without positions cross runs too.
    const seg::LexiconReader lex(t.lexicon, &kWhat);
    seg::TermInfo info;
    ASSERT_TRUE(lex.Find("term", &info));
    EXPECT_EQ(info.doc_freq, c.want.size()) << c.name;
    std::string_view post;
    ASSERT_TRUE(t.files.postings.View(info.post_off, info.post_len, &post));
    seg::PostingsReader cursor(post, {}, info.run_count == 1 ? info.doc_freq : info.first_freq, 40, &kWhat);
    if (info.run_count > 1) cursor.Add_Runs(&t.files, info.more, info.run_count - 1, false);
    std::vector<std::uint32_t> docs(c.want.size() + 1), freqs(docs.size()), got;
    while (const std::uint32_t n = cursor.Next_Docs(docs.data(), freqs.data(), 2)) got.insert(got.end(), docs.begin(), docs.begin() + n);
    std::vector<std::uint32_t> want;
    for (const Posting& p : c.want) want.push_back(p.doc);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(PostingsCodecTest, DamagedRunsAreReported) {
  const std::vector<Posting> a = {{1, {0}}, {4, {2, 5}}}, b = {{6, {1}}};
  // Documents must ascend across runs.
  EXPECT_THROW(read_runs(write_runs({{0, a}, {0, {{4, {0}}}}}, 1), 40), CorruptionError);
  EXPECT_THROW(read_runs(write_runs({{0, b}, {0, a}}, 1), 40), CorruptionError);
  // Past the segment's documents.
  EXPECT_THROW(read_runs(write_runs({{0, a}, {0, b}}, 1), 6), CorruptionError);
  // A run outside the component, or across two pieces.
  auto past_end = [](std::vector<seg::Run>& runs) { runs[1].post_off += 1000; };
  EXPECT_THROW(read_runs(write_runs({{0, a}, {1, b}}, 2, past_end), 40), CorruptionError);
  auto across = [](std::vector<seg::Run>& runs) { runs[1].post_off -= 1; ++runs[1].post_len; };
  EXPECT_THROW(read_runs(write_runs({{0, a}, {1, b}}, 2, across), 40), CorruptionError);
  auto positions_across = [](std::vector<seg::Run>& runs) { runs[1].pos_off -= 1; ++runs[1].pos_len; };
  EXPECT_THROW(read_runs(write_runs({{0, a}, {1, b}}, 2, positions_across), 40), CorruptionError);
  // The lexicon's run list: its count (2 to kMaxRuns), doc freqs that add
  // up to the term's, runs that hold documents.
  const RunsTerm good = write_runs({{0, a}, {0, b}}, 1);
  // Block bases, then "term" front-coded (0, 4, "term"), doc freq, the
  // escape, the run count.
  const std::size_t freq_at = 2 + 2 + 4, count_at = freq_at + 2;
  ASSERT_EQ(good.lexicon[count_at], 2);
  for (const auto& [at, value] : {std::pair{count_at, 1}, {count_at, 17}, {count_at, 3}, {freq_at, 4}}) {
    RunsTerm bad = good;
    bad.lexicon[at] = static_cast<char>(value);
    EXPECT_THROW(read_runs(bad, 40), CorruptionError) << at << " " << value;
  }
  auto empty_run = [](std::vector<seg::Run>& runs) { runs[1].doc_freq = 0; };
  EXPECT_THROW(read_runs(write_runs({{0, a}, {0, b}}, 1, empty_run), 40), CorruptionError);
}

// ---------------------------------------------------------------- block tables

// One set of checks for every table of block starts: the first block at 0,
// each after the one before and inside the region.
TEST(BlockTableTest, StartsAreCheckedAlike) {
  auto entries = [](std::initializer_list<std::uint32_t> starts) {
    std::string bytes;
    for (std::uint32_t v : starts)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    return bytes;
  };
  auto check = [&](std::initializer_list<std::uint32_t> starts, std::uint64_t region) {
    const std::string bytes = entries(starts);
    seg::BlockTable(bytes, static_cast<std::uint32_t>(starts.size()), 4, 0, 4, region, &kWhat);
  };
  const std::string bytes = entries({0, 5, 9});
  const seg::BlockTable t(bytes, 3, 4, 0, 4, 12, &kWhat);
  EXPECT_EQ(t.Start(1), 5u);
  EXPECT_EQ(t.End(1), 9u);
  EXPECT_EQ(t.End(2), 12u);
  EXPECT_NO_THROW(check({}, 0));
  EXPECT_THROW(check({1, 5}, 12), CorruptionError);     // block 0 not at 0
  EXPECT_THROW(check({0, 5, 5}, 12), CorruptionError);  // an empty block
  EXPECT_THROW(check({0, 7, 5}, 12), CorruptionError);  // out of order
  EXPECT_THROW(check({0, 12}, 12), CorruptionError);    // starts at the region's end
}

// ---------------------------------------------------------------- lexicon

std::string term_name(std::size_t i) { return "t" + std::to_string(100000 + i); }

TEST(LexiconCodecTest, RoundTripAcrossBlockBoundaries) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, seg::kBlockTerms, seg::kBlockTerms + 1,
                        2 * seg::kBlockTerms + 5}) {
    seg::LexiconWriter builder;
    std::uint64_t post = 0, pos = std::uint64_t{5} << 32;  // offsets past 32 bits
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t post_len = 1 + i % 7, pos_len = (i % 3) * 1000000007ull;
      builder.Add(term_name(i), seg::TermInfo{static_cast<std::uint32_t>(i + 1), post, post_len, pos, pos_len});
      post += post_len;
      pos += pos_len;
    }
    const std::string bytes = builder.Finish();
    const seg::LexiconReader lex(bytes, &kWhat);
    ASSERT_EQ(lex.Size(), n);
    EXPECT_TRUE(lex.Ordinals_Consistent());
    std::size_t i = 0;
    std::uint64_t want_post = 0;
    for (auto it = lex.Begin(); it.Valid(); it.Next(), ++i) {
      EXPECT_EQ(it.Term(), term_name(i));
      EXPECT_EQ(it.Ordinal(), i);
      EXPECT_EQ(it.Info().doc_freq, i + 1);
      EXPECT_EQ(it.Info().post_off, want_post);
      want_post += it.Info().post_len;
    }
    EXPECT_EQ(i, n);
    for (std::size_t k = 0; k < n; k += 7) {
      seg::TermInfo info;
      ASSERT_TRUE(lex.Find(term_name(k), &info)) << k;
      EXPECT_EQ(info.doc_freq, k + 1);
      EXPECT_EQ(lex.At(static_cast<std::uint32_t>(k)).Term(), term_name(k));
      EXPECT_EQ(lex.Seek(term_name(k) + "!").Valid(), k + 1 < n);
    }
    seg::TermInfo info;
    EXPECT_FALSE(lex.Find("zz", &info));
  }
}

// A merge's shape: blocks of a plain lexicon copied as bytes around groups
// of terms written again, read back with the table of first ordinals.
TEST(LexiconCodecTest, CountedBlocksCopiedAndGrouped) {
  seg::LexiconWriter plain;
  for (std::size_t i = 0; i < 6 * seg::kBlockTerms; i += 2)
    plain.Add(term_name(i), seg::TermInfo{1, i, 1, 0, 0});  // even names
  const std::string plain_bytes = plain.Finish();
  const seg::LexiconReader source(plain_bytes, &kWhat);
  ASSERT_EQ(source.Blocks(), 3u);

  // Block 0 and 2 copied; block 1 written again with 9 odd names in it: 41
  // terms in two blocks of 21 and 20.
  seg::LexiconWriter builder(true);
  std::vector<std::string> want;
  builder.Add_Blocks(source, 0, 1);
  for (auto it = source.Block_Begin(0); it.Valid() && it.Ordinal() < 32; it.Next()) want.push_back(it.Term());
  builder.Begin_Group();
  for (auto it = source.Block_Begin(1); it.Valid() && it.Ordinal() < 64; it.Next()) {
    builder.Add(it.Term(), it.Info());
    want.push_back(it.Term());
    if (it.Ordinal() < 41) {
      const std::string odd = term_name(2 * it.Ordinal() + 1);
      builder.Add(odd, seg::TermInfo{2, 0, 1, 0, 0});
      want.push_back(odd);
    }
  }
  builder.End_Group();
  builder.Add_Blocks(source, 2, 3);
  for (auto it = source.Block_Begin(2); it.Valid(); it.Next()) want.push_back(it.Term());
  const std::string bytes = builder.Finish();

  const seg::LexiconReader lex(bytes, &kWhat, true);
  ASSERT_EQ(lex.Size(), want.size());
  ASSERT_EQ(lex.Blocks(), 4u);
  EXPECT_EQ(lex.Block_First_Ordinal(1), 32u);
  EXPECT_EQ(lex.Block_First_Ordinal(2), 32u + 21u);
  EXPECT_EQ(lex.Block_First_Ordinal(3), 32u + 41u);
  EXPECT_EQ(lex.First_Term(3), term_name(128));
  std::size_t i = 0;
  for (auto it = lex.Begin(); it.Valid(); it.Next(), ++i) {
    ASSERT_EQ(it.Term(), want[i]);
    EXPECT_EQ(it.Ordinal(), i);
  }
  EXPECT_EQ(i, want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(lex.At(static_cast<std::uint32_t>(k)).Term(), want[k]) << k;
    seg::TermInfo info;
    EXPECT_TRUE(lex.Find(want[k], &info)) << k;
    EXPECT_EQ(lex.Seek(want[k]).Ordinal(), k);
  }
  // A counted lexicon is not a plain one: read as plain, its trailer is
  // damage.
  EXPECT_THROW(
      {
        const seg::LexiconReader wrong(bytes, &kWhat);
        for (auto it = wrong.Begin(); it.Valid(); it.Next()) {
        }
      },
      CorruptionError);
}

TEST(LexiconCodecTest, DamageIsReported) {
  seg::LexiconWriter builder;
  for (std::size_t i = 0; i < 40; ++i) builder.Add(term_name(i), seg::TermInfo{1, i, 1, 0, 0});
  const std::string bytes = builder.Finish();
  auto damaged = [&](std::size_t at, char value) {
    std::string copy = bytes;
    copy[at] = value;
    return copy;
  };
  auto walk = [](const std::string& b) {
    const seg::LexiconReader lex(b, &kWhat);
    for (auto it = lex.Begin(); it.Valid(); it.Next()) {
    }
  };
  EXPECT_THROW(walk(bytes.substr(0, 7)), CorruptionError);               // no trailer
  EXPECT_THROW(walk(damaged(bytes.size() - 7, 0x7f)), CorruptionError);  // block count
  EXPECT_THROW(walk(damaged(bytes.size() - 9, 0x7f)), CorruptionError);  // second block's offset
  EXPECT_THROW(walk(damaged(bytes.size() - 4, 39)), CorruptionError);    // one term fewer than written
  EXPECT_THROW(walk(damaged(2, 5)), CorruptionError);                    // shares more than the previous term
}

// The k-way merge: each term once, with every input holding it in input
// order and its ordinal there.
TEST(LexiconCodecTest, MergeGivesEachTermOnceWithItsHolders) {
  const std::vector<std::vector<std::string>> inputs = {{"b", "d", "f"}, {}, {"a", "d"}, {"d", "f", "g"}};
  std::vector<std::string> bytes;
  for (const auto& terms : inputs) {
    seg::LexiconWriter b;
    for (const std::string& t : terms) b.Add(t, seg::TermInfo{1, 0, 1, 0, 0});
    bytes.push_back(b.Finish());
  }
  std::vector<seg::LexiconReader> lexicons;
  for (const std::string& b : bytes) lexicons.emplace_back(b, &kWhat);
  seg::TermMerge::Terms merge;
  for (std::size_t i = 0; i < lexicons.size(); ++i) merge.Add_Segment(10 + i, lexicons[i]);
  std::map<std::string, std::vector<std::pair<std::size_t, std::uint32_t>>> got;
  std::vector<std::string> order;
  while (merge.Next()) {
    order.push_back(merge.Term());
    for (const auto& h : merge.Holders()) got[merge.Term()].emplace_back(h.input, h.ordinal);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d", "f", "g"}));
  using Holders = std::vector<std::pair<std::size_t, std::uint32_t>>;
  EXPECT_EQ(got["d"], (Holders{{10, 1}, {12, 1}, {13, 0}}));
  EXPECT_EQ(got["f"], (Holders{{10, 2}, {13, 1}}));
  EXPECT_EQ(got["a"], (Holders{{12, 0}}));
}

// ---------------------------------------------------------------- words (merged)

TEST(WordListCodecTest, MergeMapsOrdinalsAndDropsLostTerms) {
  // Input 0: terms {happi, meet, run}; input 1: {happi, jump}.
  auto section = [](const std::vector<std::pair<std::string, std::uint32_t>>& words, std::vector<bool> stem_only) {
    seg::WordListWriter b;
    for (const auto& [w, ord] : words) b.Add(w, ord);
    return b.Finish(stem_only);
  };
  const std::string s0 = section({{"happy", 0}, {"meeting", 1}, {"running", 2}}, {true, false, false});
  const std::string s1 = section({{"happiness", 0}, {"happy", 0}, {"jumps", 1}}, {false, true});
  const seg::WordListReader w0(s0, 3, &kWhat), w1(s1, 2, &kWhat);
  // Merged terms {happi 0, jump 1, meet 2}; "run" lost all its documents.
  const std::vector<std::uint32_t> ords0 = {0, 2, seg::kNoOrd}, ords1 = {0, 1};
  seg::WordListMerge merge;
  merge.Add_Segment(w0, ords0, kWhat);
  merge.Add_Segment(w1, ords1, kWhat);
  EXPECT_THROW(merge.Add_Segment(w1, {0}, kWhat), CorruptionError);  // does not fit the lexicon
  const std::string merged = merge.Finish(3);
  const seg::WordListReader back(merged, 3, &kWhat);
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (auto it = back.Begin(); it.Valid(); it.Next()) entries.emplace_back(it.Word(), it.Term_Ord());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"happiness", 0}, {"happy", 0}, {"jumps", 1}, {"meeting", 2}}));
  // "happi" is spelled in input 1; "jump" in neither.
  EXPECT_FALSE(back.Stem_Only(0));
  EXPECT_TRUE(back.Stem_Only(1));
  EXPECT_FALSE(back.Stem_Only(2));
}

// ---------------------------------------------------------------- norms

TEST(NormsCodecTest, RoundTripAndMerge) {
  seg::NormsWriter w;
  w.Set_Doc(1, 4);  // document 0 has no tokens in the field
  w.Set_Doc(2, 100);
  w.Pad_To(5);
  const std::string bytes = w.Finish();
  ASSERT_EQ(bytes.size(), 5u);
  const std::uint8_t* norms = seg::NormsReader::Open(bytes, 5, kWhat);
  EXPECT_EQ(norms[0], 0);
  EXPECT_FLOAT_EQ(seg::decode_norm(norms[1]), 0.5f);
  EXPECT_NEAR(seg::decode_norm(norms[2]), 0.1f, 0.02f);
  EXPECT_EQ(norms[4], 0);
  EXPECT_THROW(seg::NormsReader::Open(bytes, 6, kWhat), CorruptionError);

  seg::NormsWriter merged;
  merged.Add_Segment(norms, doc_map(0, 5));
  merged.Add_Segment(nullptr, doc_map(5, 2));           // an input without the field
  merged.Add_Segment(norms, doc_map(7, 5, {0, 3, 4}));  // kept: 1, 2
  const std::string want = bytes + std::string(2, '\0') + bytes.substr(1, 2);
  EXPECT_EQ(merged.Finish(), want);
}

// ---------------------------------------------------------------- sort columns

std::vector<std::optional<std::string>> read_column(const std::string& bytes, std::uint32_t docs) {
  const seg::SortColumnReader col(bytes, docs, &kWhat);
  std::vector<std::optional<std::string>> out;
  for (std::uint32_t d = 0; d < docs; ++d) {
    const std::uint32_t ord = col.Ord(d);
    out.push_back(ord == seg::kNoOrd ? std::nullopt : std::optional<std::string>(col.Value(ord)));
  }
  return out;
}

TEST(SortColumnCodecTest, RoundTripAndMerge) {
  using Column = std::vector<std::optional<std::string>>;
  const Column none;
  const Column one = {"x"};
  const Column mixed = {"b", std::nullopt, "a", "b", std::string(70000, 'z'), ""};
  for (const Column* c : {&none, &one, &mixed}) {
    seg::SortColumnWriter w;
    for (std::uint32_t d = 0; d < c->size(); ++d)
      if ((*c)[d]) w.Set_Doc(d, *(*c)[d]);
    const std::string bytes = w.Finish(static_cast<std::uint32_t>(c->size()));
    EXPECT_EQ(read_column(bytes, static_cast<std::uint32_t>(c->size())), *c);
  }
  // Distinct values only: "b" is stored once.
  seg::SortColumnWriter w;
  for (std::uint32_t d = 0; d < mixed.size(); ++d)
    if (mixed[d]) w.Set_Doc(d, *mixed[d]);
  const std::string bytes = w.Finish(6);
  const seg::SortColumnReader col(bytes, 6, &kWhat);
  EXPECT_EQ(col.Value_Count(), 4u);
  EXPECT_TRUE(col.Has_Missing());

  // Merged: values only deleted documents used are dropped.
  const DocMap a = doc_map(0, 6, {4});  // drops the long value
  const DocMap none_map = doc_map(5, 1);
  const DocMap b = doc_map(6, 6, {0, 3});
  seg::SortColumnWriter m;
  m.Add_Segment(&col, a);
  m.Add_Segment(nullptr, none_map);  // an input without the column
  m.Add_Segment(&col, b);
  const std::string merged = m.Finish(10);
  const Column want = {"b", std::nullopt, "a", "b", "", std::nullopt, std::nullopt, "a", std::string(70000, 'z'),
                       ""};
  EXPECT_EQ(read_column(merged, 10), want);
  EXPECT_EQ(seg::SortColumnReader(merged, 10, &kWhat).Value_Count(), 4u);
  seg::SortColumnWriter lost;
  lost.Add_Segment(&col, a);
  EXPECT_THROW(lost.Finish(6), Error);  // a document count the inputs do not give
}

// Merges whose later inputs' values all sort after the first input's are
// copied as bytes; the column is the one any merge (or a fresh column of the
// same documents) gives.
TEST(SortColumnCodecTest, LaterValuesAfterTheFirstInputsGiveTheSameColumn) {
  using Column = std::vector<std::optional<std::string>>;
  auto build = [](const Column& c) {
    seg::SortColumnWriter w;
    for (std::uint32_t d = 0; d < c.size(); ++d)
      if (c[d]) w.Set_Doc(d, *c[d]);
    return w.Finish(static_cast<std::uint32_t>(c.size()));
  };
  const Column first = {"2024", "2025", std::nullopt, "2025"};
  struct Case {
    const char* name;
    Column later;
    std::vector<std::uint32_t> first_deleted;
  };
  const std::vector<Case> cases = {
      {"after", {"2026", std::nullopt, "2027", "2026"}, {}},
      {"nothing later", {std::nullopt, std::nullopt}, {}},
      {"equal to the last", {"2025", "2026"}, {}},
      {"before the first", {"2000", "2030"}, {}},
      {"first with deletions", {"2026"}, {0}},
  };
  const std::string first_bytes = build(first);
  const seg::SortColumnReader first_col(first_bytes, 4, &kWhat);
  for (const Case& c : cases) {
    const std::string later_bytes = build(c.later);
    const auto n = static_cast<std::uint32_t>(c.later.size());
    const seg::SortColumnReader later_col(later_bytes, n, &kWhat);
    const DocMap a = doc_map(0, 4, c.first_deleted);
    const DocMap b = doc_map(a.live, n);
    seg::SortColumnWriter m;
    m.Add_Segment(&first_col, a);
    m.Add_Segment(&later_col, b);
    const std::string merged = m.Finish(a.live + n);
    Column all;
    for (std::uint32_t d = 0; d < 4; ++d)
      if (a.kept(d)) all.push_back(first[d]);
    all.insert(all.end(), c.later.begin(), c.later.end());
    EXPECT_EQ(merged, build(all)) << c.name;
  }
}

TEST(SortColumnCodecTest, DamageIsReported) {
  seg::SortColumnWriter w;
  w.Set_Doc(0, "a");
  w.Set_Doc(1, "b");
  const std::string bytes = w.Finish(2);
  EXPECT_THROW(seg::SortColumnReader(bytes, 3, &kWhat), CorruptionError);  // more documents than ordinals
  std::string bad_ord = bytes;
  bad_ord[bad_ord.size() - 4] = 2;  // ordinal 2 of 2 values
  EXPECT_THROW(seg::SortColumnReader(bad_ord, 2, &kWhat), CorruptionError);
  std::string bad_offsets = bytes;
  bad_offsets[8] = 3;  // the second value starts past the end
  EXPECT_THROW(seg::SortColumnReader(bad_offsets, 2, &kWhat), CorruptionError);
}

// ---------------------------------------------------------------- stored documents

struct Stored {
  std::string docs_body, index;
  PieceList pieces;
};

std::string record_of(std::uint64_t num, std::uint8_t kind, const std::string& value) {
  std::string r;
  seg::RecordWriter w(r);
  w.Begin(1);
  w.Add_Field(num, kind, value);
  return r;
}

Stored finish(seg::DocStoreWriter& b) {
  FilePieces docs;
  Stored s;
  b.Finish(&docs, &s.index);
  s.pieces = unseal_pieces(docs, kWhat);
  s.docs_body = s.pieces.Flatten();
  return s;
}

// Every document's (field number, kind, value).
std::vector<std::tuple<std::uint64_t, std::uint8_t, std::string>> read_all(const seg::DocStoreReader& r) {
  std::vector<std::tuple<std::uint64_t, std::uint8_t, std::string>> out;
  std::string scratch;
  for (std::uint32_t b = 0; b < r.Block_Count(); ++b) {
    seg::RecordReader in(r.Block_Records(b, scratch), &kWhat);
    for (std::uint32_t d = r.Block_First(b); d < r.Block_End(b); ++d) {
      EXPECT_EQ(in.Begin_Record(), 1u);
      std::uint64_t num;
      std::uint8_t kind;
      std::string_view value;
      in.Next_Field(&num, &kind, &value);
      out.emplace_back(num, kind, std::string(value));
    }
  }
  return out;
}

std::string value_of(std::uint32_t d) {
  // Large values every 50th document: a block of their own.
  return d % 50 == 7 ? std::string(20000 + d, static_cast<char>('a' + d % 26)) : "doc " + std::to_string(d);
}

TEST(DocStoreCodecTest, RoundTripAcrossBlocks) {
  for (std::uint32_t n : {0u, 1u, 300u}) {
    seg::DocStoreWriter b;
    for (std::uint32_t d = 0; d < n; ++d) b.Add_Record(record_of(d % 3, d % 2, value_of(d)));
    const Stored s = finish(b);
    const seg::DocStoreReader r(s.pieces, {}, s.index, n, &kWhat);
    if (n == 300) {
      EXPECT_GT(r.Block_Count(), 8u);
    }
    const auto all = read_all(r);
    ASSERT_EQ(all.size(), n);
    for (std::uint32_t d = 0; d < n; ++d) {
      EXPECT_EQ(std::get<0>(all[d]), d % 3);
      EXPECT_EQ(std::get<1>(all[d]), d % 2);
      ASSERT_EQ(std::get<2>(all[d]), value_of(d)) << d;
      const std::uint32_t block = r.Block_Of(d);
      EXPECT_TRUE(r.Block_First(block) <= d && d < r.Block_End(block)) << d;
    }
  }
}

// Inputs added whole: carried blocks, rewritten blocks where documents go
// or field numbers change, and a first input's prefix shared in place.
TEST(DocStoreCodecTest, SegmentsAreAddedThroughTheirDocMaps) {
  seg::DocStoreWriter in;
  for (std::uint32_t d = 0; d < 300; ++d) in.Add_Record(record_of(d % 2, 0, value_of(d)));
  const Stored s = finish(in);
  const seg::DocStoreReader r(s.pieces, {}, s.index, 300, &kWhat);
  const std::vector<std::string> fields = {"f0", "f1"};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> deleted;
    std::vector<int> new_nums;
  } cases[] = {
      {"whole", {}, {0, 1}},
      {"deletions", {3, 150, 151, 299}, {0, 1}},
      {"fields renumbered", {10}, {1, 0}},
  };
  for (const Case& c : cases) {
    seg::DocStoreWriter b;
    const DocMap first = doc_map(0, 300, c.deleted);
    b.Add_Segment(r, first, fields, c.new_nums, kWhat);
    b.Add_Segment(r, doc_map(first.live, 300), fields, {0, 1}, kWhat);
    const Stored out = finish(b);
    const seg::DocStoreReader merged(out.pieces, {}, out.index, first.live + 300, &kWhat);
    const auto all = read_all(merged);
    ASSERT_EQ(all.size(), first.live + 300) << c.name;
    std::uint32_t at = 0;
    for (std::uint32_t d = 0; d < 300; ++d) {
      if (!first.kept(d)) continue;
      EXPECT_EQ(std::get<0>(all[at]), static_cast<std::uint64_t>(c.new_nums[d % 2])) << c.name;
      ASSERT_EQ(std::get<2>(all[at++]), value_of(d)) << c.name << " " << d;
    }
    for (std::uint32_t d = 0; d < 300; ++d) ASSERT_EQ(std::get<2>(all[at++]), value_of(d)) << c.name;
    // Without deletions or renumbering the first input's bytes come first, unchanged.
    if (c.deleted.empty()) {
      EXPECT_EQ(out.docs_body.substr(0, s.docs_body.size()), s.docs_body) << c.name;
    }
  }
  // A field the merged segment lacks is refused.
  seg::DocStoreWriter refused;
  EXPECT_THROW(refused.Add_Segment(r, doc_map(0, 300, {0}), fields, {0, -1}, kWhat), InvalidArgument);
}

TEST(DocStoreCodecTest, DamageIsReported) {
  seg::DocStoreWriter b;
  for (std::uint32_t d = 0; d < 100; ++d) b.Add_Record(record_of(0, 0, value_of(d)));
  const Stored s = finish(b);
  ASSERT_GE(seg::DocStoreReader(s.pieces, {}, s.index, 100, &kWhat).Block_Count(), 3u);
  auto index_with = [&](std::size_t at, char value) {
    std::string copy = s.index;
    copy[at] = value;
    return copy;
  };
  auto open = [&](const std::string& index, std::uint32_t docs) { seg::DocStoreReader(s.pieces, {}, index, docs, &kWhat); };
  EXPECT_THROW(open(s.index.substr(0, s.index.size() - 1), 100), CorruptionError);  // entries cut short
  EXPECT_THROW(open(index_with(4, 1), 100), CorruptionError);                       // first block not at 0
  EXPECT_THROW(open(index_with(16, 0), 100), CorruptionError);                      // firsts not ascending
  EXPECT_THROW(open(index_with(27, 0x7f), 100), CorruptionError);                   // offset past docs.dat
  EXPECT_THROW(open(s.index, 2), CorruptionError);                                  // firsts past the count
  // A block whose bytes are damaged is refused when decoded.
  std::string body = s.docs_body;
  body[3] = static_cast<char>(body[3] ^ 0x55);
  body[1] = static_cast<char>(0x7f);  // a raw length the frame cannot give
  const seg::DocStoreReader r(PieceList(own_piece(body)), {}, s.index, 100, &kWhat);
  std::string scratch;
  EXPECT_THROW(r.Block_Records(0, scratch), CorruptionError);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

std::string fixed32s(std::initializer_list<std::uint32_t> values) {
  ByteWriter w;
  for (std::uint32_t v : values) w.put_fixed32(v);
  return w.take();
}

// A sort column laid out as a merge keeps it: its count, then its offsets,
// values and ordinals each in a piece of their own.
PieceList column_of(std::uint32_t count, const Piece& offsets, const Piece& values, const Piece& ords) {
  PieceList out(own_piece(fixed32s({count})));
  for (const Piece* p : {&offsets, &values, &ords}) out.Append(*p);
  return out;
}

// Columns and docs.idx entries extended in place are checked from where a
// reader of the same memory stopped: what the first reader saw carries over
// (order, missing values), and damage in the appended bytes is still found.
TEST(ExtendedRegionsTest, CheckedPrefixCarriesOverAndAppendedDamageIsFound) {
  struct Case {
    const char* name;
    std::string more_ords;
    bool ok, ascending, missing;
  };
  for (const Case& c : {Case{"in order", fixed32s({2, 2}), true, true, false},
                        Case{"out of order", fixed32s({2, 0}), true, false, false},
                        Case{"missing (ranks lowest)", fixed32s({seg::kNoOrd}), true, false, true},
                        Case{"missing, then a value", fixed32s({seg::kNoOrd, 2}), true, false, true},
                        Case{"ordinal past the values", fixed32s({2, 3}), false, false, false}}) {
    SCOPED_TRACE(c.name);
    const seg::SortColumnReader first(column_of(2, extend_piece(Piece{}, fixed32s({0, 1, 2})), extend_piece(Piece{}, "ab"),
                                     extend_piece(Piece{}, fixed32s({0, 1, 1}))),
                           3, &kWhat);
    EXPECT_TRUE(first.Ascending());
    EXPECT_FALSE(first.Has_Missing());
    const Piece o = extend_piece(first.Offset_Piece(), fixed32s({3}));
    const Piece v = extend_piece(first.Value_Piece(), "c");
    const Piece d = extend_piece(first.Ord_Piece(), c.more_ords);
    // Extended in place: the same memory, the first column's bytes unchanged.
    ASSERT_EQ(d.data.data(), first.Ord_Piece().data.data());
    EXPECT_EQ(d.data.substr(0, 12), fixed32s({0, 1, 1}));
    const auto docs = static_cast<std::uint32_t>(3 + c.more_ords.size() / 4);
    if (!c.ok) {
      EXPECT_THROW(seg::SortColumnReader(column_of(3, o, v, d), docs, &kWhat), CorruptionError);
      continue;
    }
    const seg::SortColumnReader merged(column_of(3, o, v, d), docs, &kWhat);
    EXPECT_EQ(merged.Ascending(), c.ascending);
    EXPECT_EQ(merged.Has_Missing(), c.missing);
    EXPECT_EQ(merged.Value(2), "c");
    // A second extension of the same base gets memory of its own.
    const Piece again = extend_piece(first.Ord_Piece(), fixed32s({0}));
    EXPECT_NE(again.data.data(), d.data.data());
    EXPECT_EQ(again.data.substr(0, 12), fixed32s({0, 1, 1}));
  }

  // docs.idx: entries appended after checked ones are checked; a block whose
  // first document goes backwards or past the count is refused.
  for (int damage = 0; damage < 3; ++damage) {
    SCOPED_TRACE(damage);
    seg::DocStoreWriter b;
    for (std::uint32_t d = 0; d < 100; ++d) b.Add_Record(record_of(0, 0, value_of(d)));
    FilePieces docs;
    PieceList index;
    b.Finish(&docs, &index);
    const PieceList body = unseal_pieces(docs, kWhat);
    const seg::DocStoreReader r(body, {}, index, 100, &kWhat);
    ASSERT_GE(r.Block_Count(), 3u);
    ByteWriter entry;
    entry.put_fixed32(damage == 0 ? 100 : damage == 1 ? r.Block_First(r.Block_Count() - 1) : 101);
    entry.put_fixed64(body.Size());
    PieceList extended(own_piece(fixed32s({r.Block_Count() + 1})));
    const Piece entries = extend_piece(r.Index_Entries(r.Block_Count()), entry.take());
    ASSERT_EQ(entries.data.data(), r.Index_Entries(1).data.data());
    extended.Append(entries);
    PieceList more_docs = body;
    more_docs.Append(own_piece(std::string(16, 'x')));
    if (damage == 0) {
      EXPECT_EQ(seg::DocStoreReader(more_docs, {}, extended, 101, &kWhat).Block_Count(), r.Block_Count() + 1);
    } else {
      EXPECT_THROW(seg::DocStoreReader(more_docs, {}, extended, 101, &kWhat), CorruptionError);
    }
  }
}

}  // namespace
}  // namespace engine
