// The index writer (contracts in indexer.h). The merge policy, the copy of
// a stored segment and the removal of files are units of their own.
#include "engine/index/indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/index/file_deletion.h"
#include "engine/index/lucy_index.h"
#include "engine/index/merge_policy.h"
#include "engine/index/merger.h"
#include "engine/index/segment_copy.h"
#include "engine/store/fs_folder.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"
#include "engine/util/file_names.h"

namespace engine {

Indexer::Indexer(std::shared_ptr<const Schema> schema, FolderPtr folder, int flags)
    : schema_(std::move(schema)), folder_(std::move(folder)) {
  if (!folder_) throw InvalidArgument("no folder for the indexer");
  open(flags);
}

Indexer::Indexer(std::shared_ptr<const Schema> schema, const std::string& path, int flags)
    : schema_(std::move(schema)) {
  if (path.empty()) throw InvalidArgument("empty index path");
  // A missing path may be created, and only with kCreate. EEXIST is accepted because the folder
  // then exists anyway.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (!(flags & kCreate)) throw NotFound("no index folder at " + path);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      throw IOError("cannot create index folder " + path + ": " + std::strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    throw IOError("not a folder: " + path);
  }
  auto fs = std::make_shared<FSFolder>(path);
  if (!fs->Check()) throw IOError("cannot create index folder " + path);
  folder_ = std::move(fs);
  open(flags);
}

Indexer::~Indexer() = default;

void Indexer::open(int flags) {
  // The write lock is taken before anything in the folder is read.
  lock_ = folder_->Obtain_Write_Lock();
  std::optional<LucyIndex> lucy = LucyIndex::Find(folder_);
  // Only whether a commit exists is asked here; the reader reads and checks it.
  const bool committed = !lucy && Snapshot::Latest_Generation(*folder_).has_value();
  if (!lucy && !committed && !(flags & kCreate)) throw NotFound("folder holds no index: " + folder_->Get_Path());
  // With kTruncate the last commit is not loaded, so segments_ starts empty and the next commit
  // lists only new segments. Deletions are copied so that marking documents never changes the
  // reader's shared set.
  if (committed && !(flags & kTruncate)) {
    std::shared_ptr<IndexReader> reader = IndexReader::Open(folder_);
    committed_ = reader->Get_Snapshot();
    if (!schema_) schema_ = reader->Get_Schema();
    for (std::size_t i = 0; i < reader->Segments().size(); ++i) {
      const SegmentView& view = reader->Segments()[i];
      Pending p;
      p.entry = reader->Get_Snapshot().segments[i];
      p.reader = view.reader;
      if (view.deletions) p.deletions = std::make_shared<Deletions>(*view.deletions);
      segments_.push_back(std::move(p));
    }
  }
  if (!schema_) throw InvalidArgument("no schema for a new index: " + folder_->Get_Path());
  // New segment numbers and generations go above every name in the folder, committed or not, so no
  // leftover file name is reused. A folder numbered 7 makes the next segment 8.
  for (const DirEntry& e : folder_->Local_List()) {
    if (auto n = file_names::number_in(e.name, "seg_", ""); n && *n >= next_segment_) next_segment_ = *n + 1;
    if (auto g = file_names::number_in(e.name, "snapshot_", ".json"); g && *g >= generation_) generation_ = *g;
    if (auto g = file_names::number_in(e.name, "schema_", ".json"); g && *g >= generation_) generation_ = *g;
  }
  writer_ = std::make_unique<SegWriter>(schema_);
  if (lucy) {
    // Numbers also stay above those the foreign index used, since its files share the folder.
    generation_ = std::max(generation_, lucy->Highest_Number());
    next_segment_ = std::max(next_segment_, lucy->Highest_Number() + 1);
    if (!(flags & kTruncate)) Add_Lucy_Index(*lucy);
  }
}

void Indexer::check_open() const {
  // Commit sets done_ first, so the indexer is finished even when its commit throws.
  if (done_) throw Error("indexer already committed: " + folder_->Get_Path());
}

std::string Indexer::next_segment_name() { return file_names::segment(next_segment_++); }

void Indexer::Add_Doc(const Doc& doc) {
  check_open();
  writer_->Add_Doc(doc);
}

// The segment is written first and then opened from the folder, so the pending reader sees the
// stored files.
Indexer::Pending Indexer::store_new(SegmentFiles files) {
  Pending p;
  p.entry.name = files.name;
  p.entry.doc_count = files.doc_count;
  store_segment(*folder_, std::move(files));
  p.reader = SegReader::Open(*folder_, p.entry.name);
  return p;
}

void Indexer::Add_Index(const std::string& path) {
  auto fs = std::make_shared<FSFolder>(path);
  if (!fs->Check()) throw NotFound("no index folder at " + path);
  Add_Index(FolderPtr(fs));
}

void Indexer::Add_Index(FolderPtr source) {
  check_open();
  for (int attempt = 1;; ++attempt) {
    // The segment list and the counter are noted so a failed attempt can be rolled back.
    const std::size_t segments_before = segments_.size();
    const std::uint64_t next_before = next_segment_;
    std::optional<std::uint64_t> generation;
    try {
      std::shared_ptr<IndexReader> reader = IndexReader::Open(source);
      generation = reader->Get_Snapshot().generation;
      add_index(*source, *reader);
      return;
    } catch (const Error&) {
      // The copy reads the source's files again by name: a commit to the
      // source in another process may have removed them meanwhile. What was
      // copied goes, and the copy starts again from the source's newest
      // commit, as a reader's opening does.
      segments_.resize(segments_before);
      // Every segment number handed out during the attempt is removed, with errors ignored.
      for (std::uint64_t n = next_before; n < next_segment_; ++n) {
        try {
          delete_tree(*folder_, file_names::segment(n));
        } catch (const Error&) {
        }
      }
      // The error is rethrown when the source could not be opened at all, when attempts ran out,
      // or when the source's newest commit is still the one that failed.
      if (!generation || attempt >= IndexReader::kOpenAttempts ||
          Snapshot::Latest_Generation(*source) == generation)
        throw;
    }
  }
}

void Indexer::add_index(Folder& source, const IndexReader& reader) {
  for (const SegmentView& view : reader.Segments()) {
    // This is the segment's live document count; a segment with none adds nothing.
    const std::uint32_t live = view.reader->Doc_Count() - (view.deletions ? view.deletions->Count() : 0);
    if (live == 0) continue;
    // A segment with deletions is merged alone, which leaves its deleted documents out.
    if (view.deletions && view.deletions->Count() > 0) {
      segments_.push_back(store_new(merge_segments(*schema_, {MergeInput{view.reader, view.deletions}},
                                                   next_segment_name())));
      continue;
    }
    // Nothing deleted: copy the stored segment as it is.
    const std::string name = next_segment_name();
    copy_segment(source, view.reader->Name(), view.reader->What(), *folder_, name);
    Pending p;
    p.entry.name = name;
    p.entry.doc_count = view.reader->Doc_Count();
    p.reader = SegReader::Open(*folder_, name);
    segments_.push_back(std::move(p));
  }
}

// Each document's fields are sorted by the schema's field numbers before the writer sees them, and
// text is stored without a second UTF-8 check. A new segment is cut every segment_docs documents.
void Indexer::Add_Lucy_Index(LucyIndex& source, std::uint32_t segment_docs) {
  check_open();
  source.Check_Fits(*schema_);
  std::vector<Pending> added;
  try {
    auto writer = std::make_unique<SegWriter>(schema_);
    std::vector<std::pair<std::string, FieldValue>> ordered;
    source.For_Each_Live_Doc([&](Doc& doc) {
      ordered.assign(doc.Fields().begin(), doc.Fields().end());
      std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        return schema_->Field_Num(a.first) < schema_->Field_Num(b.first);
      });
      Doc in_order;
      for (auto& [name, value] : ordered) {
        if (value.is_blob) in_order.Store_Blob(name, std::move(value.bytes));
        else in_order.Store_Trusted(name, std::move(value.bytes));
      }
      writer->Add_Doc(in_order);
      if (writer->Doc_Count() >= segment_docs) {
        added.push_back(store_new(writer->Finish(next_segment_name())));
        writer = std::make_unique<SegWriter>(schema_);
      }
    });
    if (writer->Doc_Count() > 0) added.push_back(store_new(writer->Finish(next_segment_name())));
  } catch (...) {
    // The segments written belong to no commit: removed now rather than
    // left beside the index until its next commit.
    for (const Pending& p : added) {
      try {
        delete_tree(*folder_, p.entry.name);
      } catch (const Error&) {
      }
    }
    throw;
  }
  // Segments join segments_ only after all of them were written, so a failure leaves the pending
  // list as it was.
  for (Pending& p : added) segments_.push_back(std::move(p));
}

// Each segment's view carries its base in pending order, which is the numbering mark sees. mark
// works on a copy, and the copy replaces the deletions only when the count changed.
// deletions_changed then makes Commit write a new deletion file.
void Indexer::Delete_Docs(const std::function<void(const SegmentView&, Deletions&)>& mark) {
  check_open();
  std::uint32_t base = 0;
  for (Pending& p : segments_) {
    SegmentView view{p.reader, p.deletions, base};
    base += p.entry.doc_count;
    auto extended = p.deletions ? std::make_shared<Deletions>(*p.deletions)
                                : std::make_shared<Deletions>(p.entry.doc_count);
    const std::uint32_t before = extended->Count();
    mark(view, *extended);
    if (extended->Count() != before) {
      p.deletions = std::move(extended);
      p.deletions_changed = true;
    }
  }
}

void Indexer::Delete_By_Term(const std::string& field, const std::string& term) {
  Delete_Docs([&](const SegmentView& view, Deletions& deletions) {
    const seg::LexiconReader* lex = view.reader->Lexicon(view.reader->Field_Num(field));
    seg::TermInfo info;
    // Segments without the field or without the term are left untouched.
    if (!lex || !lex->Find(term, &info)) return;
    seg::PostingsReader cursor = view.reader->Postings(info);
    while (cursor.Next()) deletions.Set(cursor.Doc());
  });
}

void Indexer::merge(std::vector<Pending>& segments, bool everything) {
  // Merges the picked segments into one, placed where the first pick stood, and keeps the rest in
  // order. A merge that leaves no document drops the picks without a replacement.
  auto merge_range = [&](std::vector<std::size_t> picks) {
    std::vector<MergeInput> inputs;
    for (std::size_t i : picks) inputs.push_back(MergeInput{segments[i].reader, segments[i].deletions});
    SegmentFiles files = merge_segments(*schema_, inputs, next_segment_name());
    std::vector<Pending> kept;
    bool placed = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (std::find(picks.begin(), picks.end(), i) == picks.end()) {
        kept.push_back(std::move(segments[i]));
      } else if (!placed) {
        placed = true;
        if (files.doc_count > 0) kept.push_back(store_new(std::move(files)));
      }
    }
    segments = std::move(kept);
  };
  // Candidates are rebuilt after every merge, since picks index the current list. The loop ends
  // when pick_merge picks nothing.
  for (;;) {
    std::vector<MergeCandidate> candidates;
    for (const Pending& p : segments)
      candidates.push_back(MergeCandidate{p.entry.doc_count, p.deletions ? p.deletions->Count() : 0});
    std::vector<std::size_t> picks = pick_merge(candidates, everything);
    if (picks.empty()) return;
    merge_range(std::move(picks));
  }
}

void Indexer::Commit() {
  check_open();
  done_ = true;
  std::vector<Pending> segments = std::move(segments_);
  // Documents added since open become one last segment.
  if (writer_->Doc_Count() > 0) segments.push_back(store_new(writer_->Finish(next_segment_name())));
  writer_.reset();
  // Fully deleted segments are dropped rather than carried along.
  segments.erase(std::remove_if(segments.begin(), segments.end(),
                                [](const Pending& p) {
                                  return p.deletions && p.deletions->Count() == p.entry.doc_count;
                                }),
                 segments.end());
  merge(segments, optimize_);
  if (unchanged(segments)) return;  // the last commit stands as it is

  // Generations only grow, so every file named after gen is new.
  const std::uint64_t gen = ++generation_;
  Snapshot snapshot;
  snapshot.generation = gen;
  for (Pending& p : segments) {
    if (p.deletions && p.deletions->Count() > 0) {
      // A deletion file is written when the set changed or the entry names none yet. It is named
      // by the new generation, so the previous commit's file is never overwritten, and the segment
      // folder is synced so the new entry is durable.
      if (p.deletions_changed || p.entry.deletions.empty()) {
        p.entry.deletions = p.entry.name + "/" + file_names::deletions(gen);
        folder_->Write(p.entry.deletions, p.deletions->Serialize(), true);
        FolderPtr segment = folder_->Local_Find_Folder(p.entry.name);
        if (!segment) throw IOError("segment folder vanished: " + p.entry.name);
        segment->Local_Sync();
      }
      p.entry.del_count = p.deletions->Count();
    } else {
      p.entry.deletions.clear();
      p.entry.del_count = 0;
    }
    // Each segment's meta files are checksummed into the snapshot.
    for (const char* meta : {seg::kMeta, "cfmeta.json"}) {
      const std::string path = p.entry.name + "/" + meta;
      snapshot.checksums[path] = checksum_hex(folder_->Open_In(path).data);
    }
    snapshot.segments.push_back(p.entry);
  }
  snapshot.schema_file = file_names::schema(gen);
  std::string schema_text = schema_->Dump();
  // The schema is written as its own file for each generation, with its checksum in the snapshot.
  snapshot.checksums[snapshot.schema_file] = checksum_hex(schema_text);
  folder_->Local_Write(snapshot.schema_file, std::move(schema_text), true);

  const std::string name = file_names::snapshot(gen);
  const std::string temp = name + ".temp";
  folder_->Local_Write(temp, snapshot.Dump(), true);
  // Every file the snapshot names, and every folder entry leading to it, is
  // durable before the snapshot's own name is: segment folders were synced
  // as they were written, the index folder (new segment folders, the schema)
  // is synced here. The rename is the commit point, durable with the sync
  // after it.
  folder_->Local_Sync();
  folder_->Local_Rename(temp, name);
  folder_->Local_Sync();
  // The commit stands from here on; clearing out old files is best effort,
  // and whatever stays behind is removed by the next commit.
  try {
    remove_obsolete_files(*folder_, snapshot);
  } catch (const Error&) {
  }
}

// The commit is skipped only when the segment names match the last commit in order, no deletion
// set changed, and the schema dumps to the checksum recorded for it. A last commit without that
// checksum counts as changed.
bool Indexer::unchanged(const std::vector<Pending>& segments) const {
  if (!committed_ || segments.size() != committed_->segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i].deletions_changed || segments[i].entry.name != committed_->segments[i].name) return false;
  auto schema_sum = committed_->checksums.find(committed_->schema_file);
  return schema_sum != committed_->checksums.end() && schema_sum->second == checksum_hex(schema_->Dump());
}

}  // namespace engine
