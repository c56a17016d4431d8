// Schema: the fields of an index and their types, in declaration order.
//   StringType    the whole value is one term; indexed, stored, sortable flags
//   FullTextType  analysed into terms by its analyser; indexed and stored
//   BlobType      bytes, stored only
// Saved with every commit as schema_<gen>.json and read back by readers, so
// a searcher analyses queries exactly as the writer analysed documents.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/analyzer.h"

namespace engine {

enum class FieldKind { kString, kFullText, kBlob };

class FieldType {
 public:
  FieldKind Kind() const { return kind_; }
  bool Indexed() const { return indexed_; }
  bool Stored() const { return stored_; }
  bool Sortable() const { return sortable_; }
  float Boost() const { return boost_; }
  const AnalyzerPtr& Get_Analyzer() const { return analyzer_; }  // null unless full text
  bool Is_Text() const { return kind_ != FieldKind::kBlob; }

  void Set_Indexed(bool v) { indexed_ = v && kind_ != FieldKind::kBlob; }
  void Set_Stored(bool v) { stored_ = v; }
  void Set_Sortable(bool v) { sortable_ = v && kind_ == FieldKind::kString; }
  void Set_Boost(float v) { boost_ = v; }

 protected:
  FieldType(FieldKind kind, bool indexed, bool stored, AnalyzerPtr analyzer)
      : kind_(kind), indexed_(indexed), stored_(stored), analyzer_(std::move(analyzer)) {}

 private:
  FieldKind kind_;
  bool indexed_;
  bool stored_;
  bool sortable_ = false;
  float boost_ = 1.0f;
  AnalyzerPtr analyzer_;
};

class StringType : public FieldType {
 public:
  StringType() : FieldType(FieldKind::kString, true, true, nullptr) {}
};

class FullTextType : public FieldType {
 public:
  explicit FullTextType(AnalyzerPtr analyzer)
      : FieldType(FieldKind::kFullText, true, true, std::move(analyzer)) {}
};

class BlobType : public FieldType {
 public:
  explicit BlobType(bool stored) : FieldType(FieldKind::kBlob, false, stored, nullptr) {}
};

class Schema {
 public:
  // Declares a field; a field of the same name is replaced in place.
  void Spec_Field(const std::string& name, FieldType type);
  // The field's type, or nullptr when the schema has no such field.
  const FieldType* Fetch_Type(const std::string& name) const;
  // Field number in declaration order, or -1.
  int Field_Num(const std::string& name) const;
  const std::vector<std::string>& Field_Names() const { return names_; }
  const FieldType& Type_At(int num) const { return types_[static_cast<std::size_t>(num)]; }
  std::size_t Num_Fields() const { return names_.size(); }

  std::string Dump() const;
  // Throws CorruptionError when the text is not a schema.
  static std::shared_ptr<Schema> Load(std::string_view json);

 private:
  std::vector<std::string> names_;
  std::vector<FieldType> types_;
  std::unordered_map<std::string, int> nums_;
};

using SchemaPtr = std::shared_ptr<const Schema>;

}  // namespace engine
