// Shared fixtures of the engine tests: the two folder media (every folder and
// index behaviour runs on both), a fault-injecting folder, and a small schema.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/analysis/analyzer.h"
#include "engine/plan/schema.h"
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

// Wraps a folder (and every sub-folder reached through it) and fails the
// n-th mutating operation (write, rename, delete, mkdir, sync) with an
// IOError, as a crash at that point would stop a commit.
class FaultyFolder final : public Folder {
 public:
  struct Counter {
    int fail_at = -1;  // 1-based; -1 never
    int seen = 0;
    bool tick() { return ++seen == fail_at; }
  };
  FaultyFolder(FolderPtr inner, std::shared_ptr<Counter> counter)
      : Folder(inner->Get_Path()), inner_(std::move(inner)), counter_(std::move(counter)) {}

  bool Local_Exists(const std::string& n) override { return inner_->Local_Exists(n); }
  bool Local_Is_Directory(const std::string& n) override { return inner_->Local_Is_Directory(n); }
  FolderPtr Local_Find_Folder(const std::string& n) override {
    FolderPtr sub = inner_->Local_Find_Folder(n);
    if (!sub || sub->Is_Compound()) return sub;
    return std::make_shared<FaultyFolder>(sub, counter_);
  }
  std::vector<DirEntry> Local_List() override { return inner_->Local_List(); }
  bool Local_MkDir(const std::string& n) override {
    fail("mkdir");
    return inner_->Local_MkDir(n);
  }
  FileBytes Local_Open_In(const std::string& n) override { return inner_->Local_Open_In(n); }
  void Local_Write(const std::string& n, std::string b, bool sync) override {
    fail("write");
    inner_->Local_Write(n, std::move(b), sync);
  }
  bool Local_Delete(const std::string& n) override {
    fail("delete");
    return inner_->Local_Delete(n);
  }
  void Local_Rename(const std::string& f, const std::string& t) override {
    fail("rename");
    inner_->Local_Rename(f, t);
  }
  void Local_Sync() override {
    fail("sync");
    inner_->Local_Sync();
  }
  void Local_Mount(const std::string& n, FolderPtr v) override { inner_->Local_Mount(n, std::move(v)); }
  std::unique_ptr<Lock> Obtain_Write_Lock() override { return inner_->Obtain_Write_Lock(); }

 private:
  void fail(const char* what) {
    if (counter_->tick()) throw IOError(std::string("injected failure: ") + what);
  }
  FolderPtr inner_;
  std::shared_ptr<Counter> counter_;
};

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
