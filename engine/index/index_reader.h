// IndexReader: the live segments of an index's newest snapshot, numbered one
// after the other (the first segment's documents first), with their
// deletions. Opening costs little: segment readers of a RAM index are kept
// with the segment (see CompoundFileReader::Reader_Cache), and the schema is
// only parsed when asked for.
//
// A reader is one whole commit. Everything it reads later (documents,
// postings, the schema) it holds already, read or mapped when it opened, so
// a commit in another process that removes the files of older commits
// changes nothing for a reader open on one of them: on POSIX a removed file
// stays readable through what holds it open or mapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/seg_reader.h"
#include "engine/index/snapshot.h"
#include "engine/plan/schema.h"
#include "engine/store/folder.h"

namespace engine {

struct SegmentView {
  std::shared_ptr<const SegReader> reader;
  std::shared_ptr<const Deletions> deletions;  // null when nothing is deleted
  std::uint32_t base = 0;                      // number of the segment's first document
};

// The terms of one field across segments, ascending byte order, each once.
// Terms whose documents are all deleted are left out. Valid while the reader
// (or segment list) it was made from lives.
class Lexicon {
 public:
  Lexicon(const std::vector<SegmentView>& segments, const std::string& field, std::string_view prefix);
  bool Valid() const { return valid_; }
  const std::string& Get_Term() const { return term_; }
  // Moves to the next term; false at the end.
  bool Next();

 private:
  struct Source {
    const SegmentView* segment;
    seg::LexiconReader::Iterator it;
  };
  void settle();
  bool live_in_any(const std::string& term) const;

  std::vector<Source> sources_;
  std::vector<int> field_nums_;
  bool valid_ = false;
  std::string term_;
};

class IndexReader {
 public:
  // Opens the newest commit. When that fails while a newer commit has
  // appeared meanwhile (a writer in another process committed and removed
  // files of the one being opened), it starts again from the newest, at most
  // kOpenAttempts times in all; a failure with no newer commit is the
  // folder's own and is thrown. Throws NotFound when the folder holds no
  // committed index.
  static constexpr int kOpenAttempts = 32;
  static std::shared_ptr<IndexReader> Open(FolderPtr folder);
  static std::shared_ptr<IndexReader> Open(const std::string& path);

  const FolderPtr& Get_Folder() const { return folder_; }
  const Snapshot& Get_Snapshot() const { return snapshot_; }
  // The schema saved with the snapshot (read on first use).
  std::shared_ptr<const Schema> Get_Schema();
  std::uint32_t Doc_Max() const { return doc_max_; }
  std::uint32_t Doc_Count() const { return doc_max_ - del_count_; }
  std::uint32_t Del_Count() const { return del_count_; }
  const std::vector<SegmentView>& Segments() const { return segments_; }
  bool Is_Deleted(std::uint32_t doc) const;
  // Stored fields of a document by its number; throws InvalidArgument when
  // there is no such number.
  Doc Fetch_Doc(std::uint32_t doc) const;
  const SegmentView& Segment_Of(std::uint32_t doc) const;
  std::unique_ptr<engine::Lexicon> Lexicon(const std::string& field, std::string_view prefix) const;

 private:
  // Opens commit `generation` of `folder`; throws as Snapshot::Read and
  // SegReader::Open.
  static std::shared_ptr<IndexReader> open_generation(const FolderPtr& folder, std::uint64_t generation);

  FolderPtr folder_;
  Snapshot snapshot_;
  FileBytes schema_bytes_;  // as checked with the snapshot; empty when it lists no checksum for it
  std::shared_ptr<const Schema> schema_;
  std::vector<SegmentView> segments_;
  std::uint32_t doc_max_ = 0, del_count_ = 0;
};

}  // namespace engine
