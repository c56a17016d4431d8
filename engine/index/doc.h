// Doc: one document, field name to value. Text values must be valid UTF-8
// (checked when stored); blob values are arbitrary bytes. Storing a field
// again replaces its value.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace engine {

struct FieldValue {
  std::string bytes;
  bool is_blob = false;
};

class Doc {
 public:
  // Throws InvalidArgument when `text` is not valid UTF-8.
  void Store(const std::string& field, std::string text);
  void Store_Blob(const std::string& field, std::string bytes);
  // For text read back from a verified index, where it was checked when
  // first stored.
  void Store_Trusted(const std::string& field, std::string text);
  // The value of `field`, or nullptr.
  const FieldValue* Extract(const std::string& field) const;
  const std::vector<std::pair<std::string, FieldValue>>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  void put(const std::string& field, FieldValue value);
  std::vector<std::pair<std::string, FieldValue>> fields_;
};

}  // namespace engine
