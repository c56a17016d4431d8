/*
 * Serializes one commit's record to compact JSON and reads it back. Dump seals the text with a
 * checksum member placed last, and Load checks that checksum before it parses anything. Load also
 * accepts only the index's own file names. Latest_Generation picks the highest-numbered snapshot
 * file in a folder. Read loads that snapshot and then verifies every metadata file it lists
 * against its recorded checksum.
 */
#include "engine/util/json.h"
#include "engine/index/snapshot.h"

#include <cjson/cJSON.h>

#include "engine/util/checksum.h"
#include "engine/util/error.h"
#include "engine/util/file_names.h"

namespace engine {
namespace {


// Dump writes exactly these bytes and Load finds them with rfind, so the two must agree byte for
// byte.
constexpr std::string_view kChecksumKey = ",\"checksum\":\"";

}  // namespace

std::string Snapshot::Dump() const {
  JsonPtr root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "format", 1);
  cJSON_AddNumberToObject(root.get(), "generation", static_cast<double>(generation));
  cJSON_AddStringToObject(root.get(), "schema", schema_file.c_str());
  cJSON* segs = cJSON_AddArrayToObject(root.get(), "segments");
  for (const SegmentEntry& s : segments) {
    cJSON* e = cJSON_CreateObject();
    cJSON_AddStringToObject(e, "name", s.name.c_str());
    cJSON_AddNumberToObject(e, "doc_count", s.doc_count);
    if (!s.deletions.empty()) {
      cJSON_AddStringToObject(e, "deletions", s.deletions.c_str());
      cJSON_AddNumberToObject(e, "del_count", s.del_count);
    }
    cJSON_AddItemToArray(segs, e);
  }
  cJSON* sums = cJSON_AddObjectToObject(root.get(), "checksums");
  for (const auto& [path, hex] : checksums) cJSON_AddStringToObject(sums, path.c_str(), hex.c_str());
  char* text = cJSON_PrintUnformatted(root.get());
  if (!text) throw std::bad_alloc();
  std::string body(text);
  cJSON_free(text);
  // Dropping the closing brace leaves the exact prefix that Load checksums as text.substr(0, at).
  body.pop_back();  // the closing brace; the checksum member goes last
  return body + std::string(kChecksumKey) + checksum_hex(body) + "\"}";
}

Snapshot Snapshot::Load(std::string_view text, const std::string& what) {
  const std::size_t at = text.rfind(kChecksumKey);
  // The text must end right after the key, 16 hex digits and the two bytes `"}`, so any appended
  // or cut byte fails here.
  if (at == std::string_view::npos || text.size() != at + kChecksumKey.size() + 16 + 2 ||
      text.substr(at + kChecksumKey.size(), 16) != checksum_hex(text.substr(0, at)))
    throw CorruptionError("damaged snapshot " + what);
  // Parsing happens only after the checksum matched; a failed parse leaves root null, which is
  // reported as malformed below.
  JsonPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  const cJSON* gen = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "generation") : nullptr;
  const cJSON* schema = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "schema") : nullptr;
  const cJSON* segs = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "segments") : nullptr;
  const cJSON* sums = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "checksums") : nullptr;
  // 2^53 is where doubles, in which cJSON holds numbers, stop representing every integer exactly.
  const std::optional<std::uint64_t> generation = json_count(gen, std::uint64_t{1} << 53);
  if (!generation || !cJSON_IsString(schema) || !cJSON_IsArray(segs) || !cJSON_IsObject(sums) ||
      !file_names::number_in(schema->valuestring, "schema_", ".json"))
    throw CorruptionError("malformed snapshot " + what);
  Snapshot s;
  s.generation = *generation;
  s.schema_file = schema->valuestring;
  // Every name is one of the index's own, so that no path outside the index
  // is ever read, written or removed on a snapshot's word.
  for (const cJSON* e = segs->child; e != nullptr; e = e->next) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(e, "name");
    // Bounding doc_count by 0xffffffff keeps the cast to uint32 below from truncating.
    const std::optional<std::uint64_t> count = json_count(cJSON_GetObjectItemCaseSensitive(e, "doc_count"), 0xffffffffu);
    const cJSON* del = cJSON_GetObjectItemCaseSensitive(e, "deletions");
    if (!cJSON_IsString(name) || !count || !file_names::is_segment(name->valuestring))
      throw CorruptionError("malformed snapshot " + what);
    SegmentEntry entry;
    entry.name = name->valuestring;
    entry.doc_count = static_cast<std::uint32_t>(*count);
    // When "deletions" is absent, entry.deletions stays empty, which mirrors what Dump omits.
    if (cJSON_IsString(del)) {
      const std::string_view path = del->valuestring;
      const std::optional<std::uint64_t> del_count =
          json_count(cJSON_GetObjectItemCaseSensitive(e, "del_count"), entry.doc_count);
      // The path must sit in the segment's own directory, e.g. seg_3 with "seg_3/deletions_7.bin".
      if (!del_count || path.substr(0, entry.name.size() + 1) != entry.name + "/" ||
          !file_names::number_in(path.substr(entry.name.size() + 1), "deletions_", ".bin"))
        throw CorruptionError("malformed snapshot " + what);
      entry.deletions = path;
      entry.del_count = static_cast<std::uint32_t>(*del_count);
    }
    s.segments.push_back(std::move(entry));
  }
  for (const cJSON* e = sums->child; e != nullptr; e = e->next) {
    if (!e->string || !cJSON_IsString(e) || !file_names::is_index_path(e->string))
      throw CorruptionError("malformed snapshot " + what);
    // A repeated key overwrites the earlier entry.
    s.checksums[e->string] = e->valuestring;
  }
  return s;
}

std::optional<std::uint64_t> Snapshot::Latest_Generation(Folder& folder) {
  std::optional<std::uint64_t> latest;
  for (const DirEntry& e : folder.Local_List()) {
    if (e.is_dir) continue;
    // Generations compare as numbers, so snapshot_10 beats snapshot_9; directories and other names
    // are skipped.
    if (auto gen = file_names::number_in(e.name, "snapshot_", ".json"))
      if (!latest || *gen > *latest) latest = gen;
  }
  return latest;
}

Snapshot Snapshot::Read(Folder& folder, std::uint64_t generation, FileBytes* schema) {
  const std::string name = file_names::snapshot(generation);
  FileBytes bytes = folder.Local_Open_In(name);
  Snapshot s = Load(bytes.data, folder.Get_Path() + "/" + name);
  for (const auto& [path, hex] : s.checksums) {
    FileBytes file = folder.Open_In(path);
    if (checksum_hex(file.data) != hex) throw CorruptionError("checksum mismatch in " + folder.Get_Path() + "/" + path);
    // The schema bytes are handed over only after their checksum matched; if the schema file is
    // not listed, *schema is left untouched.
    if (schema != nullptr && path == s.schema_file) *schema = std::move(file);
  }
  return s;
}

std::optional<Snapshot> Snapshot::Read_Latest(Folder& folder) {
  const std::optional<std::uint64_t> gen = Latest_Generation(folder);
  if (!gen) return std::nullopt;
  // With no snapshot file this gives nothing; any failure in Read propagates.
  return Read(folder, *gen);
}

}  // namespace engine
