// The bytes of segments are a stored format: indexes written by an earlier
// build are opened, merged and saved by later ones, and the encrypted tree
// holds the files as they are. This test builds a small fixed index in RAM
// the way the main index grows (batches, deletions, optimising, an index
// added from another with its fields declared in another order) and pins
// every file of every live segment after each step to the hash its bytes
// had when the layouts were last changed on purpose. A difference means a
// writer or a merge now lays out bytes differently.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/index/indexer.h"
#include "engine/index/segment_format.h"
#include "engine/index/snapshot.h"
#include "engine/store/ram_folder.h"
#include "engine/util/checksum.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

const char* const kWords[] = {"meeting", "meets", "happy", "happiness", "café", "naïve", "Zürich", "東京",
                              "会議", "こんにちは", "running", "runs", "ran", "budget", "report", "Ångström"};
// Words whose stems differ from them, a few at a time along the messages, so
// that each segment's word list holds others.
const char* const kVerbs[] = {"walking", "talked",  "reading", "jumps",   "singing", "played",
                              "cooked",  "writing", "swims",   "hoping",  "planned", "studies",
                              "calling", "waited",  "moving",  "opens",   "closing", "tested",
                              "building", "dreams", "painted", "fixing",  "carries", "learned"};

// Message `i`: the same text every run, with stemmed words, accents, CJK,
// some messages without a date (no sort value) and every 97th one large
// enough to need a stored block of its own.
Doc message(int i, bool with_rare) {
  Doc d;
  d.Store("id", "m" + std::to_string(i));
  if (i % 7 != 3) d.Store("date", std::to_string(20260000 + (i * 37) % 1000));
  std::string body;
  for (int w = 0; w < 3 + i % 11; ++w) body += std::string(kWords[(i * 5 + w * 3) % 16]) + " ";
  body += std::string(kVerbs[(i / 37) % 24]) + " ";
  if (with_rare) body += "zebra";
  if (i % 97 == 0) body += std::string(9000, 'x');
  d.Store("body", body);
  d.Store("tags", i % 2 ? "work #urgent" : "home");
  if (i % 3 == 0) d.Store("note", "note " + std::to_string(i));
  if (i % 5 == 0) d.Store_Blob("blob", std::string(1 + i % 13, static_cast<char>(i)));
  return d;
}

// Every file of every live segment of the newest commit: "segment/file hash".
std::string segment_hashes(Folder& index) {
  const std::optional<Snapshot> snap = Snapshot::Read_Latest(index);
  EXPECT_TRUE(snap.has_value());
  std::ostringstream out;
  const char* const files[] = {seg::kMeta,      seg::kLexicon, seg::kPostings, seg::kPositions, seg::kNorms,
                               seg::kSort,      seg::kDocs,    seg::kDocsIndex, seg::kWords};
  for (const SegmentEntry& s : snap->segments) {
    FolderPtr folder = index.Local_Find_Folder(s.name);
    auto line = [&](const std::string& file, const std::string& bytes) {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(checksum(bytes)));
      out << s.name << "/" << file << " " << bytes.size() << " " << hex << "\n";
    };
    for (const char* file : files) line(file, folder->Local_Open_Pieces(file).bytes.Flatten());
    if (!s.deletions.empty()) {
      const std::string base = s.deletions.substr(s.deletions.find('/') + 1);
      line(base, std::string(folder->Local_Open_In(base).data));
    }
  }
  return out.str();
}

// The test schema with its fields declared in reverse.
std::shared_ptr<Schema> reversed_schema() {
  auto schema = std::make_shared<Schema>();
  schema->Spec_Field("blob", BlobType(true));
  StringType note;
  note.Set_Indexed(false);
  schema->Spec_Field("note", note);
  schema->Spec_Field("tags", FullTextType(testing::whitespace_analyzer()));
  schema->Spec_Field("body", FullTextType(testing::text_analyzer()));
  StringType date;
  date.Set_Sortable(true);
  schema->Spec_Field("date", date);
  schema->Spec_Field("id", StringType());
  return schema;
}

TEST(LayoutPinTest, SegmentFilesKeepTheirBytes) {
  auto index = std::make_shared<RAMFolder>("index");
  std::vector<std::string> steps;
  auto batch = [&](int first, int count, std::vector<int> deleted, bool optimise) {
    Indexer indexer(testing::test_schema(), index, Indexer::kCreate);
    for (int i = first; i < first + count; ++i) indexer.Add_Doc(message(i, i % 50 == 1));
    for (int id : deleted) indexer.Delete_By_Term("id", "m" + std::to_string(id));
    if (optimise) indexer.Optimize();
    indexer.Commit();
    steps.push_back(segment_hashes(*index));
  };
  batch(0, 400, {}, false);
  // Deletes every message holding "zebra" in the first segment, and more.
  batch(400, 300, {1, 51, 101, 151, 201, 251, 301, 351, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
        false);
  batch(700, 200, {}, true);
  batch(900, 100, {0, 2, 600, 601, 950}, true);
  batch(1000, 50, {}, true);
  {
    auto other = std::make_shared<RAMFolder>("other");
    {
      Indexer source(reversed_schema(), other, Indexer::kCreate);
      for (int i = 2000; i < 2120; ++i) source.Add_Doc(message(i, false));
      source.Delete_By_Term("id", "m2003");
      source.Commit();
    }
    Indexer indexer(testing::test_schema(), index, Indexer::kCreate);
    indexer.Add_Index(other);
    indexer.Optimize();
    indexer.Commit();
    steps.push_back(segment_hashes(*index));
  }

  const std::vector<std::string> expected = {
      "seg_1/segmeta.json 390 22ce5256dc02d6a6\n"
      "seg_1/lexicon.dat 14223 c5aad815965a1a1f\n"
      "seg_1/postings.dat 6767 cc14d0fa06b57f35\n"
      "seg_1/positions.dat 5387 364aed461d39a667\n"
      "seg_1/norms.dat 808 7ed89b64da4c76ef\n"
      "seg_1/sort.dat 5732 e92fd59ca5603f96\n"
      "seg_1/docs.dat 8973 4b9bcd198faad4aa\n"
      "seg_1/docs.idx 180 0557dd37e973431b\n"
      "seg_1/words.dat 239 1ee7bf49682e603c\n",
      "seg_1/segmeta.json 390 22ce5256dc02d6a6\n"
      "seg_1/lexicon.dat 14223 c5aad815965a1a1f\n"
      "seg_1/postings.dat 6767 cc14d0fa06b57f35\n"
      "seg_1/positions.dat 5387 364aed461d39a667\n"
      "seg_1/norms.dat 808 7ed89b64da4c76ef\n"
      "seg_1/sort.dat 5732 e92fd59ca5603f96\n"
      "seg_1/docs.dat 8973 4b9bcd198faad4aa\n"
      "seg_1/docs.idx 180 0557dd37e973431b\n"
      "seg_1/words.dat 239 1ee7bf49682e603c\n"
      "seg_1/deletions_2.bin 68 d588e8f520a505f1\n"
      "seg_2/segmeta.json 390 9261816151d41723\n"
      "seg_2/lexicon.dat 13062 80d722427acd89c3\n"
      "seg_2/postings.dat 5085 3229b939229da73f\n"
      "seg_2/positions.dat 4081 d4f18ab9b7a5dc0b\n"
      "seg_2/norms.dat 608 ea8d5670383898ab\n"
      "seg_2/sort.dat 4300 55f060c89798df93\n"
      "seg_2/docs.dat 6772 2c46360858a41392\n"
      "seg_2/docs.idx 132 9e5ee5594834e5d6\n"
      "seg_2/words.dat 228 1fa5ddd5783db0a9\n",
      "seg_4/segmeta.json 392 9af79d79f795dd57\n"
      "seg_4/lexicon.dat 20024 676a233fc38328d0\n"
      "seg_4/postings.dat 14975 42ae7b42199efe92\n"
      "seg_4/positions.dat 11809 9b2314896685a573\n"
      "seg_4/norms.dat 1760 19c3056c2718768f\n"
      "seg_4/sort.dat 12520 3b7b5d03e05ef12e\n"
      "seg_4/docs.dat 19750 d9b48848d444a979\n"
      "seg_4/docs.idx 372 3fcde869ae934492\n"
      "seg_4/words.dat 355 01136e9cd94ee992\n",
      "seg_6/segmeta.json 392 f61244dcf0f2e052\n"
      "seg_6/lexicon.dat 21153 576c8b60e1264d02\n"
      "seg_6/postings.dat 16657 e1320ee04336ce09\n"
      "seg_6/positions.dat 13130 26076f15d2d89a8d\n"
      "seg_6/norms.dat 1952 2c738621ff3f1453\n"
      "seg_6/sort.dat 13888 2357736145ebd5d3\n"
      "seg_6/docs.dat 21754 c8c12f6bab893186\n"
      "seg_6/docs.idx 396 04595750dfb225a4\n"
      "seg_6/words.dat 355 01136e9cd94ee992\n",
      "seg_8/segmeta.json 445 cc9afac44c488895\n"
      "seg_8/lexicon.dat 23549 b9843e9af44c7165\n"
      "seg_8/postings.dat 17536 d099dd3a38bf0eef\n"
      "seg_8/positions.dat 13798 36f859559fc42aec\n"
      "seg_8/norms.dat 2052 ed777c3843083686\n"
      "seg_8/sort.dat 14352 a9950af2f1b83fb2\n"
      "seg_8/docs.dat 22780 ba2b29fdbc7e4168\n"
      "seg_8/docs.idx 408 7253f62a1385ff0a\n"
      "seg_8/words.dat 355 01136e9cd94ee992\n",
      "seg_10/segmeta.json 450 1f83b5cfd7998c12\n"
      "seg_10/lexicon.dat 26565 cdda38e83f20a2de\n"
      "seg_10/postings.dat 20279 f2371f559a8f2e73\n"
      "seg_10/positions.dat 16032 7553e1f85ee482eb\n"
      "seg_10/norms.dat 2292 9033ebb8f6350456\n"
      "seg_10/sort.dat 14988 4f240f497a85e5fc\n"
      "seg_10/docs.dat 25452 b115116aaeeaf351\n"
      "seg_10/docs.idx 456 4c587b81db120bfb\n"
      "seg_10/words.dat 355 01136e9cd94ee992\n",
  };
  std::string all;
  for (std::size_t i = 0; i < steps.size(); ++i) all += "step " + std::to_string(i) + "\n" + steps[i];
  std::string want;
  for (std::size_t i = 0; i < expected.size(); ++i) want += "step " + std::to_string(i) + "\n" + expected[i];
  EXPECT_EQ(all, want);
}

}  // namespace
}  // namespace engine
