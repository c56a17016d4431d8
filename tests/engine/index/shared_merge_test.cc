// Merging a small segment into a large one in RAM shares the large one's
// stored-document blocks instead of copying them (the same memory, checked
// by address), rewrites only blocks that lose documents, and gives files
// byte for byte the same as a directory index built the same way; a copy
// written to disk passes every checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/index/snapshot.h"
#include "engine/search/phrase_query.h"
#include "engine/search/prefix_query.h"
#include "engine/search/searcher.h"
#include "engine/search/term_query.h"
#include "engine/store/fs_folder.h"
#include "engine/store/ram_folder.h"
#include "engine/util/verified_files.h"
#include "engine/util/process_caches.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;

// A batch of `n` messages starting at number `first`, long enough that a
// batch fills several stored blocks.
std::vector<Doc> batch(int first, int n) {
  std::vector<Doc> docs;
  for (int i = first; i < first + n; ++i) {
    Doc d;
    const std::string id = std::to_string(i);
    d.Store("id", id);
    d.Store("date", std::to_string(100000 + i));
    d.Store("body", "message " + id + " with a body long enough to fill blocks " + std::string(60, 'a' + i % 26));
    docs.push_back(std::move(d));
  }
  return docs;
}

// Adds the documents, optionally deletes one by id, optimises and commits,
// as the main index takes every batch.
void add_batch(const FolderPtr& folder, const std::vector<Doc>& docs, const std::string& delete_id = "") {
  Indexer indexer(testing::test_schema(), folder, Indexer::kCreate);
  for (const Doc& d : docs) indexer.Add_Doc(d);
  if (!delete_id.empty()) indexer.Delete_By_Term("id", delete_id);
  indexer.Optimize();
  indexer.Commit();
}

std::shared_ptr<const SegReader> only_segment(const FolderPtr& folder) {
  auto reader = IndexReader::Open(folder);
  EXPECT_EQ(reader->Segments().size(), 1u);
  return reader->Segments().at(0).reader;
}

std::vector<const char*> block_addresses(const SegReader& r) {
  std::vector<const char*> out;
  for (std::uint32_t b = 0; b < r.Doc_Block_Count(); ++b) out.push_back(r.Doc_Block_Bytes(b).data());
  return out;
}

TEST(SharedMergeTest, LargeSegmentsBlocksAreSharedNotCopied) {
  auto folder = std::make_shared<RAMFolder>("index");
  add_batch(folder, batch(0, 300));
  add_batch(folder, batch(300, 300));
  const auto big = only_segment(folder);
  const std::vector<const char*> before = block_addresses(*big);
  ASSERT_GE(before.size(), 8u);
  EXPECT_GE(big->Docs_Pieces().Count(), 2u);  // the first batch's blocks and the second's

  add_batch(folder, batch(600, 50));
  const auto merged = only_segment(folder);
  EXPECT_EQ(merged->Doc_Count(), 650u);
  const std::vector<const char*> after = block_addresses(*merged);
  ASSERT_GT(after.size(), before.size());
  for (std::size_t b = 0; b < before.size(); ++b) EXPECT_EQ(after[b], before[b]) << "block " << b;
  EXPECT_EQ(merged->Docs_Pieces().At(0).data.data(), big->Docs_Pieces().At(0).data.data());
  for (std::uint32_t d = 0; d < 650; ++d)
    ASSERT_EQ(merged->Fetch_Doc(d).Extract("id")->bytes, std::to_string(d));
}

TEST(SharedMergeTest, BlocksLosingDocumentsAreRewrittenTheRestShared) {
  auto folder = std::make_shared<RAMFolder>("index");
  add_batch(folder, batch(0, 400));
  const auto big = only_segment(folder);
  const std::vector<const char*> before = block_addresses(*big);
  ASSERT_GE(before.size(), 6u);
  const std::uint32_t affected = 2;
  const std::uint32_t victim = big->Doc_Block_First(affected) + 1;

  add_batch(folder, batch(400, 20), std::to_string(victim));
  const auto merged = only_segment(folder);
  EXPECT_EQ(merged->Doc_Count(), 419u);
  const std::vector<const char*> after = block_addresses(*merged);
  for (std::size_t b = 0; b < before.size(); ++b) {
    if (b == affected) {
      EXPECT_NE(after[b], before[b]);
      EXPECT_EQ(merged->Doc_Block_First(static_cast<std::uint32_t>(b) + 1),
                big->Doc_Block_First(static_cast<std::uint32_t>(b) + 1) - 1);
    } else {
      EXPECT_EQ(after[b], before[b]) << "block " << b;
    }
  }
  std::uint32_t d = 0;
  for (int id = 0; id < 420; ++id) {
    if (id == static_cast<int>(victim)) continue;
    ASSERT_EQ(merged->Fetch_Doc(d++).Extract("id")->bytes, std::to_string(id));
  }
}

// Every file of an index, by path.
void collect(Folder& folder, const std::string& path, std::map<std::string, std::string>& out) {
  for (const DirEntry& e : folder.Local_List()) {
    if (e.name == "locks") continue;
    if (e.is_dir) {
      FolderPtr sub = folder.Local_Find_Folder(e.name);
      if (sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
      collect(*sub, path + e.name + "/", out);
    } else {
      out[path + e.name] = folder.Local_Open_Pieces(e.name).bytes.Flatten();
    }
  }
}

TEST(SharedMergeTest, SharedSegmentsWriteTheSameBytesAsADirectoryIndex) {
  FolderFactory disk(Medium::FS);
  auto ram = std::make_shared<RAMFolder>("index");
  FolderPtr fs = disk.Make("index");
  for (const FolderPtr& folder : {FolderPtr(ram), fs}) {
    add_batch(folder, batch(0, 200));
    add_batch(folder, batch(200, 100));
    add_batch(folder, batch(300, 100), "150");
    add_batch(folder, batch(400, 100));
  }
  ASSERT_GE(only_segment(ram)->Docs_Pieces().Count(), 2u);
  std::map<std::string, std::string> ram_files, fs_files;
  collect(*ram, "", ram_files);
  collect(*fs, "", fs_files);
  EXPECT_EQ(ram_files, fs_files);

  // The RAM index copied to a directory: every footer checks out when read
  // back from the disk.
  FolderPtr copy = disk.Make("copy");
  {
    Indexer indexer(testing::test_schema(), copy, Indexer::kCreate);
    indexer.Add_Index(ram);
    indexer.Commit();
  }
  ProcessCaches::Get().Clear();
  auto reader = IndexReader::Open(std::make_shared<FSFolder>(disk.Path("copy").string()));
  EXPECT_EQ(reader->Doc_Max(), 499u);
  std::map<std::string, std::string> copied;
  const std::string name = reader->Segments().at(0).reader->Name();
  collect(*std::make_shared<FSFolder>((disk.Path("copy") / name).string()), "", copied);
  EXPECT_EQ(copied.at("cf.dat"), ram_files.at(only_segment(ram)->Name() + "/cf.dat"));
}

// Every term of every field with its ordinal, documents, frequencies and
// positions, as a segment's cursors give them; then the field's surface
// words with the terms their ordinals name, and the terms marked as stems
// only.
std::string postings_dump(const SegReader& r) {
  std::string out;
  std::vector<std::uint32_t> positions;
  for (std::size_t f = 0; f < r.Field_Names().size(); ++f) {
    const seg::LexiconReader* lex = r.Lexicon(static_cast<int>(f));
    if (!lex) continue;
    if (const seg::WordListReader* words = r.Words(static_cast<int>(f))) {
      for (auto w = words->Begin(); w.Valid(); w.Next())
        out += "word " + w.Word() + " -> " + lex->At(w.Term_Ord()).Term() + "\n";
      for (std::uint32_t ord = 0; ord < lex->Size(); ++ord)
        if (words->Stem_Only(ord)) out += "stem only " + lex->At(ord).Term() + "\n";
    }
    for (auto it = lex->Begin(); it.Valid(); it.Next()) {
      out += r.Field_Names()[f] + ":" + it.Term() + " #" + std::to_string(it.Ordinal()) + " " +
             std::to_string(it.Info().doc_freq) + ":";
      seg::PostingsReader cursor = r.Postings(it.Info());
      while (cursor.Next()) {
        out += " " + std::to_string(cursor.Doc()) + "/" + std::to_string(cursor.Freq());
        cursor.Positions(positions);
        for (std::uint32_t p : positions) out += "," + std::to_string(p);
      }
      out += "\n";
    }
  }
  return out;
}

// The most runs any term of the segment has.
std::uint32_t most_runs(const SegReader& r) {
  std::uint32_t most = 0;
  for (std::size_t f = 0; f < r.Field_Names().size(); ++f)
    if (const seg::LexiconReader* lex = r.Lexicon(static_cast<int>(f)))
      for (auto it = lex->Begin(); it.Valid(); it.Next()) most = std::max(most, it.Info().run_count);
  return most;
}

// Per document its stored fields, its sort value and its norms: what the
// components a merge extends (stored blocks, docs.idx, sort columns, norms)
// give a reader.
std::string documents_dump(const SegReader& r) {
  std::string out = std::to_string(r.Doc_Count()) + " documents\n";
  const seg::SortColumnReader* dates = r.Sort(r.Field_Num("date"));
  const std::uint8_t* body = r.Norms(r.Field_Num("body"));
  const std::uint8_t* tags = r.Norms(r.Field_Num("tags"));
  for (std::uint32_t d = 0; d < r.Doc_Count(); ++d) {
    const Doc doc = r.Fetch_Doc(d);
    for (const auto& [name, value] : doc.Fields()) out += name + "=" + value.bytes + " ";
    const std::uint32_t ord = dates->Ord(d);
    out += "sort=" + (ord == seg::kNoOrd ? std::string("-") : std::string(dates->Value(ord)));
    out += " norms=" + std::to_string(body[d]) + "," + std::to_string(tags[d]) + "\n";
  }
  return out + (dates->Ascending() ? "ascending" : "not ascending");
}

// The same documents indexed in one batch: a segment written whole.
std::string fresh_dump(const std::vector<Doc>& docs) {
  auto folder = std::make_shared<RAMFolder>("fresh");
  add_batch(folder, docs);
  const auto seg = only_segment(folder);
  return postings_dump(*seg) + documents_dump(*seg);
}

std::string full_dump(const SegReader& r) { return postings_dump(r) + documents_dump(r); }

// Answers (total and documents) to term, prefix and phrase queries that
// reach the tags placed by tagged_batch and the body's words.
std::string answers(const FolderPtr& folder) {
  auto searcher = IndexSearcher::Open(folder, testing::test_schema());
  std::string out;
  auto run = [&](const Query& q) {
    Hits hits = searcher->Hits(q, 0, 2000, nullptr);
    out += q.To_String() + " " + std::to_string(hits.Total_Hits()) + ":";
    while (auto h = hits.Next()) out += " " + std::to_string(h->doc);
    out += "\n";
  };
  run(TermQuery("id", "517"));
  run(TermQuery("tags", "shared"));
  run(TermQuery("tags", "!b94"));
  run(TermQuery("tags", "~z59"));
  run(PrefixQuery("body", "mess"));
  run(PrefixQuery("body", "5"));
  run(PrefixQuery("id", "11"));
  run(PrefixQuery("tags", "!"));
  run(PrefixQuery("tags", "m20"));
  run(PrefixQuery("tags", "~"));
  run(PhraseQuery("tags", {"k3", "shared"}));
  run(PhraseQuery("body", {"messag", "517"}));
  return out;
}

std::string fresh_answers(const std::vector<Doc>& docs) {
  auto folder = std::make_shared<RAMFolder>("fresh");
  add_batch(folder, docs);
  return answers(folder);
}

// batch(b * 20, 20) with tags placed against the big segment's lexicon
// blocks: one before every earlier term ("!b.."), one after every earlier
// term ("~z.."), terms every batch repeats ("k<n>", "shared"), and at batch
// 20 forty new terms that all fall between the same two earlier terms.
std::vector<Doc> tagged_batch(int b) {
  std::vector<Doc> docs = batch(b * 20, 20);
  char pad[8];
  std::snprintf(pad, sizeof pad, "%02d", 99 - b);
  const std::string before = std::string("!b") + pad;
  std::snprintf(pad, sizeof pad, "%02d", b);
  const std::string after = std::string("~z") + pad;
  for (std::size_t k = 0; k < docs.size(); ++k) {
    std::string tags = before + " k" + std::to_string(b % 7) + " shared " + after;
    if (b == 20) tags += " m20_" + std::to_string(10 + k) + " m20_" + std::to_string(40 + k);
    docs[k].Store("tags", tags);
  }
  return docs;
}

TEST(SharedMergeTest, PostingsKeptAsRunsReadAsIfWrittenWhole) {
  FolderFactory disk(Medium::FS);
  auto ram = std::make_shared<RAMFolder>("index");
  std::vector<Doc> all;
  bool saw_runs = false, saw_folding = false, saw_garbage_rewrite = false;
  std::uint64_t last_garbage = 0;
  bool saw_small_block = false;
  for (int b = 0; b < 64; ++b) {
    std::vector<Doc> docs = tagged_batch(b);
    // One deletion in the first input: the merge writes everything anew.
    const std::string victim = b == 30 ? "7" : "";
    add_batch(ram, docs, victim);
    all.insert(all.end(), docs.begin(), docs.end());
    if (!victim.empty()) all.erase(all.begin() + 7);
    const auto seg = only_segment(ram);
    if (b == 30) {
      EXPECT_EQ(seg->Layout(), seg::kPlainLayout);
    }
    if (seg->Layout() >= seg::kRunsLayout) saw_runs = true;
    // Blocks the batches touched are written again in halves, the others
    // copied: inner blocks of fewer than kBlockTerms terms.
    if (seg->Layout() == seg::kBlocksLayout)
      for (std::size_t f = 0; f < seg->Field_Names().size(); ++f)
        if (const seg::LexiconReader* lex = seg->Lexicon(static_cast<int>(f)))
          for (std::uint32_t k = 0; k + 1 < lex->Blocks(); ++k)
            if (lex->Block_First_Ordinal(k + 1) - lex->Block_First_Ordinal(k) < seg::kBlockTerms) saw_small_block = true;
    EXPECT_LE(most_runs(*seg), seg::kMaxRuns);
    if (seg->Postings_Garbage() > 0) saw_folding = true;
    if (b != 30 && last_garbage > 0 && seg->Layout() == seg::kPlainLayout) saw_garbage_rewrite = true;
    last_garbage = seg->Postings_Garbage();
    EXPECT_LE(seg->Postings_Garbage(), seg->Postings_Size());
    if (b % 10 == 9 || b == 30 || b == 20 || b == 21 || b == 63) {
      ASSERT_EQ(full_dump(*seg), fresh_dump(all)) << "batch " << b;
      ASSERT_EQ(answers(ram), fresh_answers(all)) << "batch " << b;
    }
  }
  EXPECT_TRUE(saw_runs);
  EXPECT_TRUE(saw_small_block);
  EXPECT_TRUE(saw_folding);
  EXPECT_TRUE(saw_garbage_rewrite);
  const std::string want = fresh_dump(all);

  // Copied to a directory and read back from the disk, then merged there
  // (its bodies kept from the mapping) and read once more.
  FolderPtr copy = disk.Make("copy");
  {
    Indexer indexer(testing::test_schema(), copy, Indexer::kCreate);
    indexer.Add_Index(ram);
    indexer.Commit();
  }
  ProcessCaches::Get().Clear();
  auto on_disk = std::make_shared<FSFolder>(disk.Path("copy").string());
  EXPECT_EQ(full_dump(*only_segment(on_disk)), want);
  EXPECT_EQ(answers(on_disk), fresh_answers(all));
  std::vector<Doc> more = tagged_batch(70);
  add_batch(on_disk, more);
  all.insert(all.end(), more.begin(), more.end());
  ProcessCaches::Get().Clear();
  auto reopened = std::make_shared<FSFolder>(disk.Path("copy").string());
  const auto merged = only_segment(reopened);
  EXPECT_EQ(merged->Layout(), seg::kBlocksLayout);
  EXPECT_EQ(full_dump(*merged), fresh_dump(all));
  EXPECT_EQ(answers(reopened), fresh_answers(all));
}

// A component of the index's only segment, as its bytes.
std::string component_bytes(const FolderPtr& folder, const char* file) {
  const std::string name = only_segment(folder)->Name();
  return folder->Local_Find_Folder(name)->Local_Open_Pieces(file).bytes.Flatten();
}

// Norms and sort columns that merges extend: a first input without
// deletions keeps its columns (extended in place, the same memory), and the
// merged bytes equal those of the same documents written at once, whether
// the columns were extended, rewritten after a deletion, or merged value by
// value because a later date sorts first.
TEST(SharedMergeTest, ExtendedColumnsEqualAColumnWrittenWhole) {
  struct Case {
    const char* name;
    int delete_at;   // batch whose merge deletes a document of the first input (-1: none)
    int early_at;    // batch whose dates sort before every earlier one (-1: none)
  };
  for (const Case& c : {Case{"appended", -1, -1}, Case{"deletion", 4, -1}, Case{"early dates", -1, 5}}) {
    SCOPED_TRACE(c.name);
    auto ram = std::make_shared<RAMFolder>("index");
    std::vector<Doc> all;
    const std::uint8_t* last_norms = nullptr;
    const char* last_ords = nullptr;
    int shared = 0;
    for (int b = 0; b < 8; ++b) {
      std::vector<Doc> docs = batch(b * 30, 30);
      if (b == c.early_at)
        for (Doc& d : docs) d.Store("date", "0" + d.Extract("date")->bytes);
      const std::string victim = b == c.delete_at ? "3" : "";
      add_batch(ram, docs, victim);
      if (!victim.empty()) all.erase(all.begin() + 3);
      all.insert(all.end(), docs.begin(), docs.end());
      const auto seg = only_segment(ram);
      const std::uint8_t* norms = seg->Norms(seg->Field_Num("body"));
      const char* ords = seg->Sort(seg->Field_Num("date"))->Ord_Bytes().data();
      if (norms == last_norms && ords == last_ords) ++shared;
      if (b == c.delete_at) {
        EXPECT_NE(norms, last_norms);
      }
      if (b == c.early_at) {
        EXPECT_NE(ords, last_ords);
      }
      last_norms = norms;
      last_ords = ords;
      auto fresh = std::make_shared<RAMFolder>("fresh");
      add_batch(fresh, all);
      for (const char* file : {seg::kNorms, seg::kSort})
        ASSERT_EQ(component_bytes(ram, file), component_bytes(fresh, file)) << file << " after batch " << b;
    }
    // The first merge copies the fresh batch's columns into memory with
    // room; later ones extend it, except where a case rewrites.
    EXPECT_GE(shared, c.delete_at < 0 && c.early_at < 0 ? 6 : 4);
  }
}

TEST(SharedMergeTest, UnknownLayoutsAreRefused) {
  FolderFactory disk(Medium::FS);
  FolderPtr folder = disk.Make("index");
  add_batch(folder, batch(0, 20));
  const std::string name = only_segment(folder)->Name();
  const std::filesystem::path meta_path = disk.Path("index") / name / seg::kMeta;
  std::string meta;
  {
    std::ifstream in(meta_path, std::ios::binary);
    meta.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Layout 3 (counted lexicon blocks) is read by the runs test above; a
  // layout-1 lexicon marked as 3 is damage, not an unknown layout.
  for (const char* layout : {"1", "2", "4", "0"}) {
    std::string edited = meta;
    const std::size_t at = edited.find("\"format\":\t1");
    ASSERT_NE(at, std::string::npos) << meta;
    edited.replace(at, 11, std::string("\"format\":\t") + layout);
    if (std::string(layout) == "2") edited.replace(at, 11, "\"format\":\t2, \"postings_garbage\": 0, \"positions_garbage\": 0");
    std::ofstream(meta_path, std::ios::binary | std::ios::trunc) << edited;
    ProcessCaches::Get().Clear();
    FSFolder index(disk.Path("index").string());
    if (std::string(layout) == "1" || std::string(layout) == "2") {
      EXPECT_NO_THROW(SegReader::Open(index, name)) << layout;
    } else {
      try {
        SegReader::Open(index, name);
        ADD_FAILURE() << "layout " << layout << " was read";
      } catch (const CorruptionError& e) {
        EXPECT_NE(std::string(e.what()).find("unknown segment layout"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace engine
