// Indexer and IndexReader, run on RAM and file-system folders.
#include "engine/index/indexer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "engine/index/index_reader.h"
#include "engine/index/snapshot.h"
#include "engine/store/compound_file_reader.h"
#include "engine/store/ram_folder.h"
#include "engine/util/checksum.h"
#include "engine/util/file_names.h"
#include "engine/util/json.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FaultyFolder;
using testing::FolderFactory;
using testing::Medium;

Doc make_doc(const std::string& id, const std::string& body, const std::string& date = "") {
  Doc d;
  d.Store("id", id);
  d.Store("body", body);
  if (!date.empty()) d.Store("date", date);
  return d;
}

std::vector<std::string> ids_of(IndexReader& r) {
  std::vector<std::string> ids;
  for (std::uint32_t d = 0; d < r.Doc_Max(); ++d) {
    if (r.Is_Deleted(d)) continue;
    const Doc doc = r.Fetch_Doc(d);
    const FieldValue* v = doc.Extract("id");
    ids.push_back(v ? v->bytes : "?");
  }
  return ids;
}

std::vector<std::string> terms_of(IndexReader& r, const std::string& field, const std::string& prefix = "") {
  std::vector<std::string> out;
  auto lex = r.Lexicon(field, prefix);
  for (bool ok = lex->Valid(); ok; ok = lex->Next()) out.push_back(lex->Get_Term());
  return out;
}

void add_and_commit(FolderPtr folder, const std::vector<Doc>& docs, bool optimize = false) {
  Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
  for (const Doc& d : docs) indexer.Add_Doc(d);
  if (optimize) indexer.Optimize();
  indexer.Commit();
}

class IndexerTest : public ::testing::TestWithParam<Medium> {
 protected:
  FolderFactory factory_{GetParam()};
  FolderPtr folder_ = factory_.Make("index");
};

TEST_P(IndexerTest, DocumentsRoundTrip) {
  const std::string blob("\0bytes\0with\xff nuls", 17);
  Doc d = make_doc("m1", "Hello wörld", "1700000000001");
  d.Store("note", "kept, not indexed");
  d.Store_Blob("blob", blob);
  d.Store("tags", "");
  add_and_commit(folder_, {d, make_doc("m2", "second")});
  add_and_commit(folder_, {make_doc("m3", "third")});

  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(reader->Doc_Count(), 3u);
  EXPECT_EQ(reader->Segments().size(), 2u);
  EXPECT_EQ(ids_of(*reader), (std::vector<std::string>{"m1", "m2", "m3"}));
  Doc back = reader->Fetch_Doc(0);
  ASSERT_NE(back.Extract("blob"), nullptr);
  EXPECT_TRUE(back.Extract("blob")->is_blob);
  EXPECT_EQ(back.Extract("blob")->bytes, blob);
  EXPECT_EQ(back.Extract("body")->bytes, "Hello wörld");
  EXPECT_EQ(back.Extract("note")->bytes, "kept, not indexed");
  EXPECT_EQ(back.Extract("tags")->bytes, "");
  EXPECT_EQ(reader->Fetch_Doc(1).Extract("date"), nullptr);
  EXPECT_EQ(reader->Get_Schema()->Field_Names(), testing::test_schema()->Field_Names());
  EXPECT_THROW(reader->Fetch_Doc(3), InvalidArgument);
}

TEST_P(IndexerTest, EmptyCommitMakesAnIndex) {
  EXPECT_THROW(IndexReader::Open(folder_), NotFound);
  EXPECT_THROW(Indexer(testing::test_schema(), folder_, 0), NotFound);
  add_and_commit(folder_, {});
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(reader->Doc_Count(), 0u);
  EXPECT_TRUE(terms_of(*reader, "body").empty());
  // Opening again changes nothing; a schema is then optional.
  Indexer again(nullptr, folder_, 0);
  again.Commit();
  EXPECT_EQ(IndexReader::Open(folder_)->Doc_Count(), 0u);
}

// Every file of an index by path (segment folders through their real folders).
std::vector<std::string> files_of(Folder& folder, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const DirEntry& e : folder.Local_List()) {
    FolderPtr sub = e.is_dir ? folder.Local_Find_Folder(e.name) : nullptr;
    if (sub && sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
    if (!sub) {
      out.push_back(prefix + e.name);
      continue;
    }
    for (const std::string& f : files_of(*sub, prefix + e.name + "/")) out.push_back(f);
  }
  return out;
}

// A commit with nothing to record (no document added or deleted, no merge,
// the same schema) writes no generation and removes none.
TEST_P(IndexerTest, CommitWithoutChangesWritesNothing) {
  add_and_commit(folder_, {make_doc("a", "alpha"), make_doc("b", "beta")});
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Delete_By_Term("id", "b");
    indexer.Commit();
  }
  const std::vector<std::string> before = files_of(*folder_);
  FolderPtr empty = factory_.Make("empty");
  add_and_commit(empty, {});
  const std::vector<std::string> empty_before = files_of(*empty);
  const std::function<void(Indexer&)> nothing[] = {
      [](Indexer&) {},
      [](Indexer& i) { i.Delete_By_Term("id", "nosuch"); },
      [](Indexer& i) { i.Delete_By_Term("id", "b"); },  // already deleted
      [&](Indexer& i) { i.Add_Index(empty); },
  };
  for (std::size_t k = 0; k < std::size(nothing); ++k) {
    {
      Indexer indexer(testing::test_schema(), folder_, Indexer::kCreate);
      nothing[k](indexer);
      indexer.Commit();
    }
    EXPECT_EQ(files_of(*folder_), before) << k;
  }
  EXPECT_EQ(files_of(*empty), empty_before);  // the added index is left as it was
  {
    Indexer again(nullptr, empty, 0);
    again.Commit();
  }
  EXPECT_EQ(files_of(*empty), empty_before);
  // A change still commits: purging the deletion, then one clean segment
  // optimised again changes nothing.
  add_and_commit(folder_, {}, /*optimize=*/true);
  const std::vector<std::string> optimised = files_of(*folder_);
  EXPECT_NE(optimised, before);
  add_and_commit(folder_, {}, /*optimize=*/true);
  EXPECT_EQ(files_of(*folder_), optimised);
  EXPECT_EQ(ids_of(*IndexReader::Open(folder_)), (std::vector<std::string>{"a"}));
}

TEST_P(IndexerTest, BadDocumentsAreRefusedWhole) {
  Doc bad_utf8;
  EXPECT_THROW(bad_utf8.Store("body", "caf\xe9"), InvalidArgument);
  Indexer indexer(testing::test_schema(), folder_, Indexer::kCreate);
  Doc unknown = make_doc("x", "text");
  unknown.Store("nosuchfield", "v");
  EXPECT_THROW(indexer.Add_Doc(unknown), InvalidArgument);
  Doc wrong_kind;
  wrong_kind.Store_Blob("body", "bytes");
  EXPECT_THROW(indexer.Add_Doc(wrong_kind), InvalidArgument);
  indexer.Add_Doc(make_doc("ok", "fine"));
  indexer.Commit();
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(ids_of(*reader), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(terms_of(*reader, "body"), (std::vector<std::string>{"fine"}));
}

// A large document gets a block of its own between small ones; one whose
// stored fields exceed a block's limit is refused whole, before anything of
// it is buffered.
TEST_P(IndexerTest, LargeDocumentsStoreOrAreRefused) {
  const std::string large(3 * seg::kDocBlockBytes + 5, 'x');
  Doc too_large = make_doc("big", "never stored");
  too_large.Store_Blob("blob", std::string(seg::kMaxDocBlockBytes, 'y'));
  {
    Indexer indexer(testing::test_schema(), folder_, Indexer::kCreate);
    indexer.Add_Doc(make_doc("a", "before"));
    EXPECT_THROW(indexer.Add_Doc(too_large), InvalidArgument);
    Doc d = make_doc("b", "large one");
    d.Store_Blob("blob", large);
    indexer.Add_Doc(d);
    indexer.Add_Doc(make_doc("c", "after"));
    indexer.Commit();
  }
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(ids_of(*reader), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(reader->Fetch_Doc(1).Extract("blob")->bytes, large);
  EXPECT_EQ(terms_of(*reader, "body"), (std::vector<std::string>{"after", "befor", "larg", "one"}));
}

TEST_P(IndexerTest, LockRefusedUntilReleased) {
  auto first = std::make_unique<Indexer>(testing::test_schema(), folder_, Indexer::kCreate);
  EXPECT_THROW(Indexer(testing::test_schema(), folder_, Indexer::kCreate), LockError);
  first->Commit();
  EXPECT_THROW(Indexer(testing::test_schema(), folder_, Indexer::kCreate), LockError);
  first.reset();
  EXPECT_NO_THROW(Indexer(testing::test_schema(), folder_, Indexer::kCreate).Commit());
}

TEST_P(IndexerTest, AddIndexCopiesLiveDocuments) {
  FolderPtr source = factory_.Make("source");
  FolderPtr empty = factory_.Make("empty");
  add_and_commit(source, {make_doc("a", "alpha", "1"), make_doc("b", "beta", "2")});
  add_and_commit(source, {make_doc("c", "gamma", "3")});
  {
    Indexer indexer(testing::test_schema(), folder_, Indexer::kCreate);
    indexer.Add_Index(source);
    indexer.Add_Index(source);
    EXPECT_THROW(indexer.Add_Index(empty), NotFound);
    indexer.Commit();
  }
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(ids_of(*reader), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
  EXPECT_EQ(terms_of(*reader, "body"), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(IndexReader::Open(source)->Doc_Count(), 3u);  // the source is unchanged

  // Deleted documents of the source are not copied.
  {
    Indexer del(nullptr, source, 0);
    del.Delete_By_Term("id", "b");
    del.Commit();
  }
  FolderPtr target = factory_.Make("target");
  {
    Indexer indexer(testing::test_schema(), target, Indexer::kCreate);
    indexer.Add_Index(source);
    indexer.Commit();
  }
  auto copied = IndexReader::Open(target);
  EXPECT_EQ(ids_of(*copied), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(copied->Del_Count(), 0u);
  EXPECT_EQ(terms_of(*copied, "body"), (std::vector<std::string>{"alpha", "gamma"}));
}

// A source segment whose metadata names no folder is still copied, and the
// copy names its own (the new name used to be made and then leaked).
TEST_P(IndexerTest, AddIndexNamesTheCopyWhenTheSourceDoesNot) {
  FolderPtr source = factory_.Make("source");
  add_and_commit(source, {make_doc("a", "alpha", "1")});
  Snapshot snapshot = *Snapshot::Read_Latest(*source);
  const std::string meta_path = snapshot.segments[0].name + "/segmeta.json";
  JsonPtr meta(cJSON_Parse(std::string(source->Open_In(meta_path).data).c_str()));
  cJSON_DeleteItemFromObjectCaseSensitive(meta.get(), "name");
  char* text = cJSON_PrintUnformatted(meta.get());
  const std::string unnamed = text;
  cJSON_free(text);
  source->Write(meta_path, unnamed, false);
  snapshot.checksums[meta_path] = checksum_hex(unnamed);
  source->Write(file_names::snapshot(snapshot.generation), snapshot.Dump(), false);

  {
    Indexer indexer(testing::test_schema(), folder_, Indexer::kCreate);
    indexer.Add_Index(source);
    indexer.Commit();
  }
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(ids_of(*reader), (std::vector<std::string>{"a"}));
  const std::string copy = reader->Segments()[0].reader->Name();
  JsonPtr copied(cJSON_Parse(std::string(folder_->Open_In(copy + "/segmeta.json").data).c_str()));
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(copied.get(), "name");
  ASSERT_TRUE(cJSON_IsString(name));
  EXPECT_EQ(std::string(name->valuestring), copy);
}

TEST_P(IndexerTest, OptimizeMergesToOneSegmentAndPurges) {
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<Doc> docs;
    for (int i = 0; i < 20; ++i) {
      const std::string id = std::to_string(batch * 20 + i);
      docs.push_back(make_doc(id, "word" + std::to_string(i % 5) + " common running", std::to_string(1000 + batch * 20 + i)));
    }
    add_and_commit(folder_, docs);
  }
  EXPECT_EQ(IndexReader::Open(folder_)->Segments().size(), 3u);
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Delete_By_Term("body", "word0");
    indexer.Commit();
  }
  auto deleted = IndexReader::Open(folder_);
  EXPECT_EQ(deleted->Del_Count(), 12u);
  EXPECT_EQ(deleted->Doc_Count(), 48u);
  const auto live_ids = ids_of(*deleted);
  add_and_commit(folder_, {}, /*optimize=*/true);
  auto reader = IndexReader::Open(folder_);
  ASSERT_EQ(reader->Segments().size(), 1u);
  EXPECT_EQ(reader->Doc_Max(), 48u);
  EXPECT_EQ(reader->Del_Count(), 0u);
  EXPECT_EQ(ids_of(*reader), live_ids);
  EXPECT_EQ(terms_of(*reader, "body"), (std::vector<std::string>{"common", "run", "word1", "word2", "word3", "word4"}));
  // The sort column follows the documents.
  const SegmentView& seg = reader->Segments()[0];
  const seg::SortColumnReader* dates = seg.reader->Sort(seg.reader->Field_Num("date"));
  ASSERT_NE(dates, nullptr);
  for (std::uint32_t d = 0; d < reader->Doc_Max(); ++d)
    EXPECT_EQ(dates->Value(dates->Ord(d)), reader->Fetch_Doc(d).Extract("date")->bytes);
  // Only the live files remain.
  std::vector<std::string> names;
  for (const DirEntry& e : folder_->Local_List()) names.push_back(e.name);
  EXPECT_EQ(names.size(), 4u) << ::testing::PrintToString(names);  // locks, schema, seg, snapshot
}

// A merge carries compressed stored-document blocks over byte for byte
// unless one of their documents is deleted; the blocks that lose documents
// are written again holding just the kept ones, and every document reads
// back as before.
TEST_P(IndexerTest, MergeCopiesWholeStoredBlocks) {
  auto blocks_of = [](const SegReader& r) {
    std::vector<std::string> blocks;
    for (std::uint32_t b = 0; b < r.Doc_Block_Count(); ++b) blocks.emplace_back(r.Doc_Block_Bytes(b));
    return blocks;
  };
  for (int batch = 0; batch < 2; ++batch) {
    std::vector<Doc> docs;
    for (int i = 0; i < 400; ++i) {
      const std::string id = std::to_string(batch * 400 + i);
      docs.push_back(make_doc(id, "message " + id + " with a body long enough to fill several blocks " + id,
                              std::to_string(100000 + batch * 400 + i)));
    }
    add_and_commit(folder_, docs);
  }
  auto before = IndexReader::Open(folder_);
  ASSERT_EQ(before->Segments().size(), 2u);
  std::vector<std::string> old_blocks;
  for (const SegmentView& seg : before->Segments())
    for (std::string& b : blocks_of(*seg.reader)) old_blocks.push_back(std::move(b));
  const SegReader& first = *before->Segments()[0].reader;
  ASSERT_GE(first.Doc_Block_Count(), 4u);
  // Delete one document of the first segment's second block.
  const std::uint32_t victim = first.Doc_Block_First(1);
  const std::string victim_id = first.Fetch_Doc(victim).Extract("id")->bytes;
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Delete_By_Term("id", victim_id);
    indexer.Optimize();
    indexer.Commit();
  }
  auto after = IndexReader::Open(folder_);
  ASSERT_EQ(after->Segments().size(), 1u);
  const std::vector<std::string> new_blocks = blocks_of(*after->Segments()[0].reader);
  for (std::size_t b = 0; b < old_blocks.size(); ++b) {
    const bool kept = std::find(new_blocks.begin(), new_blocks.end(), old_blocks[b]) != new_blocks.end();
    EXPECT_EQ(kept, b != 1) << "block " << b;
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 800; ++i)
    if (std::to_string(i) != victim_id) expected.push_back(std::to_string(i));
  EXPECT_EQ(ids_of(*after), expected);
  for (std::uint32_t d = 0; d < after->Doc_Max(); ++d) {
    const Doc doc = after->Fetch_Doc(d);
    const std::string& id = doc.Extract("id")->bytes;
    EXPECT_EQ(doc.Extract("date")->bytes, std::to_string(100000 + std::stoi(id)));
  }
}

// Long documents (inverted with a counting sort) and short ones (sorted
// pairs) store the same postings: every term's documents, frequencies and
// positions as the analyser gives them.
TEST_P(IndexerTest, LongAndShortDocumentsInvertExactly) {
  std::mt19937 rng(17);
  std::vector<std::string> bodies;
  for (int d = 0; d < 6; ++d) {
    std::string body;
    const int words = d % 2 == 0 ? 5000 : 12;  // long and short in turn
    for (int w = 0; w < words; ++w) body += "w" + std::to_string(rng() % (d < 2 ? 40 : 4000)) + " ";
    bodies.push_back(body);
  }
  std::vector<Doc> docs;
  for (std::size_t d = 0; d < bodies.size(); ++d) docs.push_back(make_doc(std::to_string(d), bodies[d]));
  add_and_commit(folder_, docs);

  // Expected: term -> [(doc, positions)].
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>> expected;
  auto schema = testing::test_schema();
  for (std::uint32_t d = 0; d < bodies.size(); ++d) {
    const std::vector<Token> tokens = schema->Fetch_Type("body")->Get_Analyzer()->Split(bodies[d]);
    for (std::uint32_t p = 0; p < tokens.size(); ++p) {
      auto& list = expected[tokens[p].text];
      if (list.empty() || list.back().first != d) list.emplace_back(d, std::vector<std::uint32_t>{});
      list.back().second.push_back(p);
    }
  }
  auto reader = IndexReader::Open(folder_);
  const SegReader& seg = *reader->Segments()[0].reader;
  const seg::LexiconReader* lex = seg.Lexicon(seg.Field_Num("body"));
  ASSERT_NE(lex, nullptr);
  std::size_t terms = 0;
  for (auto it = lex->Begin(); it.Valid(); it.Next(), ++terms) {
    const auto& want = expected[it.Term()];
    ASSERT_EQ(it.Info().doc_freq, want.size()) << it.Term();
    seg::PostingsReader cursor = seg.Postings(it.Info());
    std::vector<std::uint32_t> positions;
    for (const auto& [doc, pos] : want) {
      ASSERT_TRUE(cursor.Next());
      ASSERT_EQ(cursor.Doc(), doc) << it.Term();
      ASSERT_EQ(cursor.Freq(), pos.size()) << it.Term();
      cursor.Positions(positions);
      ASSERT_EQ(positions, pos) << it.Term() << " in " << doc;
    }
    EXPECT_FALSE(cursor.Next());
  }
  EXPECT_EQ(terms, expected.size());
}

// Every term's postings by document id: (id, frequency, positions) in
// document order, across the index's segments.
using Posting = std::tuple<std::string, std::uint32_t, std::vector<std::uint32_t>>;
std::map<std::string, std::vector<Posting>> postings_by_id(IndexReader& r) {
  std::map<std::string, std::vector<Posting>> out;
  for (const SegmentView& view : r.Segments()) {
    const SegReader& seg = *view.reader;
    for (const std::string& field : seg.Field_Names()) {
      const seg::LexiconReader* lex = seg.Lexicon(seg.Field_Num(field));
      for (auto it = lex ? lex->Begin() : seg::LexiconReader::Iterator(); it.Valid(); it.Next()) {
        seg::PostingsReader cursor = seg.Postings(it.Info());
        std::vector<std::uint32_t> positions;
        while (cursor.Next()) {
          cursor.Positions(positions);
          if (view.deletions && view.deletions->Get(cursor.Doc())) continue;
          out[field + ":" + it.Term()].emplace_back(seg.Fetch_Doc(cursor.Doc()).Extract("id")->bytes,
                                                    cursor.Freq(), positions);
        }
      }
    }
  }
  return out;
}

// Merging three or more segments without deletions that share terms (what
// the merge policy and Optimize do) keeps every term's documents, their
// frequencies and positions.
TEST_P(IndexerTest, MergingManySegmentsKeepsEveryPosting) {
  auto batch = [](int b, int docs) {
    std::vector<Doc> out;
    for (int i = 0; i < docs; ++i) {
      const std::string id = std::to_string(b) + "." + std::to_string(i);
      out.push_back(make_doc(id, "common common shared" + std::to_string(b % 2) + " w" + std::to_string(i % 3) +
                                     " only" + std::to_string(b) + (i % 2 ? " common" : ""),
                             std::to_string(1000 + b * 10 + i)));
    }
    return out;
  };
  // Five segments of different sizes, then optimised into one.
  for (int b = 0; b < 5; ++b) add_and_commit(folder_, batch(b, 2 + b));
  auto before = IndexReader::Open(folder_);
  ASSERT_EQ(before->Segments().size(), 5u);
  const auto expected = postings_by_id(*before);
  ASSERT_GE(expected.at("body:common").size(), 20u);
  add_and_commit(folder_, {}, /*optimize=*/true);
  auto merged = IndexReader::Open(folder_);
  ASSERT_EQ(merged->Segments().size(), 1u);
  EXPECT_EQ(postings_by_id(*merged), expected);

  // The merge policy: eight small segments of one tier become one. Expected:
  // the seven segments before the eighth commit, then the eighth batch alone.
  FolderPtr tiered = factory_.Make("tiered");
  FolderPtr last = factory_.Make("last");
  for (int b = 0; b < 7; ++b) add_and_commit(tiered, batch(b, 3));
  ASSERT_EQ(IndexReader::Open(tiered)->Segments().size(), 7u);
  auto want = postings_by_id(*IndexReader::Open(tiered));
  add_and_commit(last, batch(7, 3));
  for (auto& [term, list] : postings_by_id(*IndexReader::Open(last)))
    want[term].insert(want[term].end(), list.begin(), list.end());
  add_and_commit(tiered, batch(7, 3));
  auto policy = IndexReader::Open(tiered);
  ASSERT_EQ(policy->Segments().size(), 1u);
  EXPECT_EQ(postings_by_id(*policy), want);
}

TEST_P(IndexerTest, MergePolicyKeepsSegmentsFew) {
  for (int batch = 0; batch < 40; ++batch) add_and_commit(folder_, {make_doc(std::to_string(batch), "x")});
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(reader->Doc_Count(), 40u);
  EXPECT_LT(reader->Segments().size(), 12u);
  std::vector<std::string> expected;
  for (int batch = 0; batch < 40; ++batch) expected.push_back(std::to_string(batch));
  EXPECT_EQ(ids_of(*reader), expected);
}

TEST_P(IndexerTest, LexiconOrderAndPrefix) {
  add_and_commit(folder_, {make_doc("1", "banana apple"), make_doc("2", "cherry")});
  add_and_commit(folder_, {make_doc("3", "apricot banana"), make_doc("4", "blueberry")});
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Delete_By_Term("id", "4");  // blueberry is then in no live document
    indexer.Commit();
  }
  auto reader = IndexReader::Open(folder_);
  using V = std::vector<std::string>;
  EXPECT_EQ(terms_of(*reader, "body"), (V{"appl", "apricot", "banana", "cherri"}));
  EXPECT_EQ(terms_of(*reader, "body", "b"), (V{"banana", "cherri"}));
  EXPECT_EQ(terms_of(*reader, "body", "ap"), (V{"appl", "apricot", "banana", "cherri"}));
  EXPECT_EQ(terms_of(*reader, "body", "zzz"), V{});
  EXPECT_EQ(terms_of(*reader, "id"), (V{"1", "2", "3"}));
  EXPECT_EQ(terms_of(*reader, "note"), V{});
  EXPECT_EQ(terms_of(*reader, "nosuchfield"), V{});
}

// A commit that fails at any step leaves the previous commit readable, and
// the next indexer cleans up and commits normally.
TEST_P(IndexerTest, InterruptedCommitKeepsThePreviousOne) {
  add_and_commit(folder_, {make_doc("old1", "before"), make_doc("old2", "before")});
  const std::vector<std::string> before = {"old1", "old2"}, after = {"old2", "new"};
  for (int step = 1;; ++step) {
    auto counter = std::make_shared<FaultyFolder::Counter>();
    counter->fail_at = step;
    auto faulty = std::make_shared<FaultyFolder>(folder_, counter);
    bool committed = false;
    try {
      Indexer indexer(testing::test_schema(), faulty, Indexer::kCreate);
      indexer.Add_Doc(make_doc("new", "after"));
      indexer.Delete_By_Term("id", "old1");
      indexer.Optimize();
      indexer.Commit();
      committed = true;
    } catch (const IOError&) {
    }
    // Either the previous commit or the new one, whole; the new one only once
    // the snapshot is in place (a failure of the final folder sync).
    const auto ids = ids_of(*IndexReader::Open(folder_));
    if (committed) {
      ASSERT_EQ(ids, after);
      break;
    }
    ASSERT_TRUE(ids == before || ids == after) << "step " << step;
    if (ids == after) break;
    ASSERT_LT(step, 200);
  }
  add_and_commit(folder_, {make_doc("later", "x")});
  auto reader = IndexReader::Open(folder_);
  EXPECT_EQ(ids_of(*reader), (std::vector<std::string>{"old2", "new", "later"}));
}

// Every stored byte is covered by a checksum: a flipped byte anywhere in a
// committed index is reported as damage, never read as data.
TEST_P(IndexerTest, FlippedBytesAreReportedAsDamage) {
  std::vector<Doc> docs;
  for (int i = 0; i < 30; ++i) docs.push_back(make_doc(std::to_string(i), "text number " + std::to_string(i), std::to_string(100 + i)));
  add_and_commit(folder_, docs);
  {
    Indexer indexer(nullptr, folder_, 0);
    indexer.Delete_By_Term("id", "7");
    indexer.Commit();
  }
  // Every real file of the index, by path.
  std::vector<std::string> files;
  std::function<void(Folder&, const std::string&)> walk = [&](Folder& f, const std::string& prefix) {
    for (const DirEntry& e : f.Local_List()) {
      FolderPtr sub = f.Local_Find_Folder(e.name);
      if (sub && sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
      if (sub) walk(*sub, prefix + e.name + "/");
      else files.push_back(prefix + e.name);
    }
  };
  walk(*folder_, "");
  ASSERT_GE(files.size(), 6u);  // snapshot, schema, segmeta, cfmeta, cf.dat, deletions

  // A copy of the index with one byte flipped, mounted as the library mounts
  // a loaded index.
  auto damaged_copy = [&](const std::string& target, std::size_t at) {
    FolderPtr copy = factory_.Make("copy" + std::to_string(at) + "_" + std::to_string(std::hash<std::string>{}(target)));
    for (const std::string& path : files) {
      copy->MkDirs(path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/')));
      std::string bytes(folder_->Open_In(path).data);
      if (path == target) bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
      copy->Write(path, std::move(bytes), false);
    }
    for (const DirEntry& e : copy->Local_List())
      if (e.is_dir && e.name.rfind("seg", 0) == 0) copy->Generate_Virtual_Files(e.name);
    return copy;
  };
  std::mt19937 rng(11);
  for (const std::string& path : files) {
    const std::size_t size = folder_->Open_In(path).data.size();
    std::vector<std::size_t> spots = {0, size - 1, size / 2};
    for (int k = 0; k < 6; ++k) spots.push_back(rng() % size);
    for (std::size_t at : spots) {
      EXPECT_THROW(
          {
            // Mounting may already find the damage.
            auto reader = IndexReader::Open(damaged_copy(path, at));
            ids_of(*reader);
            reader->Get_Schema();
          },
          Error)
          << path << " byte " << at;
    }
  }
}

TEST_P(IndexerTest, CommitsClearLeftoversOfInterruptedWrites) {
  add_and_commit(folder_, {make_doc("a", "x")});
  const std::string seg = IndexReader::Open(folder_)->Segments()[0].reader->Name();
  folder_->Write("schema_9.json.part-123-4", "half", false);
  folder_->Write(seg + "/deletions_7.bin.part-123-5", "half", false);
  folder_->Write("unrelated.txt", "kept", false);
  add_and_commit(folder_, {make_doc("b", "y")});
  EXPECT_FALSE(folder_->Exists("schema_9.json.part-123-4"));
  EXPECT_FALSE(folder_->Exists(seg + "/deletions_7.bin.part-123-5"));
  EXPECT_TRUE(folder_->Exists("unrelated.txt"));  // not the index's own: left alone
  EXPECT_EQ(ids_of(*IndexReader::Open(folder_)), (std::vector<std::string>{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(Media, IndexerTest, ::testing::Values(Medium::RAM, Medium::FS),
                         testing::medium_name);

// A power cut at any step of a commit: what the disk keeps (synced contents
// and the folder entries as of each folder's last sync) opens as the
// previous commit or the new one, whole, and takes the next commit. The model
// of the disk is the subject here, not the medium, so RAM folders serve.
TEST(IndexerPowerLossTest, EveryStepLeavesOneWholeCommit) {
  using Ids = std::vector<std::string>;
  auto docs = [](const std::string& prefix, int n) {
    std::vector<Doc> out;
    for (int i = 0; i < n; ++i) out.push_back(make_doc(prefix + std::to_string(i), "body of " + prefix));
    return out;
  };
  // Two segments before, "a0".."a2" and "b0"; the other index to copy in.
  auto previous = [&](int segments) {
    auto base = std::make_shared<RAMFolder>("base");
    add_and_commit(base, docs("a", 3));
    for (int s = 1; s < segments; ++s) add_and_commit(base, docs("b" + std::to_string(s) + "_", 1));
    return base;
  };
  auto other = std::make_shared<RAMFolder>("other");
  add_and_commit(other, docs("o", 2));

  struct Case {
    const char* name;
    int segments;  // in the previous commit
    std::function<void(Indexer&)> change;
  };
  const std::vector<Case> cases = {
      // a new segment, and deletions written into a committed one
      {"add and delete", 2, [&](Indexer& ix) { ix.Add_Doc(make_doc("new", "x")); ix.Delete_By_Term("id", "a1"); }},
      {"optimise", 2, [&](Indexer& ix) { ix.Add_Doc(make_doc("new", "x")); ix.Delete_By_Term("id", "a1"); ix.Optimize(); }},
      {"add index", 2, [&](Indexer& ix) { ix.Add_Index(FolderPtr(other)); }},
      // the eighth one-document segment of a tier starts a merge
      {"merge policy", 7, [&](Indexer& ix) { ix.Add_Doc(make_doc("new", "x")); }},
  };
  for (const Case& c : cases) {
    FolderPtr base = previous(c.segments);
    const Ids before = ids_of(*IndexReader::Open(base));
    Ids after;
    {
      auto copy = testing::ram_copy(*base);
      Indexer ix(nullptr, copy, 0);
      c.change(ix);
      ix.Commit();
      after = ids_of(*IndexReader::Open(copy));
    }
    ASSERT_NE(before, after) << c.name;
    bool new_seen = false;
    for (int step = 1;; ++step) {
      ASSERT_LT(step, 500) << c.name;
      auto work = testing::ram_copy(*base, "work");
      auto counter = std::make_shared<FaultyFolder::Counter>();
      counter->Track(*work);
      counter->fail_at = step;
      bool completed = false;
      try {
        Indexer ix(nullptr, std::make_shared<FaultyFolder>(work, counter), 0);
        c.change(ix);
        ix.Commit();
        completed = !counter->powered_off;
      } catch (const IOError&) {
      }
      auto image = std::make_shared<RAMFolder>("image");
      counter->Restore_Durable(*image);
      Ids ids;
      try {
        ids = ids_of(*IndexReader::Open(image));
      } catch (const Error& e) {
        FAIL() << c.name << ", power cut at step " << step << ": " << e.what();
      }
      if (ids == after) new_seen = true;
      else EXPECT_EQ(ids, before) << c.name << ", step " << step;
      // Once the commit reached the disk, no later cut takes it back.
      EXPECT_TRUE(ids == after || !new_seen) << c.name << ", step " << step;
      add_and_commit(image, {make_doc("later", "y")});
      Ids next = ids;
      next.push_back("later");
      EXPECT_EQ(ids_of(*IndexReader::Open(image)), next) << c.name << ", step " << step;
      if (completed) {
        EXPECT_EQ(ids, after) << c.name << ": a completed commit did not survive";
        break;
      }
    }
  }
}

TEST(IndexerPathTest, CreatesTheLastFolderOnly) {
  zelse::testing::ScopedTempDir dir;
  EXPECT_THROW(Indexer(testing::test_schema(), "missing/parent/index", Indexer::kCreate), IOError);
  EXPECT_THROW(Indexer(testing::test_schema(), "plain", 0), NotFound);
  zelse::testing::write_file("afile", "x");
  EXPECT_THROW(Indexer(testing::test_schema(), "afile", Indexer::kCreate), IOError);
  {
    Indexer indexer(testing::test_schema(), "idx", Indexer::kCreate);
    indexer.Add_Doc(make_doc("p", "path"));
    indexer.Commit();
  }
  EXPECT_EQ(IndexReader::Open("idx")->Doc_Count(), 1u);
  EXPECT_THROW(IndexReader::Open("nowhere"), NotFound);
}

}  // namespace
}  // namespace engine
