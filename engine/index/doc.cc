/*
 * Holds a document's fields in a vector, in first-stored order. Every store goes through put,
 * which overwrites an existing field's value in place so a re-stored field keeps its position;
 * Extract looks fields up linearly.
 */
#include "engine/index/doc.h"

#include "engine/analysis/analyzer.h"
#include "engine/util/error.h"

namespace engine {

void Doc::Store(const std::string& field, std::string text) {
  if (!valid_utf8(text)) throw InvalidArgument("value of field " + field + " is not valid UTF-8");
  put(field, FieldValue{std::move(text), false});
}

void Doc::Store_Trusted(const std::string& field, std::string text) {
  put(field, FieldValue{std::move(text), false});
}

void Doc::Store_Blob(const std::string& field, std::string bytes) {
  put(field, FieldValue{std::move(bytes), true});
}

const FieldValue* Doc::Extract(const std::string& field) const {
  for (const auto& [name, value] : fields_)
    if (name == field) return &value;
  return nullptr;
}

void Doc::put(const std::string& field, FieldValue value) {
  for (auto& [name, existing] : fields_) {
    if (name == field) {
      existing = std::move(value);
      return;
    }
  }
  fields_.emplace_back(field, std::move(value));
}

}  // namespace engine
