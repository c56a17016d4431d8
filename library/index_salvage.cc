// Salvage of a damaged tree into a new index (contracts in index_salvage.h).
#include "library/index_salvage.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/index/codec/deletions.h"
#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/index/segment_salvage.h"
#include "engine/index/snapshot.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/error.h"
#include "engine/util/file_names.h"
#include "engine/util/json.h"
#include "library/index_stores.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "library/runtime.h"
#include "storage/crypto.h"
#include "storage/tree_salvage.h"
#include "storage/tree_writer.h"

namespace zelse {
namespace {

// The files of a salvaged tree, each with what is known of it.
class Remains {
 public:
  explicit Remains(const SalvagedTree& tree) : tree_(tree) {}

  // The folder at `path` (one level), its real folder when mounted.
  engine::FolderPtr folder(const std::string& name) const {
    engine::FolderPtr f = tree_.folder->Local_Find_Folder(name);
    if (f && f->Is_Compound()) f = static_cast<engine::CompoundFileReader*>(f.get())->Real_Folder();
    return f;
  }
  // The bytes of the file at relative `path` when it was read at all
  // (`whole` says whether every byte authenticated); nothing when it was not.
  std::optional<std::string_view> bytes(const std::string& path, bool* whole = nullptr) {
    const std::size_t slash = path.rfind('/');
    engine::FolderPtr f = slash == std::string::npos ? engine::FolderPtr(tree_.folder) : folder(path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!f || !f->Local_Exists(name) || f->Local_Is_Directory(name)) return std::nullopt;
    held_.push_back(f->Local_Open_In(name));
    if (whole) *whole = tree_.holes.count(path) == 0;
    return held_.back().data;
  }
  // The bytes of a file that authenticated whole.
  std::optional<std::string_view> whole(const std::string& path) {
    bool all = false;
    std::optional<std::string_view> b = bytes(path, &all);
    return all ? b : std::nullopt;
  }
  engine::ByteHoles holes(const std::string& path) const {
    auto it = tree_.holes.find(path);
    return it == tree_.holes.end() ? engine::ByteHoles{} : engine::ByteHoles(it->second.begin(), it->second.end());
  }
  // True when the tree's account names `path` as damaged or missing.
  bool reported(const std::string& path) const {
    return std::any_of(tree_.damaged.begin(), tree_.damaged.end(), [&](const auto& d) { return d.file == path; });
  }

 private:
  const SalvagedTree& tree_;
  std::vector<engine::FileBytes> held_;
};

// The newest snapshot of the tree when it reads whole; nothing when it was
// lost (an older one is never used: deleted messages would come back).
std::optional<engine::Snapshot> newest_snapshot(const SalvagedTree& tree, Remains& remains) {
  const std::optional<std::uint64_t> newest = engine::Snapshot::Latest_Generation(*tree.folder);
  for (const SalvagedTree::Damage& d : tree.damaged)  // a snapshot lost whole
    if (auto gen = engine::file_names::number_in(d.file, "snapshot_", ".json"); gen && (!newest || *gen > *newest))
      return std::nullopt;
  if (!newest) return std::nullopt;
  const std::string name = engine::file_names::snapshot(*newest);
  const std::optional<std::string_view> text = remains.whole(name);
  if (!text) return std::nullopt;
  try {
    return engine::Snapshot::Load(*text, name);
  } catch (const engine::Error&) {
    return std::nullopt;
  }
}

// Tries the tree as it stands: when it opens as an index it is whole.
bool take_whole(SalvagedTree& tree, std::shared_ptr<engine::RAMFolder>* index, SalvageReport* report) {
  if (!tree.holes.empty()) return false;
  try {
    engine::FolderPtr loaded = tree.folder;
    std::shared_ptr<engine::RAMFolder> folder = import_lucy(loaded);
    if (!folder) {
      folder = tree.folder;
      for (const engine::DirEntry& e : folder->Local_List())
        if (e.is_dir && engine::file_names::is_segment(e.name)) folder->Generate_Virtual_Files(e.name);
    }
    const std::shared_ptr<engine::IndexReader> reader = engine::IndexReader::Open(folder);
    report->recovered = reader->Doc_Count();
    report->lost = 0;
    *index = std::move(folder);
    return true;
  } catch (const engine::Error&) {
    return false;
  }
}

// The new index, written a segment at a time so that a large salvage
// holds no more than one segment's documents in its writer.
class NewIndex {
 public:
  static constexpr std::uint32_t kSegmentDocs = 32768;
  NewIndex() : folder_(std::make_shared<engine::RAMFolder>(kTreeRootName)) { open(engine::Indexer::kCreate); }
  void Add(engine::Doc doc) {
    add_stored_message(*indexer_, std::move(doc));
    if (++pending_ >= kSegmentDocs) {
      indexer_->Commit();
      open(0);
    }
  }
  std::shared_ptr<engine::RAMFolder> Finish() {
    indexer_->Optimize();
    indexer_->Commit();
    indexer_.reset();
    return folder_;
  }

 private:
  void open(std::uint32_t flags) {
    indexer_.reset();
    indexer_ = std::make_unique<engine::Indexer>(runtime_vars.schema, folder_, flags);
    pending_ = 0;
  }
  std::shared_ptr<engine::RAMFolder> folder_;
  std::unique_ptr<engine::Indexer> indexer_;
  std::uint32_t pending_ = 0;
};

void rebuild(SalvagedTree& tree, NewIndex& index, SalvageReport* report) {
  Remains remains(tree);
  const std::optional<engine::Snapshot> snapshot = newest_snapshot(tree, remains);
  // Segments: the snapshot's, else every segment folder the tree held or
  // its manifest lists.
  std::vector<const engine::SegmentEntry*> entries;
  std::set<std::string> names;
  if (snapshot) {
    for (const engine::SegmentEntry& e : snapshot->segments) names.insert(e.name);
  } else {
    report->damaged.push_back({"snapshot", "lost: the segments and deletions are those the files show"});
    for (const engine::DirEntry& e : tree.folder->Local_List())
      if (e.is_dir && engine::file_names::is_segment(e.name)) names.insert(e.name);
    if (tree.manifest)
      for (const auto& [path, file] : tree.manifest->files)
        if (const std::size_t slash = path.find('/');
            slash != std::string::npos && engine::file_names::is_segment(path.substr(0, slash)))
          names.insert(path.substr(0, slash));
  }
  // Without the snapshot and the manifest a segment lost whole leaves no trace.
  bool lost_known = snapshot.has_value() || tree.manifest.has_value();
  bool dates_known = true;
  // A segment's field list is its schema's, the message fields first in a
  // fixed order (the library's own, unstored, after them).
  const std::vector<std::string>& schema_fields = runtime_vars.schema->Field_Names();

  std::uint64_t refused = 0;
  for (const std::string& name : names) {
    const engine::SegmentEntry* entry = nullptr;
    if (snapshot)
      for (const engine::SegmentEntry& e : snapshot->segments)
        if (e.name == name) entry = &e;
    engine::SegmentRemains seg;
    seg.name = name;
    seg.schema_fields = schema_fields;
    seg.date_field = field::kIngestionDate;
    bool cf_whole = false;
    seg.cf = remains.bytes(name + "/cf.dat", &cf_whole);
    seg.cf_holes = remains.holes(name + "/cf.dat");
    seg.cfmeta = remains.whole(name + "/cfmeta.json");
    seg.segmeta = remains.whole(name + "/" + engine::seg::kMeta);
    if (entry) seg.doc_count = entry->doc_count;
    // Deletions: the snapshot's file, else the newest one the segment holds.
    std::string deletions_path;
    if (entry) {
      deletions_path = entry->deletions;
      if (!deletions_path.empty()) seg.deleted_count = entry->del_count;
    } else if (engine::FolderPtr f = remains.folder(name)) {
      std::uint64_t newest = 0;
      for (const engine::DirEntry& e : f->Local_List())
        if (auto gen = engine::file_names::number_in(e.name, "deletions_", ".bin"); gen && *gen >= newest) {
          newest = *gen;
          deletions_path = name + "/" + e.name;
        }
    }
    if (!snapshot && tree.manifest)
      for (const auto& [path, file] : tree.manifest->files)
        if (path.rfind(name + "/deletions_", 0) == 0 && path > deletions_path) deletions_path = path;
    std::optional<engine::Deletions> deletions;
    if (!deletions_path.empty()) {
      if (const std::optional<std::string_view> bytes = remains.whole(deletions_path)) {
        try {
          deletions = engine::Deletions::Load(*bytes, deletions_path);
        } catch (const engine::Error&) {
        }
      }
      if (deletions) seg.deletions = &*deletions;
      else seg.deletions_lost = true;
    }
    if (!snapshot && !tree.manifest && !deletions)
      for (const SalvagedTree::Damage& d : tree.damaged)
        if (d.file.rfind(name + "/deletions_", 0) == 0) seg.deletions_lost = true;

    const engine::SegmentSalvage got = engine::Salvage_Segment(seg, [&](engine::Doc&& doc) {
      try {
        index.Add(std::move(doc));
      } catch (const engine::InvalidArgument&) {
        ++refused;  // a message the schema cannot hold: lost
      }
    });
    for (const std::string& note : got.notes) report->damaged.push_back({name, note});
    if (got.deletions_unknown)
      report->damaged.push_back({deletions_path.empty() ? name : deletions_path,
                                 "deletions lost: messages deleted from " + name +
                                     (seg.deleted_count ? " (" + std::to_string(*seg.deleted_count) + ")" : "") +
                                     " may be among the recovered"});
    report->recovered += got.recovered;
    if (!got.lost) {
      lost_known = false;
    } else if (*got.lost > 0) {
      *report->lost += *got.lost;
      if (!got.lost_first) {
        dates_known = false;
      } else {
        if (!report->lost_first || *got.lost_first < *report->lost_first) report->lost_first = got.lost_first;
        if (!report->lost_last || *got.lost_last > *report->lost_last) report->lost_last = got.lost_last;
      }
    }
  }
  report->recovered -= std::min(report->recovered, refused);
  if (!lost_known) report->lost.reset();
  else *report->lost += refused;
  if (!report->lost || refused > 0 || !dates_known || *report->lost == 0) {
    report->lost_first.reset();
    report->lost_last.reset();
  }
}

void add_json_string(cJSON* to, const char* name, const std::string& value) {
  cJSON_AddItemToObject(to, name, cJSON_CreateString(value.c_str()));
}

}  // namespace

std::string SalvageReport::Json() const {
  engine::JsonPtr root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "recovered", static_cast<double>(recovered));
  if (lost) cJSON_AddNumberToObject(root.get(), "lost", static_cast<double>(*lost));
  else cJSON_AddNullToObject(root.get(), "lost");
  if (lost_first && lost_last) {
    cJSON* dates = cJSON_AddArrayToObject(root.get(), "lostDates");
    cJSON_AddItemToArray(dates, cJSON_CreateString(lost_first->c_str()));
    cJSON_AddItemToArray(dates, cJSON_CreateString(lost_last->c_str()));
  } else {
    cJSON_AddNullToObject(root.get(), "lostDates");
  }
  cJSON* list = cJSON_AddArrayToObject(root.get(), "damaged");
  for (const Damage& d : damaged) {
    cJSON* item = cJSON_CreateObject();
    add_json_string(item, "file", d.file);
    add_json_string(item, "what", d.what);
    cJSON_AddItemToArray(list, item);
  }
  char* text = cJSON_PrintUnformatted(root.get());
  if (text == nullptr) throw std::bad_alloc();
  std::string out(text);
  cJSON_free(text);
  return out;
}

int32_t salvage_tree(const char* root, const char* key_text, std::shared_ptr<engine::RAMFolder>* index,
                     SalvageReport* report) {
  *report = SalvageReport{};
  SalvagedTree tree;
  {
    const DecodedKey key(key_text);
    if (const int32_t r = salvage_encrypted_tree(root, key, &tree); r < 0) return r;
  }
  report->generation = tree.manifest ? tree.manifest->generation : 0;
  for (const SalvagedTree::Damage& d : tree.damaged) report->damaged.push_back({d.file, d.what});
  if (take_whole(tree, index, report)) return 0;
  report->lost = 0;
  NewIndex rebuilt;
  rebuild(tree, rebuilt, report);
  tree = SalvagedTree{};  // the tree's bytes go before the segments are merged
  *index = rebuilt.Finish();
  return 0;
}

int32_t salvage_main_index(const char* root, const char* key_text, SalvageReport* report) {
  std::shared_ptr<engine::RAMFolder> folder;
  if (const int32_t r = salvage_tree(root, key_text, &folder, report); r < 0) return r;
  runtime_vars.main_folder = std::move(folder);
  runtime_vars.tree_generation = report->generation;
  return 0;
}

}  // namespace zelse
