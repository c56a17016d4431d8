// Shared fixtures of the engine tests: the two folder media (every folder and
// index behaviour runs on both), a fault-injecting folder, and a small schema.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/analysis/analyzer.h"
#include "engine/analysis/normalizer.h"
#include "engine/analysis/poly_analyzer.h"
#include "engine/analysis/regex_tokenizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/analysis/standard_tokenizer.h"
#include "engine/plan/schema.h"
#include "engine/store/compound_file_reader.h"
#include "engine/store/folder.h"
#include "engine/store/fs_folder.h"
#include "engine/store/ram_folder.h"
#include "engine/util/error.h"
#include "tests/support/temp_dir.h"

namespace engine::testing {

enum class Medium { RAM, FS };

inline std::string medium_name(const ::testing::TestParamInfo<Medium>& info) {
  return info.param == Medium::RAM ? "RAM" : "FS";
}

// Makes index folders on one medium; FS folders live in a temporary
// directory removed with the factory.
class FolderFactory {
 public:
  explicit FolderFactory(Medium m) : medium_(m) {}
  FolderPtr Make(const std::string& name) {
    if (medium_ == Medium::RAM) return std::make_shared<RAMFolder>(name);
    const std::string path = (dir_.path() / name).string();
    std::filesystem::create_directories(path);
    return std::make_shared<FSFolder>(path);
  }
  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }
  Medium medium() const { return medium_; }

 private:
  Medium medium_;
  zelse::testing::ScopedTempDir dir_;
};

// Wraps a folder (and every sub-folder reached through it, segment folders
// behind compound views included) and stops at the n-th mutating operation
// (write, create, rename, exchange, delete, mkdir, sync, close).
//
// Failure mode: that operation fails with an IOError, as a crash at that
// point would stop a commit; everything done before it stays.
//
// Power-loss mode (Counter::Track): the wrapper also keeps a model of what a
// file system holds on stable storage, and at the n-th operation the power
// goes: that operation and every later one fail, and Restore_Durable writes
// what survives into another folder. What survives is only what was synced:
// a file's contents once the file (or Local_Write with sync) was synced, and
// a folder's entries (files and folders created, renamed, exchanged or
// removed in it) as of its last Local_Sync. A file whose entry survived
// without its contents comes back empty. Everything the wrapped folder held
// when tracking began counts as durable.
class FaultyFolder final : public Folder {
 public:
  // One file or folder of the model.
  struct Node {
    bool is_dir = false;
    std::string bytes;                   // a file's contents as written
    std::optional<std::string> durable;  // ... as on stable storage
    std::map<std::string, std::shared_ptr<Node>> entries, durable_entries;
  };
  using NodePtr = std::shared_ptr<Node>;

  struct Counter {
    int fail_at = -1;  // 1-based; -1 never
    int seen = 0;
    NodePtr disk;             // the model's root; set in power-loss mode
    bool powered_off = false;
    bool no_exchange = false;  // Local_Exchange answers "not offered here"

    // Power-loss mode over `folder`, whose present contents count as durable.
    void Track(Folder& folder) { disk = capture(folder); }
    // Writes what survived into `target` (an empty folder).
    void Restore_Durable(Folder& target) const { restore(*disk, target); }

    // Counts an operation; throws when it is the chosen one or the power is off.
    void tick(const char* what) {
      if (powered_off) throw IOError(std::string("power is off: ") + what);
      if (++seen != fail_at) return;
      if (disk) {
        powered_off = true;
        throw IOError(std::string("power lost at ") + what);
      }
      throw IOError(std::string("injected failure: ") + what);
    }
    void check_power() const {
      if (powered_off) throw IOError("power is off");
    }
  };

  FaultyFolder(FolderPtr inner, std::shared_ptr<Counter> counter, NodePtr node = nullptr)
      : Folder(inner->Get_Path()), inner_(std::move(inner)), counter_(std::move(counter)),
        node_(node ? std::move(node) : counter_->disk) {}

  bool Local_Exists(const std::string& n) override { return mounts_.count(n) || inner_->Local_Exists(n); }
  bool Local_Is_Directory(const std::string& n) override {
    return mounts_.count(n) || inner_->Local_Is_Directory(n);
  }
  EntryKind Local_Kind(const std::string& n) override {
    return mounts_.count(n) ? EntryKind::kFolder : inner_->Local_Kind(n);
  }
  FolderPtr Local_Find_Folder(const std::string& n) override {
    if (auto it = mounts_.find(n); it != mounts_.end()) return it->second;
    FolderPtr sub = inner_->Local_Find_Folder(n);
    if (!sub) return nullptr;
    // A compound view mounted before (or by another wrapper) is opened again
    // over this wrapper, so that writes into the segment folder are seen.
    const bool compound = sub->Is_Compound();
    if (compound) sub = unwrap(static_cast<CompoundFileReader*>(sub.get())->Real_Folder());
    auto wrapped = std::make_shared<FaultyFolder>(sub, counter_, child(n, *sub));
    if (!compound) return wrapped;
    return CompoundFileReader::Open(wrapped);
  }
  std::vector<DirEntry> Local_List() override { return inner_->Local_List(); }
  bool Local_MkDir(const std::string& n) override {
    counter_->tick("mkdir");
    const bool made = inner_->Local_MkDir(n);
    if (made && node_) node_->entries[n] = std::make_shared<Node>(Node{true, {}, {}, {}, {}});
    return made;
  }
  FileBytes Local_Open_In(const std::string& n) override { return inner_->Local_Open_In(n); }
  void Local_Write(const std::string& n, std::string b, bool sync) override {
    counter_->tick("write");
    // A whole file written beside its name and renamed over it: a new file.
    if (node_) node_->entries[n] = std::make_shared<Node>(Node{false, b, sync ? std::optional(b) : std::nullopt, {}, {}});
    inner_->Local_Write(n, std::move(b), sync);
  }
  std::unique_ptr<OutFile> Local_Open_Out(const std::string& n) override {
    counter_->tick("create");
    auto out = inner_->Local_Open_Out(n);
    NodePtr file;
    if (node_) file = node_->entries[n] = std::make_shared<Node>();
    return std::make_unique<Out>(std::move(out), counter_, std::move(file));
  }
  bool Local_Delete(const std::string& n) override {
    counter_->tick("delete");
    mounts_.erase(n);
    const bool deleted = inner_->Local_Delete(n);
    if (deleted && node_) node_->entries.erase(n);
    return deleted;
  }
  void Local_Delete_Tree(const std::string& n) override {
    counter_->tick("delete tree");
    mounts_.erase(n);
    inner_->Local_Delete_Tree(n);
    if (node_) node_->entries.erase(n);
  }
  void Local_Rename(const std::string& f, const std::string& t) override {
    counter_->tick("rename");
    inner_->Local_Rename(f, t);
    if (node_ && node_->entries.count(f)) {
      NodePtr moved = node_->entries[f];
      node_->entries.erase(f);
      node_->entries[t] = std::move(moved);
    }
  }
  bool Local_Exchange(const std::string& a, const std::string& b) override {
    counter_->tick("exchange");
    if (counter_->no_exchange || !inner_->Local_Exchange(a, b)) return false;
    if (node_) std::swap(node_->entries[a], node_->entries[b]);
    return true;
  }
  void Local_Sync() override {
    counter_->tick("sync");
    inner_->Local_Sync();
    if (node_) node_->durable_entries = node_->entries;
  }
  void Local_Mount(const std::string& n, FolderPtr v) override { mounts_[n] = std::move(v); }
  std::unique_ptr<Lock> Obtain_Write_Lock() override { return inner_->Obtain_Write_Lock(); }

 private:
  // A file being written: its bytes are followed in the model; a sync makes
  // them the durable contents.
  class Out final : public OutFile {
   public:
    Out(std::unique_ptr<OutFile> inner, std::shared_ptr<Counter> counter, NodePtr file)
        : inner_(std::move(inner)), counter_(std::move(counter)), file_(std::move(file)) {}
    void Write(const void* d, std::size_t n) override {
      counter_->check_power();
      inner_->Write(d, n);
      if (file_) file_->bytes.append(static_cast<const char*>(d), n);
    }
    void Write_At(std::uint64_t at, const void* d, std::size_t n) override {
      counter_->check_power();
      inner_->Write_At(at, d, n);
      if (file_) file_->bytes.replace(static_cast<std::size_t>(at), n, static_cast<const char*>(d), n);
    }
    void Sync() override {
      counter_->tick("file sync");
      inner_->Sync();
      if (file_) file_->durable = file_->bytes;
    }
    void Close() override {
      counter_->tick("close");
      inner_->Close();
    }

   private:
    std::unique_ptr<OutFile> inner_;
    std::shared_ptr<Counter> counter_;
    NodePtr file_;
  };

  static FolderPtr unwrap(FolderPtr folder) {
    while (auto* f = dynamic_cast<FaultyFolder*>(folder.get())) folder = f->inner_;
    return folder;
  }

  // The model's node of the sub-folder `name`; one the model has not seen
  // (made around the wrapper) is taken as it stands, its entry here volatile.
  NodePtr child(const std::string& name, Folder& sub) {
    if (!node_) return nullptr;
    NodePtr& entry = node_->entries[name];
    if (!entry || !entry->is_dir) entry = capture(sub);
    return entry;
  }

  static NodePtr capture(Folder& folder) {
    auto node = std::make_shared<Node>();
    node->is_dir = true;
    for (const DirEntry& e : folder.Local_List()) {
      FolderPtr sub = e.is_dir ? folder.Local_Find_Folder(e.name) : nullptr;
      if (sub && sub->Is_Compound()) sub = static_cast<CompoundFileReader*>(sub.get())->Real_Folder();
      if (sub) {
        node->entries[e.name] = capture(*sub);
      } else {
        std::string bytes(folder.Local_Open_In(e.name).data);
        node->entries[e.name] = std::make_shared<Node>(Node{false, bytes, bytes, {}, {}});
      }
    }
    node->durable_entries = node->entries;
    return node;
  }

  static void restore(const Node& dir, Folder& target) {
    for (const auto& [name, node] : dir.durable_entries) {
      if (node->is_dir) {
        target.Local_MkDir(name);
        restore(*node, *target.Local_Find_Folder(name));
      } else {
        target.Local_Write(name, node->durable.value_or(std::string()), false);
      }
    }
  }

  FolderPtr inner_;
  std::shared_ptr<Counter> counter_;
  NodePtr node_;
  std::map<std::string, FolderPtr> mounts_;  // compound views mounted through this wrapper
};

// A RAM copy of the real files and folders of `from` (a compound view is
// copied as the folder behind it).
inline std::shared_ptr<RAMFolder> ram_copy(Folder& from, const std::string& name = "copy") {
  auto copy = std::make_shared<RAMFolder>(name);
  FaultyFolder::Counter whole;
  whole.Track(from);
  whole.Restore_Durable(*copy);
  return copy;
}

inline std::shared_ptr<Analyzer> text_analyzer() {
  return std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<StandardTokenizer>(), std::make_shared<Normalizer>("", true, true),
      std::make_shared<SnowballStemmer>("en")});
}

inline std::shared_ptr<Analyzer> whitespace_analyzer() {
  return std::make_shared<PolyAnalyzer>(std::vector<AnalyzerPtr>{
      std::make_shared<Normalizer>("", true, true), std::make_shared<RegexTokenizer>("\\S+")});
}

// id: string; date: sortable string; body: full text; tags: whitespace
// full text; note: stored only; blob: bytes.
inline std::shared_ptr<Schema> test_schema() {
  auto schema = std::make_shared<Schema>();
  schema->Spec_Field("id", StringType());
  StringType date;
  date.Set_Sortable(true);
  schema->Spec_Field("date", date);
  schema->Spec_Field("body", FullTextType(text_analyzer()));
  schema->Spec_Field("tags", FullTextType(whitespace_analyzer()));
  StringType note;
  note.Set_Indexed(false);
  schema->Spec_Field("note", note);
  schema->Spec_Field("blob", BlobType(true));
  return schema;
}

}  // namespace engine::testing
