/*
 * Keeps a table's fields in the order they were first specified, each found by name through
 * `nums_`, whose number indexes the parallel `names_` and `types_`. Spec_Field adds or replaces a
 * field; Fetch_Type and Field_Num look one up. Dump writes the fields as JSON under "fields" with
 * "format" 1, and Load reads that same shape back into a new Schema, throwing CorruptionError for
 * anything malformed. Since Load goes through Spec_Field, a name listed twice keeps its first
 * position and takes the later type.
 */
#include "engine/util/json.h"
#include "engine/plan/schema.h"

#include <cmath>
#include <limits>

#include <cjson/cJSON.h>

#include "engine/util/error.h"

namespace engine {
namespace {


const char* kind_name(FieldKind k) {
  switch (k) {
    case FieldKind::kString: return "string";
    case FieldKind::kFullText: return "fulltext";
    case FieldKind::kBlob: return "blob";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

}  // namespace

// Respecifying an existing name replaces its type but keeps its number. With fields a, b,
// specifying a again leaves a at 0.
void Schema::Spec_Field(const std::string& name, FieldType type) {
  if (name.empty()) throw InvalidArgument("a field needs a name");
  auto it = nums_.find(name);
  if (it != nums_.end()) {
    types_[static_cast<std::size_t>(it->second)] = std::move(type);
    return;
  }
  // The number is the next index, which keeps `nums_`, `names_` and `types_` aligned.
  nums_[name] = static_cast<int>(names_.size());
  names_.push_back(name);
  types_.push_back(std::move(type));
}

const FieldType* Schema::Fetch_Type(const std::string& name) const {
  auto it = nums_.find(name);
  // The pointer points into `types_`, so a later Spec_Field that adds a field may reallocate the
  // vector and leave it dangling.
  return it == nums_.end() ? nullptr : &types_[static_cast<std::size_t>(it->second)];
}

int Schema::Field_Num(const std::string& name) const {
  auto it = nums_.find(name);
  // An unknown name gives -1, never a valid index.
  return it == nums_.end() ? -1 : it->second;
}

std::string Schema::Dump() const {
  JsonPtr root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "format", 1);
  cJSON* fields = cJSON_AddArrayToObject(root.get(), "fields");
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const FieldType& t = types_[i];
    cJSON* f = cJSON_CreateObject();
    cJSON_AddStringToObject(f, "name", names_[i].c_str());
    cJSON_AddStringToObject(f, "type", kind_name(t.Kind()));
    cJSON_AddBoolToObject(f, "indexed", t.Indexed());
    cJSON_AddBoolToObject(f, "stored", t.Stored());
    cJSON_AddBoolToObject(f, "sortable", t.Sortable());
    cJSON_AddNumberToObject(f, "boost", t.Boost());
    // Load requires an analyzer for a full-text field, so it must be written here when present.
    if (t.Get_Analyzer()) cJSON_AddItemToObject(f, "analyzer", t.Get_Analyzer()->Dump());
    cJSON_AddItemToArray(fields, f);
  }
  char* text = cJSON_Print(root.get());
  // cJSON_Print returns null when it cannot allocate. Its buffer is copied into `out`, then freed
  // with cJSON_free.
  if (!text) throw std::bad_alloc();
  std::string out(text);
  cJSON_free(text);
  return out;
}

std::shared_ptr<Schema> Schema::Load(std::string_view json) {
  JsonPtr root(cJSON_ParseWithLength(json.data(), json.size()));
  // JSON that fails to parse leaves `root` null, so `fields` is null and the check below throws.
  const cJSON* fields = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "fields") : nullptr;
  if (!cJSON_IsArray(fields)) throw CorruptionError("malformed schema");
  auto schema = std::make_shared<Schema>();
  for (const cJSON* f = fields->child; f != nullptr; f = f->next) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(f, "name");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(f, "type");
    if (!cJSON_IsString(name) || !cJSON_IsString(type)) throw CorruptionError("malformed schema field");
    const std::string kind = type->valuestring;
    // A flag that is missing, false or not a boolean reads as false.
    auto flag = [&](const char* key) { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(f, key)); };
    const cJSON* boost = cJSON_GetObjectItemCaseSensitive(f, "boost");
    // A boost a float cannot hold is damage (converting it would be undefined).
    if (cJSON_IsNumber(boost) && !(std::fabs(boost->valuedouble) <= std::numeric_limits<float>::max()))
      throw CorruptionError("malformed schema field boost");
    if (kind == "string") {
      StringType t;
      t.Set_Indexed(flag("indexed"));
      t.Set_Stored(flag("stored"));
      t.Set_Sortable(flag("sortable"));
      if (cJSON_IsNumber(boost)) t.Set_Boost(static_cast<float>(boost->valuedouble));
      schema->Spec_Field(name->valuestring, t);
    } else if (kind == "fulltext") {
      const cJSON* analyzer = cJSON_GetObjectItemCaseSensitive(f, "analyzer");
      // Without an analyzer a full-text field cannot be built, so its absence counts as damage.
      if (!analyzer) throw CorruptionError("full-text field without an analyser");
      FullTextType t(Analyzer::Load(analyzer));
      t.Set_Indexed(flag("indexed"));
      t.Set_Stored(flag("stored"));
      if (cJSON_IsNumber(boost)) t.Set_Boost(static_cast<float>(boost->valuedouble));
      schema->Spec_Field(name->valuestring, t);
    } else if (kind == "blob") {
      // A blob keeps only its stored flag; "indexed", "sortable" and "boost" are ignored for it.
      schema->Spec_Field(name->valuestring, BlobType(flag("stored")));
    } else {
      // Any type name that Dump never writes is rejected rather than skipped.
      throw CorruptionError("unknown field type " + kind);
    }
  }
  return schema;
}

}  // namespace engine
