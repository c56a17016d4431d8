/*
 * Opens the newest commit of a folder as one reader and walks a field's terms across its segments.
 * open_generation reads the snapshot, opens each segment with its deletions and numbers documents
 * consecutively, so Segment_Of can find a document's segment by binary search on the bases. Open
 * retries when a newer commit appears mid-open. Lexicon keeps one lexicon iterator per segment
 * that has the field and repeatedly takes the smallest current term, skipping terms with no live
 * document.
 */
#include "engine/index/index_reader.h"

#include <algorithm>

#include "engine/store/fs_folder.h"
#include "engine/util/error.h"

namespace engine {

std::shared_ptr<IndexReader> IndexReader::Open(const std::string& path) {
  auto folder = std::make_shared<FSFolder>(path);
  if (!folder->Check()) throw NotFound("no index folder at " + path);
  return Open(folder);
}

std::shared_ptr<IndexReader> IndexReader::Open(FolderPtr folder) {
  if (!folder) throw NotFound("no index folder");
  // Each attempt starts from whatever generation is newest at that moment.
  for (int attempt = 1;; ++attempt) {
    const std::optional<std::uint64_t> generation = Snapshot::Latest_Generation(*folder);
    if (!generation) throw NotFound("folder holds no committed index: " + folder->Get_Path());
    try {
      return open_generation(folder, *generation);
    } catch (const Error&) {
      // A commit's files are never changed, only removed once a newer
      // commit is in place: a failure while the newest commit is still the
      // one being opened is not a writer's doing.
      if (attempt >= kOpenAttempts || Snapshot::Latest_Generation(*folder) == generation) throw;
    }
  }
}

std::shared_ptr<IndexReader> IndexReader::open_generation(const FolderPtr& folder, std::uint64_t generation) {
  auto reader = std::shared_ptr<IndexReader>(new IndexReader());
  reader->folder_ = folder;
  reader->snapshot_ = Snapshot::Read(*folder, generation, &reader->schema_bytes_);
  std::uint64_t base = 0;
  for (const SegmentEntry& entry : reader->snapshot_.segments) {
    SegmentView view;
    view.reader = SegReader::Open(*folder, entry.name);
    // The segment must hold exactly the documents the snapshot lists for it.
    if (view.reader->Doc_Count() != entry.doc_count)
      throw CorruptionError("document count mismatch in " + view.reader->What());
    if (!entry.deletions.empty()) {
      FileBytes bytes = folder->Open_In(entry.deletions);
      auto deletions = std::make_shared<Deletions>(
          Deletions::Load(bytes.data, folder->Get_Path() + "/" + entry.deletions));
      if (deletions->Doc_Count() != entry.doc_count)
        throw CorruptionError("deletions do not fit " + view.reader->What());
      reader->del_count_ += deletions->Count();
      view.deletions = std::move(deletions);
    }
    // Bases run on from the previous segment: segments of 10 and 5 documents get bases 0 and 10,
    // and doc_max_ becomes 15. The total may not pass 0x7fffffff.
    view.base = static_cast<std::uint32_t>(base);
    base += entry.doc_count;
    if (base > 0x7fffffffu) throw CorruptionError("index too large: " + folder->Get_Path());
    reader->segments_.push_back(std::move(view));
  }
  reader->doc_max_ = static_cast<std::uint32_t>(base);
  return reader;
}

std::shared_ptr<const Schema> IndexReader::Get_Schema() {
  if (!schema_) {
    // Bytes already read and checked with the snapshot are reused; otherwise the file is read now.
    if (!schema_bytes_.owner && schema_bytes_.data.empty()) schema_bytes_ = folder_->Open_In(snapshot_.schema_file);
    schema_ = Schema::Load(schema_bytes_.data);
  }
  return schema_;
}

const SegmentView& IndexReader::Segment_Of(std::uint32_t doc) const {
  if (doc >= doc_max_) throw InvalidArgument("no document " + std::to_string(doc));
  // upper_bound finds the first segment whose base is above doc, and the segment before it holds
  // doc; with bases 0 and 10, doc 12 lands in the second. The range check above keeps it - 1
  // inside the list.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), doc,
                             [](std::uint32_t d, const SegmentView& s) { return d < s.base; });
  return *(it - 1);
}

bool IndexReader::Is_Deleted(std::uint32_t doc) const {
  const SegmentView& s = Segment_Of(doc);
  return s.deletions && s.deletions->Get(doc - s.base);
}

Doc IndexReader::Fetch_Doc(std::uint32_t doc) const {
  const SegmentView& s = Segment_Of(doc);
  return s.reader->Fetch_Doc(doc - s.base);
}

std::unique_ptr<engine::Lexicon> IndexReader::Lexicon(const std::string& field,
                                                      std::string_view prefix) const {
  return std::make_unique<engine::Lexicon>(segments_, field, prefix);
}

// ---------------------------------------------------------------- Lexicon

Lexicon::Lexicon(const std::vector<SegmentView>& segments, const std::string& field,
                 std::string_view prefix) {
  for (const SegmentView& s : segments) {
    // field_nums_ gets an entry for every segment, but only segments with a lexicon for the field
    // become sources.
    const int num = s.reader->Field_Num(field);
    const seg::LexiconReader* lex = s.reader->Lexicon(num);
    field_nums_.push_back(num);
    if (lex) sources_.push_back(Source{&s, lex->Seek(prefix)});
  }
  settle();
}

bool Lexicon::live_in_any(const std::string& term) const {
  for (const Source& src : sources_) {
    if (!src.it.Valid() || src.it.Term() != term) continue;
    const SegmentView& s = *src.segment;
    // A segment with no deletions proves the term live at once. Otherwise its postings are walked
    // until one document is found that is not deleted.
    if (!s.deletions || s.deletions->Count() == 0) return true;
    seg::PostingsReader cursor = s.reader->Postings(src.it.Info());
    while (cursor.Next())
      if (!s.deletions->Get(cursor.Doc())) return true;
  }
  return false;
}

// Makes the smallest current term of all sources the lexicon's term, skipping
// terms without a live document.
void Lexicon::settle() {
  for (;;) {
    const std::string* smallest = nullptr;
    for (const Source& src : sources_)
      if (src.it.Valid() && (!smallest || src.it.Term() < *smallest)) smallest = &src.it.Term();
    if (!smallest) {
      valid_ = false;
      return;
    }
    term_ = *smallest;
    if (live_in_any(term_)) {
      valid_ = true;
      return;
    }
    // A term with no live document is passed in every source holding it, and the search for the
    // smallest term starts again.
    for (Source& src : sources_)
      if (src.it.Valid() && src.it.Term() == term_) src.it.Next();
  }
}

bool Lexicon::Next() {
  if (!valid_) return false;
  // Every source on the current term moves past it, which keeps a term shared by several segments
  // from coming back.
  for (Source& src : sources_)
    if (src.it.Valid() && src.it.Term() == term_) src.it.Next();
  settle();
  return valid_;
}

}  // namespace engine
