// Indexer: the one writer of an index. It holds the index's write lock from
// construction to destruction, buffers added documents into a new segment,
// copies other indexes in (Add_Index), marks deletions, and makes all of it
// visible at once with Commit:
//   1. new segment files and deletion files are written and synced, and
//      each segment folder they went into;
//   2. segments are merged where the merge policy (or Optimize) asks;
//   3. schema_<gen>.json is written and synced;
//   4. snapshot_<gen>.json is written under a temporary name and synced, the
//      index folder synced, the snapshot renamed into place and the folder
//      synced again;
//   5. files no longer referenced are removed.
// A folder whose newest snapshot is one Lucy wrote is converted: the indexer
// starts from its live documents (Add_Lucy_Index) with generation and
// segment numbers above every name of Lucy's, so the commit that follows is
// the newest index under either engine's reading, and its clean-up removes
// Lucy's files. Until that commit's snapshot is in place the folder holds
// the Lucy index whole.
// A failure, crash or power cut before step 4 completes leaves the previous
// commit as the newest readable one; after it, the new commit. After Commit
// the indexer accepts nothing more.
// A commit that changes nothing (no document added, none deleted, no merge,
// the same schema) on an index that has a commit writes and removes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/doc.h"
#include "engine/index/index_reader.h"
#include "engine/index/seg_writer.h"
#include "engine/plan/schema.h"
#include "engine/store/folder.h"

namespace engine {

class LucyIndex;

class Indexer {
 public:
  enum Flags : int { kCreate = 1, kTruncate = 2 };

  // Opens the index in `folder`. With kCreate a missing index is created
  // (never truncated unless kTruncate is given); without it a folder holding
  // no index is NotFound. Throws LockError at once when another indexer
  // holds the lock. A null schema means the one saved in the index.
  Indexer(std::shared_ptr<const Schema> schema, FolderPtr folder, int flags);
  // As above on a directory path; kCreate makes the last folder of the path
  // (not its parents).
  Indexer(std::shared_ptr<const Schema> schema, const std::string& path, int flags);
  ~Indexer();
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  const std::shared_ptr<const Schema>& Get_Schema() const { return schema_; }
  const FolderPtr& Get_Folder() const { return folder_; }

  void Add_Doc(const Doc& doc);
  // Copies the live documents of the committed index in `source`, one whole
  // commit of it also while another process commits to it; throws NotFound
  // when it holds no commit.
  void Add_Index(FolderPtr source);
  void Add_Index(const std::string& path);
  // Adds the live documents of an index Lucy wrote, analysed under this
  // indexer's schema, as new segments of at most `segment_docs` documents
  // each, so that what is buffered stays small (stored values kept byte for
  // byte, fields in the schema's order). Reads `source`'s documents, which
  // cannot be read again. Throws CorruptionError when its schema does not
  // fit this one or its files are damaged; nothing is added then, and the
  // segments written so far are removed.
  static constexpr std::uint32_t kLucyImportDocs = 16384;
  void Add_Lucy_Index(LucyIndex& source, std::uint32_t segment_docs = kLucyImportDocs);
  // Marks documents of the committed segments (and of indexes added so far)
  // deleted at the next commit. `mark` is called per segment with the
  // segment and its deletions to extend.
  void Delete_Docs(const std::function<void(const SegmentView&, Deletions&)>& mark);
  void Delete_By_Term(const std::string& field, const std::string& term);
  // Merge everything into one segment at commit, purging deletions.
  void Optimize() { optimize_ = true; }
  void Commit();

 private:
  struct Pending {
    SegmentEntry entry;
    std::shared_ptr<const SegReader> reader;
    std::shared_ptr<Deletions> deletions;  // extended deletions, null when unchanged
    bool deletions_changed = false;
  };
  void open(int flags);
  // Add_Index's copy of the commit `reader` holds of `source`.
  void add_index(Folder& source, const IndexReader& reader);
  void check_open() const;
  std::string next_segment_name();
  Pending store_new(SegmentFiles files);
  void merge(std::vector<Pending>& segments, bool everything);
  bool unchanged(const std::vector<Pending>& segments) const;

  std::shared_ptr<const Schema> schema_;
  FolderPtr folder_;
  std::unique_ptr<Lock> lock_;
  // The commit the indexer started from, if any: a commit that would record
  // the same segments, deletions and schema writes nothing.
  std::optional<Snapshot> committed_;
  std::vector<Pending> segments_;  // committed ones first, then those added
  std::unique_ptr<SegWriter> writer_;
  std::uint64_t next_segment_ = 1;
  std::uint64_t generation_ = 0;
  bool optimize_ = false;
  bool done_ = false;
};

}  // namespace engine
