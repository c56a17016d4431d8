// Indexes damaged and then sealed again, every checksum recomputed, as a
// writer who re-seals its footers would leave them: checksums cannot catch
// that, so every count and offset is checked against the bytes there. Each
// damage must be reported as CorruptionError by whatever reaches it
// (opening, searching under every sort, fetching, listing terms, deleting,
// merging), and at the C face as ZEL_SE_ERR_INDEX_FAILED; never read past
// its bytes (the sanitizer build would see that).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <functional>
#include <map>
#include <string>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/search/prefix_query.h"
#include "engine/search/searcher.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/checksum.h"
#include "engine/util/file_names.h"
#include "engine/util/json.h"
#include "library/message_schema.h"
#include "tests/engine/support/fixtures.h"
#include "tests/library/library_fixture.h"

namespace engine {
namespace {

using testing::FolderFactory;
using testing::Medium;

// The seven components that IndexFiles::Read always opens and unseals; the word list is read
// separately because a segment may lack it.
const char* const kComponents[] = {seg::kLexicon, seg::kPostings, seg::kPositions, seg::kNorms,
                                   seg::kSort,    seg::kDocs,     seg::kDocsIndex};

// Serialises a JSON tree without whitespace and frees cJSON's buffer. Write relies on the text
// ending in the closing brace of the object, which it strips before appending a checksum.
std::string print(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string out(text);
  cJSON_free(text);
  return out;
}

// Overwrites four bytes in place, lowest byte first, without growing the string, so `at + 4` must
// lie within `bytes`. For example, 1000 is written as e8 03 00 00, and 0xffffffff as four 0xff
// bytes.
void put_fixed32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The files of a one-segment index, open for editing: component bodies
// without their checksum footers, the metadata as JSON trees.
struct IndexFiles {
  // `segment` is the first segment named by the latest snapshot. `deletions_name` is empty when
  // that segment has no deletions, and then Write writes no deletions file.
  std::string segment, schema_name, schema_text, snapshot_name, deletions_name, deletions_body;
  // Component name mapped to its body with the checksum footer removed; Write seals and packs
  // every entry it finds here, so erasing an entry leaves that file out of the copy.
  std::map<std::string, std::string> components;
  // The segment metadata and the snapshot as editable trees; the snapshot has its "checksum" key
  // removed so that Write can append a fresh one.
  JsonPtr segmeta, snapshot;
  // Optional hook applied to the packed file's cfmeta.json after Write_Packed has produced it,
  // because that file is not held among the components.
  std::function<void(cJSON*)> edit_cfmeta;

  // Reads only the first segment, so the fixtures must leave one. Both optionals are dereferenced
  // unchecked, so the folder must hold a committed index.
  static IndexFiles Read(Folder& index) {
    IndexFiles f;
    const std::uint64_t gen = *Snapshot::Latest_Generation(index);
    f.snapshot_name = file_names::snapshot(gen);
    const Snapshot snap = *Snapshot::Read_Latest(index);
    f.segment = snap.segments.at(0).name;
    f.schema_name = snap.schema_file;
    f.schema_text = std::string(index.Open_In(f.schema_name).data);
    for (const char* c : kComponents)
      f.components[c] = std::string(unseal(index.Open_In(f.segment + "/" + c).data, c));
    // Optional: segments written before word lists have none.
    if (index.Exists(f.segment + "/" + seg::kWords))
      f.components[seg::kWords] = std::string(unseal(index.Open_In(f.segment + "/" + seg::kWords).data, seg::kWords));
    // The segment metadata is read as plain text and is not unsealed.
    const std::string meta(index.Open_In(f.segment + "/" + seg::kMeta).data);
    f.segmeta.reset(cJSON_Parse(meta.c_str()));
    const std::string snapshot_text(index.Open_In(f.snapshot_name).data);
    f.snapshot.reset(cJSON_Parse(snapshot_text.c_str()));
    cJSON_DeleteItemFromObjectCaseSensitive(f.snapshot.get(), "checksum");
    f.deletions_name = snap.segments[0].deletions;
    // Deletions exist only once a delete has been committed. For the other tests this name stays
    // empty and the body is never read.
    if (!f.deletions_name.empty())
      f.deletions_body = std::string(unseal(index.Open_In(f.deletions_name).data, f.deletions_name));
    return f;
  }

  // The [offset, length] of a field's part (key "lexicon", "norms", "sort").
  std::pair<std::size_t, std::size_t> Span(const std::string& field, const char* key) const {
    // Walks the segment metadata's field list and returns the first field whose name matches; JSON
    // numbers arrive as doubles and are cast back to sizes.
    for (const cJSON* f = cJSON_GetObjectItem(segmeta.get(), "fields")->child; f; f = f->next) {
      if (field != cJSON_GetObjectItem(f, "name")->valuestring) continue;
      const cJSON* span = cJSON_GetObjectItem(f, key);
      return {static_cast<std::size_t>(cJSON_GetArrayItem(span, 0)->valuedouble),
              static_cast<std::size_t>(cJSON_GetArrayItem(span, 1)->valuedouble)};
    }
    // Records a non-fatal failure and returns an empty span, so the test goes on and reports the
    // missing field instead of crashing.
    ADD_FAILURE() << "no " << key << " for " << field;
    return {0, 0};
  }

  // Replaces a field's part with `bytes`, moving the parts after it.
  void Replace(const std::string& field, const char* key, const char* component, const std::string& bytes) {
    // Example: a part at offset 100 of length 20 replaced by 25 bytes gives delta +5. The field's
    // own length becomes 25, and every other field whose part of this kind starts after 100 moves
    // 5 bytes on.
    const auto [off, len] = Span(field, key);
    components[component].replace(off, len, bytes);
    // Computed in doubles because a shorter replacement makes delta negative and the offsets are
    // JSON numbers.
    const double delta = static_cast<double>(bytes.size()) - static_cast<double>(len);
    for (cJSON* f = cJSON_GetObjectItem(segmeta.get(), "fields")->child; f; f = f->next) {
      cJSON* span = cJSON_GetObjectItem(f, key);
      // Fields with no part of this kind (for instance, no sort column) have nothing to move.
      if (!span) continue;
      cJSON* o = cJSON_GetArrayItem(span, 0);
      if (field == cJSON_GetObjectItem(f, "name")->valuestring) cJSON_SetNumberValue(cJSON_GetArrayItem(span, 1), bytes.size());
      else if (o->valuedouble > static_cast<double>(off)) cJSON_SetNumberValue(o, o->valuedouble + delta);
    }
  }

  // One term's lexicon entry and postings bytes.
  seg::TermInfo Term(const std::string& field, const std::string& term) const {
    const auto [off, len] = Span(field, "lexicon");
    // Static, so the address handed to the reader stays valid for as long as the reader might keep
    // it.
    static const std::string what = "test";
    seg::LexiconReader lex(std::string_view(components.at(seg::kLexicon)).substr(off, len), &what);
    seg::TermInfo info;
    // A missing term is a non-fatal failure and returns a default TermInfo, whose offsets the
    // damage cases would then edit.
    EXPECT_TRUE(lex.Find(term, &info)) << term;
    return info;
  }

  // Rebuilds a field's lexicon with `change` applied to every entry.
  void Rewrite_Lexicon(const std::string& field,
                       const std::function<void(const std::string&, seg::TermInfo&)>& change) {
    const auto [off, len] = Span(field, "lexicon");
    static const std::string what = "test";
    // A copy rather than a view, so the bytes the reader walks are not the ones Replace rewrites
    // afterwards.
    const std::string old = components[seg::kLexicon].substr(off, len);
    seg::LexiconReader lex(old, &what);
    seg::LexiconWriter builder;
    // Terms come out in the lexicon's own order and are added in that order, so the rebuilt
    // lexicon keeps the sort the reader expects.
    for (auto it = lex.Begin(); it.Valid(); it.Next()) {
      seg::TermInfo info = it.Info();
      change(it.Term(), info);
      builder.Add(it.Term(), info);
    }
    Replace(field, "lexicon", seg::kLexicon, builder.Finish());
  }

  // The field's last term: its postings end the field's, so it can be moved
  // out of the field's first runs without moving any other term's.
  std::string Last_Term(const std::string& field) const {
    const auto [off, len] = Span(field, "lexicon");
    static const std::string what = "test";
    seg::LexiconReader lex(std::string_view(components.at(seg::kLexicon)).substr(off, len), &what);
    std::string last;
    // Walks the whole lexicon; the last term seen is the greatest.
    for (auto it = lex.Begin(); it.Valid(); it.Next()) last = it.Term();
    return last;
  }

  // Rebuilds a field's lexicon with `change` applied to every term's runs,
  // and marks the segment as one that may hold runs.
  void Rewrite_Runs(const std::string& field,
                    const std::function<void(const std::string&, std::vector<seg::Run>&)>& change) {
    const auto [off, len] = Span(field, "lexicon");
    static const std::string what = "test";
    const std::string old = components[seg::kLexicon].substr(off, len);
    seg::LexiconReader lex(old, &what);
    seg::LexiconWriter builder;
    std::vector<seg::Run> runs;
    for (auto it = lex.Begin(); it.Valid(); it.Next()) {
      // Each term's info is split into runs. After `change`, the document frequency handed to the
      // builder is recomputed as the runs' sum, so only the runs themselves carry the damage.
      seg::runs_of(it.Info(), &runs, &what);
      change(it.Term(), runs);
      std::uint32_t total = 0;
      for (const seg::Run& r : runs) total += r.doc_freq;
      builder.Add_Runs(it.Term(), total, runs);
    }
    Replace(field, "lexicon", seg::kLexicon, builder.Finish());
    // Switches the segment to the runs layout and adds zero garbage counts, so a reader treats the
    // lexicon as possibly holding runs.
    cJSON_SetNumberValue(cJSON_GetObjectItem(segmeta.get(), "format"), seg::kRunsLayout);
    cJSON_AddNumberToObject(segmeta.get(), "postings_garbage", 0);
    cJSON_AddNumberToObject(segmeta.get(), "positions_garbage", 0);
  }

  // Rebuilds every field's lexicon as counted blocks (segment layout 3) of
  // `per_block` terms, the body's first blocks in the order `order` gives
  // them (the rest in place); then `edit` changes the body field's bytes, which end with the
  // block offsets, the blocks' first ordinals, the block count and the term
  // count.
  void Rewrite_Counted(std::size_t per_block, const std::vector<std::uint32_t>& order,
                       const std::function<void(std::string&, std::uint32_t blocks)>& edit) {
    static const std::string what = "test";
    // The fields of the test schema; any field without a lexicon part is skipped.
    for (const char* field : {"id", "date", "body", "tags"}) {
      bool present = false;
      for (const cJSON* f = cJSON_GetObjectItem(segmeta.get(), "fields")->child; f; f = f->next)
        if (std::string(field) == cJSON_GetObjectItem(f, "name")->valuestring && cJSON_GetObjectItem(f, "lexicon"))
          present = true;
      if (!present) continue;
      const auto [off, len] = Span(field, "lexicon");
      const std::string old = components[seg::kLexicon].substr(off, len);
      seg::LexiconReader lex(old, &what);
      std::vector<std::vector<std::pair<std::string, seg::TermInfo>>> blocks;
      for (auto it = lex.Begin(); it.Valid(); it.Next()) {
        // Groups terms in lexicon order into blocks of `per_block`. For example, 12 terms with
        // per_block 5 give blocks of 5, 5 and 2 terms.
        if (blocks.empty() || blocks.back().size() == per_block) blocks.emplace_back();
        blocks.back().emplace_back(it.Term(), it.Info());
      }
      // Only the body field takes `order`. The blocks it leaves out follow in place: order {1, 0}
      // with three blocks lays them out as 1, 0, 2, and every other field is laid out 0, 1, 2.
      std::vector<std::uint32_t> laid = std::string(field) == "body" ? order : std::vector<std::uint32_t>{};
      for (auto b = static_cast<std::uint32_t>(laid.size()); b < blocks.size(); ++b) laid.push_back(b);
      // A writer in counted mode; each Begin_Group/End_Group pair becomes one block.
      seg::LexiconWriter builder(true);
      for (std::uint32_t b : laid) {
        builder.Begin_Group();
        for (const auto& [term, info] : blocks[b]) builder.Add(term, info);
        builder.End_Group();
      }
      std::string bytes = builder.Finish();
      // `edit` gets the block count so that it can find the trailer of offsets, first ordinals and
      // counts.
      if (std::string(field) == "body") edit(bytes, static_cast<std::uint32_t>(blocks.size()));
      Replace(field, "lexicon", seg::kLexicon, bytes);
    }
    // Marks the segment as using the counted-blocks layout, with the same zero garbage counts as
    // the runs rewrite.
    cJSON_SetNumberValue(cJSON_GetObjectItem(segmeta.get(), "format"), seg::kBlocksLayout);
    cJSON_AddNumberToObject(segmeta.get(), "postings_garbage", 0);
    cJSON_AddNumberToObject(segmeta.get(), "positions_garbage", 0);
  }

  // Writes the index into `target`, everything sealed and checksummed anew.
  void Write(Folder& target) const {
    target.Write(schema_name, schema_text, false);
    target.MkDirs(segment);
    FolderPtr sub = target.Local_Find_Folder(segment);
    std::map<std::string, std::string> sealed;
    for (const auto& [name, body] : components) {
      std::string bytes = body;
      // Each body gets a freshly computed footer, so every damage passes checksum checks and must
      // be caught by the reader's own bounds and count checks.
      seal(bytes);
      sealed[name] = std::move(bytes);
    }
    CompoundFileWriter::Write_Packed(*sub, sealed);
    // Applied after packing, because cfmeta.json only exists once Write_Packed has run.
    if (edit_cfmeta) {
      JsonPtr cfmeta(cJSON_Parse(std::string(sub->Local_Open_In("cfmeta.json").data).c_str()));
      edit_cfmeta(cfmeta.get());
      sub->Local_Write("cfmeta.json", print(cfmeta.get()), false);
    }
    sub->Local_Write(seg::kMeta, print(segmeta.get()), false);
    if (!deletions_name.empty()) {
      std::string bytes = deletions_body;
      seal(bytes);
      target.Write(deletions_name, std::move(bytes), false);
    }
    JsonPtr snap(cJSON_Duplicate(snapshot.get(), true));
    cJSON* sums = cJSON_GetObjectItem(snap.get(), "checksums");
    // Recomputes the checksum of every listed file that is an index path and exists in the copy.
    // Other entries, such as a path leading outside, keep whatever value the damage gave them.
    for (cJSON* e = sums->child; e; e = e->next)
      if (file_names::is_index_path(e->string) && target.Exists(e->string)) cJSON_SetValuestring(e, checksum_hex(target.Open_In(e->string).data).c_str());
    std::string text = print(snap.get());
    // Drops the closing brace. For example, {"a":1} becomes {"a":1, its checksum is computed over
    // that text, and the result is {"a":1,"checksum":"…"}.
    text.pop_back();
    text += ",\"checksum\":\"" + checksum_hex(text) + "\"}";
    target.Write(snapshot_name, std::move(text), false);
    target.Generate_Virtual_Files(segment);
  }
};

// Reads every part of the index as searching, listing, deleting and merging do.
void use_everything(const FolderPtr& folder) {
  // Any step below may throw; the damage cases expect CorruptionError from whichever step first
  // reaches the damaged bytes.
  auto reader = IndexReader::Open(folder);
  auto searcher = IndexSearcher::Open(folder, testing::test_schema());
  const SortSpec newest{{SortRule{SortRule::FIELD, "date", true}}};
  const SortSpec oldest{{SortRule{SortRule::FIELD, "date", false}}};
  // Each query is run unsorted and sorted on "date" both ways, so the sort column is read by every
  // query.
  const SortSpec* sorts[] = {nullptr, &newest, &oldest};
  // Takes up to 3 hits from the start and drains them.
  auto run = [&](const Query& q) {
    for (const SortSpec* sort : sorts) {
      Hits hits = searcher->Hits(q, 0, 3, sort);
      while (hits.Next()) {
      }
    }
  };
  std::vector<std::uint32_t> positions;
  for (const SegmentView& seg : reader->Segments()) {
    for (const std::string& field : seg.reader->Field_Names()) {
      // A field may have no lexicon; a default iterator is not valid, so the loop then does
      // nothing.
      const seg::LexiconReader* lex = seg.reader->Lexicon(seg.reader->Field_Num(field));
      for (auto it = lex ? lex->Begin() : seg::LexiconReader::Iterator(); it.Valid(); it.Next()) {
        run(TermQuery(field, it.Term()));
        // Reads each term's postings and positions directly, besides through a query, so damage
        // the searcher skips is still reached.
        seg::PostingsReader cursor = seg.reader->Postings(it.Info());
        while (cursor.Next()) cursor.Positions(positions);
      }
      // Lists the field's terms through the reader-level lexicon from the empty prefix.
      auto terms = reader->Lexicon(field, "");
      for (bool ok = terms->Valid(); ok; ok = terms->Next()) {
      }
    }
  }
  run(MatchAllQuery());
  run(RangeQuery("date", "105", "120", true, false));
  run(PhraseQuery("body", {"text", "number"}));
  // Fetches every document number below Doc_Max, so each stored block is decoded.
  for (std::uint32_t d = 0; d < reader->Doc_Max(); ++d) reader->Fetch_Doc(d);
  // Opens the existing index without a schema, then deletes, merges and commits, so the write
  // paths read the damaged segment too.
  Indexer indexer(nullptr, folder, 0);
  indexer.Delete_By_Term("id", "3");
  indexer.Optimize();
  indexer.Commit();
}

class DamageTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    // Thirty documents. Body "text number i" puts "text" and "number" in 29 of them, and document
    // 5 holds "echo" twice, which the frequency case relies on.
    std::vector<Doc> docs;
    for (int i = 0; i < 30; ++i) {
      Doc d;
      d.Store("id", std::to_string(i));
      d.Store("date", std::to_string(100 + i));
      d.Store("body", i == 5 ? "echo echo" : "text number " + std::to_string(i));
      docs.push_back(std::move(d));
    }
    {
      Indexer indexer(testing::test_schema(), source_, Indexer::kCreate);
      for (const Doc& d : docs) indexer.Add_Doc(d);
      indexer.Commit();
    }
    // A second commit deletes id 7, so the segment has a deletions file for the deletions case.
    Indexer deleter(nullptr, source_, 0);
    deleter.Delete_By_Term("id", "7");
    deleter.Commit();
  }

  FolderPtr damaged(const std::function<void(IndexFiles&)>& damage) {
    // Reads the undamaged source each time, so damages never pile up, and writes to a new folder
    // named copy0, copy1 and so on.
    IndexFiles files = IndexFiles::Read(*source_);
    damage(files);
    FolderPtr copy = factory_.Make("copy" + std::to_string(copies_++));
    files.Write(*copy);
    return copy;
  }

  // Declared before source_, so it is constructed first: source_ is made by it.
  FolderFactory factory_{GetParam()};
  FolderPtr source_ = factory_.Make("source");
  int copies_ = 0;
};

TEST_P(DamageTest, ResealedDamageIsCorruption) {
  // The copying itself changes nothing.
  ASSERT_NO_THROW(use_everything(damaged([](IndexFiles&) {})));
  // Nor does marking the segment as one with runs, or giving a term an
  // empty first run and its postings as a second one.
  ASSERT_NO_THROW(use_everything(damaged([](IndexFiles& f) {
    // The last term's postings close the field's, so an extra run placed before its first run
    // moves no other term's bytes.
    const std::string last = f.Last_Term("body");
    f.Rewrite_Runs("body", [&](const std::string& term, std::vector<seg::Run>& runs) {
      // Prepends a run at the first run's offsets with its other fields zero, a run of no
      // documents, which must still read cleanly.
      if (term == last) runs.insert(runs.begin(), seg::Run{runs[0].post_off, 0, runs[0].pos_off, 0, 0});
    });
  })));

  // Nor does laying the lexicons out in counted blocks of 5 terms.
  ASSERT_NO_THROW(use_everything(damaged([](IndexFiles& f) { f.Rewrite_Counted(5, {}, [](std::string&, std::uint32_t) {}); })));
  // Where block b's first ordinal and the counts lie in a counted lexicon.
  const auto ord_at = [](const std::string& bytes, std::uint32_t blocks, std::uint32_t b) {
    // The trailer ends with one 4-byte first ordinal per block, then the block count and the term
    // count. With 3 blocks in 200 bytes, block 0's ordinal is at 180, block 2's at 188, the block
    // count at 192 and the term count at 196.
    return bytes.size() - 8 - 4 * std::size_t{blocks} + 4 * std::size_t{b};
  };
  // Reads four bytes lowest first, the inverse of put_fixed32.
  const auto get32 = [](const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };

  // 2^64 − 4: added to any offset of 4 or more, the sum wraps past zero.
  const std::uint64_t huge = ~std::uint64_t{0} - 3;
  const struct {
    const char* name;
    std::function<void(IndexFiles&)> damage;
  } cases[] = {
      {"sort column count 0xFFFFFFFF",
       [](IndexFiles& f) { put_fixed32(f.components[seg::kSort], f.Span("date", "sort").first, 0xffffffffu); }},
      {"sort values end past the column",
       [](IndexFiles& f) {
         const std::size_t at = f.Span("date", "sort").first;
         std::string& sort = f.components[seg::kSort];
         // The count's low byte is the whole count because it is under 256; the word written lies
         // 4 + 4·count bytes into the column.
         const std::uint32_t count = static_cast<unsigned char>(sort[at]);  // < 256 here
         put_fixed32(sort, at + 4 + 4 * count, 0xfffffff0u);
       }},
      {"sort ordinal past the values",
       [](IndexFiles& f) {
         const auto [at, len] = f.Span("date", "sort");
         // The column's last four bytes, set to 1000.
         put_fixed32(f.components[seg::kSort], at + len - 4, 1000);
       }},
      {"postings document past the count",
       [](IndexFiles& f) {
         std::string& p = f.components[seg::kPostings];
         const std::size_t at = f.Term("body", "number").post_off;
         // The first byte of the postings keeps its low bit and takes 63 shifted by one. That
         // gives 126, still a one-byte value, and names document 63 where only 30 exist.
         p[at] = static_cast<char>((63 << 1) | (p[at] & 1));
       }},
      {"postings document repeated",
       [](IndexFiles& f) {
         std::string& p = f.components[seg::kPostings];
         // The byte 1 is a zero delta with the low bit set, so the second entry names the first
         // document again.
         const std::size_t at = f.Term("body", "text").post_off + 1;  // the second entry (freq 1 each)
         p[at] = static_cast<char>(1);
       }},
      {"postings frequency past the positions",
       [](IndexFiles& f) {
         std::string& p = f.components[seg::kPostings];
         const std::size_t at = f.Term("body", "echo").post_off + 1;  // "echo" twice in one document
         // The byte after echo's document is its frequency, 2 in document 5. 127 is the largest
         // one-byte value, claiming far more positions than exist.
         p[at] = static_cast<char>(127);
       }},
      {"document frequency above the document count",
       [](IndexFiles& f) {
         f.Rewrite_Lexicon("body", [](const std::string& term, seg::TermInfo& info) {
           // 100000 documents claimed where the segment holds 30.
           if (term == "echo") info.doc_freq = 100000;
         });
       }},
      {"postings span wrapping around",
       [&](IndexFiles& f) {
         f.Rewrite_Lexicon("body", [&](const std::string& term, seg::TermInfo& info) {
           if (term == "echo") info.post_len = huge;
         });
       }},
      {"positions span wrapping around",
       [&](IndexFiles& f) {
         f.Rewrite_Lexicon("body", [&](const std::string& term, seg::TermInfo& info) {
           if (term == "echo") info.pos_len = huge;
         });
       }},
      {"postings runs repeating documents",
       [](IndexFiles& f) {
         f.Rewrite_Runs("body", [](const std::string& term, std::vector<seg::Run>& runs) {
           // Appends a copy of the first run, so the same documents are listed twice.
           if (term == "text") runs.push_back(runs[0]);
         });
       }},
      {"postings run outside the component",
       [&](IndexFiles& f) {
         f.Rewrite_Runs("body", [&](const std::string& term, std::vector<seg::Run>& runs) {
           // A run whose postings offset is `huge`, far past the component's end.
           if (term == "number") runs.push_back(seg::Run{huge, 2, 0, 1, 1});
         });
       }},
      {"postings runs in a segment without the runs layout",
       [](IndexFiles& f) {
         const std::string last = f.Last_Term("body");
         f.Rewrite_Runs("body", [&](const std::string& term, std::vector<seg::Run>& runs) {
           if (term == last) runs.insert(runs.begin(), seg::Run{runs[0].post_off, 0, runs[0].pos_off, 0, 0});
         });
         // Rewrite_Runs sets the runs layout; setting the plain layout afterwards leaves runs in a
         // segment that claims not to have them.
         cJSON_SetNumberValue(cJSON_GetObjectItem(f.segmeta.get(), "format"), seg::kPlainLayout);
       }},
      {"counted lexicon block of no terms",
       [&](IndexFiles& f) {
         f.Rewrite_Counted(5, {}, [&](std::string& bytes, std::uint32_t blocks) {
           // Blocks of 5 start at ordinals 0, 5, 10 and so on. Setting block 1's first ordinal to
           // 0 makes block 0 hold no terms.
           put_fixed32(bytes, ord_at(bytes, blocks, 1), 0);
         });
       }},
      {"counted lexicon block of more than 32 terms",
       [&](IndexFiles& f) {
         f.Rewrite_Counted(5, {}, [&](std::string& bytes, std::uint32_t blocks) {
           // The term count becomes the last block's first ordinal plus 33, so the last block
           // claims 33 terms.
           put_fixed32(bytes, bytes.size() - 4, get32(bytes, ord_at(bytes, blocks, blocks - 1)) + 33);
         });
       }},
      {"counted lexicon ordinal table not matching its blocks",
       [&](IndexFiles& f) {
         f.Rewrite_Counted(5, {}, [&](std::string& bytes, std::uint32_t blocks) {
           // Block 0 holds 5 terms, so a block 1 that starts at ordinal 6 does not match it.
           put_fixed32(bytes, ord_at(bytes, blocks, 1), 6);
         });
       }},
      {"counted lexicon term count not the blocks' sum",
       [&](IndexFiles& f) {
         f.Rewrite_Counted(5, {}, [&](std::string& bytes, std::uint32_t) {
           // One more term than the blocks hold.
           put_fixed32(bytes, bytes.size() - 4, get32(bytes, bytes.size() - 4) + 1);
         });
       }},
      {"counted lexicon blocks out of order",
       [](IndexFiles& f) { f.Rewrite_Counted(5, {1, 0}, [](std::string&, std::uint32_t) {}); }},
      {"segment layout unknown",
       [](IndexFiles& f) { cJSON_SetNumberValue(cJSON_GetObjectItem(f.segmeta.get(), "format"), 4); }},
      {"stored-document index with more blocks than bytes",
       [](IndexFiles& f) { put_fixed32(f.components[seg::kDocsIndex], 0, 0xffffffffu); }},
      {"stored block claiming 60 MiB",
       [](IndexFiles& f) {
         // One block here: its header can change length.
         std::string& docs = f.components[seg::kDocs];
         // Four bytes of count and one 12-byte entry make one block. With a single block, a header
         // that changes length shifts no other block's offset.
         ASSERT_EQ(f.components[seg::kDocsIndex].size(), 4u + 12u);
         ByteReader in(docs);
         // The header is a codec byte and two varints. The first varint becomes 60 MiB
         // (62,914,560); the codec, the second varint and the bytes after the header are kept.
         const std::uint8_t codec = in.u8();
         in.varint();
         const std::uint64_t stored = in.varint();
         ByteWriter out;
         out.put_u8(codec);
         out.put_varint(60u << 20);
         out.put_varint(stored);
         docs = out.take() + docs.substr(in.position());
       }},
      {"deletions counting more documents than their bytes",
       [](IndexFiles& f) { put_fixed32(f.deletions_body, 0, 0x7fffffffu); }},
      {"segment document count not a whole number",
       [](IndexFiles& f) { cJSON_SetNumberValue(cJSON_GetObjectItem(f.segmeta.get(), "doc_count"), 29.5); }},
      {"lexicon span far outside",
       [](IndexFiles& f) {
         for (cJSON* field = cJSON_GetObjectItem(f.segmeta.get(), "fields")->child; field; field = field->next)
           if (cJSON* span = cJSON_GetObjectItem(field, "lexicon")) cJSON_SetNumberValue(cJSON_GetArrayItem(span, 0), 1e300);
       }},
      {"packed file span far outside",
       [](IndexFiles& f) {
         f.edit_cfmeta = [](cJSON* meta) {
           cJSON* files = cJSON_GetObjectItem(meta, "files");
           // The first packed file's length becomes -1.
           cJSON_SetNumberValue(cJSON_GetObjectItem(files->child, "length"), -1);
         };
       }},
      {"snapshot document count out of range",
       [](IndexFiles& f) {
         cJSON* seg = cJSON_GetObjectItem(f.snapshot.get(), "segments")->child;
         // 1e30 documents, beyond any 32-bit count.
         cJSON_SetNumberValue(cJSON_GetObjectItem(seg, "doc_count"), 1e30);
       }},
      {"snapshot generation negative",
       [](IndexFiles& f) { cJSON_SetNumberValue(cJSON_GetObjectItem(f.snapshot.get(), "generation"), -5); }},
      {"snapshot naming a segment outside the index",
       [](IndexFiles& f) {
         cJSON* seg = cJSON_GetObjectItem(f.snapshot.get(), "segments")->child;
         // A "../" prefix makes the segment name lead out of the index folder.
         cJSON_SetValuestring(cJSON_GetObjectItem(seg, "name"), ("../" + f.segment).c_str());
       }},
      {"snapshot naming deletions outside the index",
       [](IndexFiles& f) {
         cJSON* seg = cJSON_GetObjectItem(f.snapshot.get(), "segments")->child;
         cJSON_SetValuestring(cJSON_GetObjectItem(seg, "deletions"), (f.segment + "/../../elsewhere.bin").c_str());
       }},
      {"snapshot checking a file outside the index",
       [](IndexFiles& f) {
         // Write leaves this entry's value alone because it is not an index path; the reader must
         // refuse it as a path, not as a checksum mismatch.
         cJSON_AddStringToObject(cJSON_GetObjectItem(f.snapshot.get(), "checksums"), "../outside.json", "0");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is made inside the expectation, so a CorruptionError thrown while writing or
    // mounting the copy also counts.
    EXPECT_THROW(use_everything(damaged(c.damage)), CorruptionError);  // mounting may already see it
  }
}

// Each test runs once in RAM and once on the file system.
INSTANTIATE_TEST_SUITE_P(Media, DamageTest, ::testing::Values(Medium::RAM, Medium::FS), testing::medium_name);

// Word lists: a damaged one is corruption wherever it is read (opening,
// prefix queries, merging); a segment without one still answers prefixes
// from its lexicon, alone and merged with segments that have one.
class WordListDamageTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    Indexer indexer(testing::test_schema(), source_, Indexer::kCreate);
    for (int i = 0; i < 40; ++i) {
      Doc d;
      d.Store("id", std::to_string(i));
      d.Store("date", std::to_string(100 + i));
      // Words run straight into the number ("number0"), and every third document, starting with 0,
      // has "city" instead of "cities": 14 of the 40.
      d.Store("body", "meetings happy number" + std::to_string(i) + (i % 3 ? " cities" : " city"));
      indexer.Add_Doc(d);
    }
    indexer.Commit();
  }
  FolderPtr copy(const std::function<void(IndexFiles&)>& change) {
    IndexFiles files = IndexFiles::Read(*source_);
    change(files);
    FolderPtr target = factory_.Make("copy" + std::to_string(copies_++));
    files.Write(*target);
    return target;
  }
  // The body field's section of words.dat, changed by `change` and put back.
  static void Edit_Body_Words(IndexFiles& f, const std::function<void(std::string&)>& change) {
    static const std::string what = "test";
    const int body = testing::test_schema()->Field_Num("body");
    std::vector<std::pair<std::uint32_t, std::string>> sections;
    for (const auto& [field, bytes] : seg::decode_words_component(f.components.at(seg::kWords), 100, &what)) {
      sections.emplace_back(field, std::string(bytes));
      if (field == static_cast<std::uint32_t>(body)) change(sections.back().second);
    }
    f.components[seg::kWords] = seg::encode_words_component(sections);
  }
  static std::size_t Count(const FolderPtr& folder, const char* prefix) {
    // Asks for no hits at all; only the total is wanted.
    return IndexSearcher::Open(folder)->Hits(PrefixQuery("body", prefix), 0, 0).Total_Hits();
  }
  static void Use(const FolderPtr& folder) {
    // "zz" matches nothing, so a lookup that finds no words is exercised too.
    for (const char* prefix : {"meet", "happ", "citi", "n", "zz"}) Count(folder, prefix);
    use_everything(folder);
  }

  FolderFactory factory_{GetParam()};
  FolderPtr source_ = factory_.Make("source");
  int copies_ = 0;
};

TEST_P(WordListDamageTest, ResealedDamageIsCorruption) {
  // Confirms the source segment has a word list, so the damages below change something that is
  // present.
  ASSERT_NO_THROW(Use(copy([](IndexFiles& f) { ASSERT_TRUE(f.components.count(seg::kWords)); })));
  // The body section rebuilt from other entries, for as many terms.
  auto rebuilt = [](std::vector<std::pair<std::string, std::uint32_t>> entries) {
    // Rebuilds the section from `entries` but keeps its original term count: the stem-only bitset
    // is sized from the section's last four bytes, so only the entries are wrong.
    return [=](IndexFiles& f) {
      Edit_Body_Words(f, [&](std::string& section) {
        ByteReader tail(section);
        tail.seek(section.size() - 4);
        const std::vector<bool> stem_only(tail.fixed32(), false);
        seg::WordListWriter b;
        for (const auto& [word, ord] : entries) b.Add(word, ord);
        section = b.Finish(stem_only);
      });
    };
  };
  const struct {
    const char* name;
    std::function<void(IndexFiles&)> damage;
  } cases[] = {
      {"directory counting more fields than its bytes",
       [](IndexFiles& f) { put_fixed32(f.components[seg::kWords], f.components[seg::kWords].size() - 4, 0x7fffffffu); }},
      {"directory naming a field past the segment's",
       [](IndexFiles& f) {
         std::string& w = f.components[seg::kWords];
         // The 20 bytes before that count are taken as one directory entry; its first word, the
         // field number, becomes 9999.
         put_fixed32(w, w.size() - 4 - 20, 9999);
       }},
      {"section span outside the component",
       [](IndexFiles& f) {
         std::string& w = f.components[seg::kWords];
         // Bytes 4 to 11 of that entry are set to 0x7f each, giving an enormous section span.
         for (int i = 0; i < 8; ++i) w[w.size() - 4 - 20 + 4 + i] = static_cast<char>(0x7f);
       }},
      {"section for another term count",
       [](IndexFiles& f) {
         // The section's last four bytes hold the term count that `rebuilt` reads; 3 no longer
         // matches the lexicon.
         Edit_Body_Words(f, [](std::string& s) { put_fixed32(s, s.size() - 4, 3); });
       }},
      {"more blocks than entries",
       [](IndexFiles& f) {
         // The word 12 bytes from the end holds the block count, per the case name.
         Edit_Body_Words(f, [](std::string& s) { put_fixed32(s, s.size() - 12, 0xffffu); });
       }},
      {"stem-only bitset of the wrong length",
       [](IndexFiles& f) {
         // The word 16 bytes from the end holds the bitset length, per the case name.
         Edit_Body_Words(f, [](std::string& s) { put_fixed32(s, s.size() - 16, 1); });
       }},
      {"ordinal past the lexicon", rebuilt({{"meetings", 1000}})},
      {"words out of order", rebuilt({{"meetings", 1}, {"cities", 0}})},
      {"same word and ordinal twice", rebuilt({{"cities", 0}, {"cities", 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Use(copy(c.damage)), CorruptionError);
  }
}

TEST_P(WordListDamageTest, SegmentsWithoutWordListsStillAnswer) {
  // As written before word lists existed: the lexicon alone.
  FolderPtr old = copy([](IndexFiles& f) { f.components.erase(seg::kWords); });
  // Write leaves out components missing from the map, so the copy has no word list at all.
  ASSERT_FALSE(IndexReader::Open(old)->Segments()[0].reader->Has_Words());
  // Without a word list only stems are matched: "meet" and "happi" are stems that occur, while
  // "meeti" begins no stem.
  EXPECT_EQ(Count(old, "meet"), 40u);   // the stem meet begins so
  EXPECT_EQ(Count(old, "numb"), 40u);
  EXPECT_EQ(Count(old, "meeti"), 0u);   // missed: no word list
  EXPECT_EQ(Count(old, "happi"), 40u);  // the stem of happy counts
  // Merged with a segment that has a word list: the merged field has none,
  // and answers as the lexicon does.
  {
    Indexer indexer(testing::test_schema(), old, 0);
    Doc d;
    d.Store("id", "new");
    d.Store("body", "meetings");
    indexer.Add_Doc(d);
    indexer.Optimize();
    indexer.Commit();
  }
  auto reader = IndexReader::Open(old);
  ASSERT_EQ(reader->Segments().size(), 1u);
  // The merge produced one segment, and its body field has no word list: Words returns null.
  EXPECT_EQ(reader->Segments()[0].reader->Words(reader->Segments()[0].reader->Field_Num("body")), nullptr);
  // 41: the new document's "meetings" also stems to "meet".
  EXPECT_EQ(Count(old, "meet"), 41u);
  EXPECT_EQ(Count(old, "numb"), 40u);
  // The same index with its word list finds the words themselves.
  EXPECT_EQ(Count(source_, "meeti"), 40u);
  EXPECT_EQ(Count(source_, "happi"), 0u);
  // All 40: the 26 with "cities" match directly, and the 14 with "city" are reached through the
  // stem they share.
  EXPECT_EQ(Count(source_, "citie"), 40u);  // cities, and city sharing its stem
}

INSTANTIATE_TEST_SUITE_P(Media, WordListDamageTest, ::testing::Values(Medium::RAM, Medium::FS),
                         testing::medium_name);

// Through the C face: the on-disk index of the issue (a sort column counting
// 0xFFFFFFFF values) answers every entry point with its failure value.
TEST(DamageCFaceTest, DamagedIndexAnswersWithFailureCodes) {
  zelse::testing::ScopedTempDir dir;
  zelse::testing::write_dictionary("dict.bin");
  // Paths below are relative, so they resolve inside the temporary directory set up above.
  ASSERT_EQ(zelSE_init("dict.bin"), 0);
  auto schema = zelse::make_message_schema();
  std::filesystem::create_directory("good");
  auto good = std::make_shared<FSFolder>("good");
  {
    Indexer indexer(schema, good, Indexer::kCreate);
    for (int i = 0; i < 5; ++i) {
      Doc d;
      d.Store(zelse::field::kMessageId, "m" + std::to_string(i));
      d.Store(zelse::field::kIngestionDate, std::to_string(1700000000000LL + i));
      d.Store(zelse::field::kText, "hello");
      indexer.Add_Doc(d);
    }
    indexer.Commit();
  }
  IndexFiles files = IndexFiles::Read(*good);
  // The same damage as the first DamageTest case, on the message schema's ingestion date column.
  put_fixed32(files.components[seg::kSort], files.Span(zelse::field::kIngestionDate, "sort").first, 0xffffffffu);
  std::filesystem::create_directory("bad");
  files.Write(*std::make_shared<FSFolder>("bad"));

  // The empty result that search returns when it fails.
  const std::string fallback = "{\"more\":0, \"total\":0, \"returned\":0, \"messages\":[]}";
  EXPECT_EQ(zelse::testing::CText(zelSE_search("bad", "good", "hello", "", "", 0, 10, 0)).str(), fallback);
  EXPECT_EQ(zelSE_get_last_message_timestamp("bad"), nullptr);
  EXPECT_EQ(zelSE_delete_messages("bad", "hello", "", ""), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_merge_temp_index("good", "bad"), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_main_FS_index_to_RAM_index("bad"), ZEL_SE_ERR_INDEX_FAILED);
  // The load into RAM failed, so the RAM index holds no messages.
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 0);
  // The good index is as it was.
  EXPECT_EQ(zelse::testing::parse_total(zelSE_search("good", "good", "hello", "", "", 0, 10, 0)), 10);
  // Tears down the library state set up by zelSE_init.
  zelSE_destroy();
}

}  // namespace
}  // namespace engine
