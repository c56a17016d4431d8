// Descriptions and exports of whole indexes (contracts in index_tools.h).
#include "library/index_tools.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "engine/index/index_reader.h"
#include "engine/index/snapshot.h"
#include "engine/search/searcher.h"
#include "engine/store/fs_folder.h"
#include "engine/util/error.h"
#include "engine/util/json.h"
#include "library/index_stores.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "library/runtime.h"
#include "storage/codec.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"
#include "storage/fs_util.h"

namespace zelse {
namespace {

// An index opened for reading, with what kind of folder it came from.
struct OpenedIndex {
  std::shared_ptr<engine::IndexReader> reader;
  const char* kind = "index";  // "index" or "encrypted tree"
  const char* format = "zelse";  // "zelse" or "lucy"
  std::optional<std::uint64_t> generation;  // a tree's (0: no manifest)
};

// Opens the index at `path` as the header describes; 0 or a negative code.
int32_t open_index(const char* path, const char* key_text, OpenedIndex& opened, std::string* failed) {
  std::error_code ec;
  if (path == nullptr || !std::filesystem::is_directory(path, ec)) return kFsNotAFolder;
  if (key_text != nullptr) {
    std::shared_ptr<engine::RAMFolder> folder;
    {
      const DecodedKey key(key_text);
      std::uint64_t generation = 0;
      if (const int32_t r = read_encrypted_tree(path, key, &folder, failed, &generation); r < 0) return r;
      opened.generation = generation;
    }
    opened.kind = "encrypted tree";
    engine::FolderPtr loaded = std::move(folder);
    if (std::shared_ptr<engine::RAMFolder> converted = import_lucy(loaded)) {
      opened.format = "lucy";
      loaded = std::move(converted);
    }
    opened.reader = engine::IndexReader::Open(loaded);
    return 0;
  }
  if (auto disk = std::make_shared<engine::FSFolder>(path); disk->Check()) {
    engine::FolderPtr folder = std::move(disk);
    if (std::shared_ptr<engine::RAMFolder> copy = import_lucy(folder)) {
      opened.format = "lucy";
      opened.reader = engine::IndexReader::Open(engine::FolderPtr(copy));
      return 0;
    }
  }
  opened.reader = engine::IndexReader::Open(std::string(path));
  return 0;
}

// The ingestion date of the first message in `sort` order among those with
// a date, or nothing.
std::optional<std::string> first_date(const std::shared_ptr<engine::IndexReader>& reader,
                                      const engine::SortSpec& sort) {
  auto searcher = engine::IndexSearcher::Over_Reader(reader, runtime_vars.schema);
  engine::QueryPtr q = get_query(runtime_vars.schema, "*:*", kLowestDate, kHighestDate);
  engine::Hits hits = searcher->Hits(*q, 0, 1, &sort);
  if (std::optional<engine::HitDoc> hit = hits.Next()) {
    const engine::FieldValue* date = hit->fields.Extract(field::kIngestionDate);
    if (date != nullptr && !date->is_blob) return date->bytes;
  }
  return std::nullopt;
}

// Bytes of each part of the index in `folder`: the components packed in the
// segments' cf.dat (by component name, summed over segments), "metadata"
// (snapshot, schema and segment JSON files) and "deletions".
std::map<std::string, double> component_bytes(engine::IndexReader& reader) {
  std::map<std::string, double> bytes;
  engine::Folder& folder = *reader.Get_Folder();
  // The size of a listed file; 0 for one that a commit in another process
  // removed since the listing (files of older commits, which go once a
  // newer commit is in place).
  auto size_of = [](engine::Folder& in, const std::string& name) {
    try {
      return static_cast<double>(in.Local_Open_Pieces(name).bytes.Size());
    } catch (const engine::NotFound&) {
      return 0.0;
    }
  };
  for (const engine::DirEntry& entry : folder.Local_List()) {
    if (!entry.is_dir) bytes["metadata"] += size_of(folder, entry.name);
  }
  for (const engine::SegmentView& view : reader.Segments()) {
    engine::FolderPtr seg = folder.Local_Find_Folder(view.reader->Name());
    if (!seg) continue;
    for (const engine::DirEntry& entry : seg->Local_List()) {
      if (entry.is_dir || entry.name == "cf.dat") continue;
      const std::string& name = entry.name;
      const bool json = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
      if (json || name.rfind("deletions", 0) == 0) {
        bytes[json ? "metadata" : "deletions"] += size_of(*seg, name);
      }
    }
    if (!seg->Local_Exists("cfmeta.json")) continue;
    engine::FileBytes meta = seg->Local_Open_In("cfmeta.json");
    engine::JsonPtr root(cJSON_ParseWithLength(meta.data.data(), meta.data.size()));
    const cJSON* files = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "files") : nullptr;
    if (!cJSON_IsObject(files)) throw engine::CorruptionError("malformed cfmeta.json in " + seg->Get_Path());
    for (const cJSON* item = files->child; item != nullptr; item = item->next) {
      const cJSON* length = cJSON_GetObjectItemCaseSensitive(item, "length");
      if (item->string != nullptr && cJSON_IsNumber(length)) bytes[item->string] += length->valuedouble;
    }
  }
  return bytes;
}

// Bytes of the regular files under `path`, at any depth.
double disk_bytes(const char* path) {
  double total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += static_cast<double>(size);
    }
  }
  return total;
}

void add_text(cJSON* object, const char* name, const std::optional<std::string>& text) {
  if (text) cJSON_AddStringToObject(object, name, text->c_str());
  else cJSON_AddNullToObject(object, name);
}

// Prints `object` unformatted; throws std::bad_alloc when cJSON cannot.
std::string print(const cJSON* object) {
  MallocPtr<char> text(cJSON_PrintUnformatted(object));
  if (!text) throw std::bad_alloc();
  return std::string(text.get());
}

// The stored fields an export gives, in this order whatever order a
// document holds them in (an index Lucy wrote has its own), so that the same
// messages always export as the same lines. filetype and hasfiles are left
// out: ingestion derives them.
constexpr const char* kExported[] = {
    field::kMessageId, field::kSenderId, field::kThreadId, field::kSendingApp, field::kIngestionDate,
    field::kChatType, field::kIsPublic, field::kText, field::kTags, field::kEntities, field::kAttachments,
    field::kFilename, field::kSenderName, field::kSenderAvatar, field::kSenderType, field::kRenderingBlob};

// A stored message as ingestion JSON (see export_messages).
std::string message_json(const engine::Doc& doc) {
  engine::JsonPtr object(cJSON_CreateObject());
  if (!object) throw std::bad_alloc();
  for (const char* name : kExported) {
    const engine::FieldValue* value = doc.Extract(name);
    if (value == nullptr) continue;
    const std::string_view n(name);
    if (n == field::kRenderingBlob) {
      MallocPtr<char> text =
          decompress_text(value->bytes.data(), value->bytes.size(), runtime_vars.ddict.get());
      if (!text) throw engine::CorruptionError("a stored rendering does not decompress");
      cJSON_AddStringToObject(object.get(), name, text.get());
    } else if (n == field::kEntities || n == field::kAttachments) {
      // Stored as the JSON text ingestion printed: given back as that value.
      cJSON* parsed = cJSON_ParseWithLength(value->bytes.data(), value->bytes.size());
      if (parsed == nullptr) parsed = cJSON_CreateString(value->bytes.c_str());
      cJSON_AddItemToObject(object.get(), name, parsed);
    } else {
      cJSON_AddStringToObject(object.get(), n == field::kFilename ? "attachmentNames" : name, value->bytes.c_str());
    }
  }
  return print(object.get());
}

// The description of `opened`, found at `path` (see describe_index).
int32_t describe_opened(const char* path, const OpenedIndex& opened, std::string& out) {
  engine::IndexReader& reader = *opened.reader;
  engine::JsonPtr object(cJSON_CreateObject());
  if (!object) throw std::bad_alloc();
  cJSON* o = object.get();
  cJSON_AddStringToObject(o, "kind", opened.kind);
  cJSON_AddStringToObject(o, "format", opened.format);
  if (opened.generation) cJSON_AddNumberToObject(o, "generation", static_cast<double>(*opened.generation));
  cJSON_AddNumberToObject(o, "messages", reader.Doc_Count());
  cJSON_AddNumberToObject(o, "deleted", reader.Del_Count());
  add_text(o, "oldest", first_date(opened.reader, get_sort_spec(2)));
  add_text(o, "newest", first_date(opened.reader, newest_first()));
  cJSON* segments = cJSON_AddArrayToObject(o, "segments");
  for (const engine::SegmentView& view : reader.Segments()) {
    cJSON* s = cJSON_CreateObject();
    cJSON_AddItemToArray(segments, s);
    cJSON_AddStringToObject(s, "name", view.reader->Name().c_str());
    const std::uint32_t deleted = view.deletions ? view.deletions->Count() : 0;
    cJSON_AddNumberToObject(s, "messages", view.reader->Doc_Count() - deleted);
    cJSON_AddNumberToObject(s, "deleted", deleted);
  }
  cJSON* components = cJSON_AddObjectToObject(o, "components");
  double total = 0;
  for (const auto& [name, bytes] : component_bytes(reader)) {
    cJSON_AddNumberToObject(components, name.c_str(), bytes);
    total += bytes;
  }
  cJSON_AddNumberToObject(o, "bytes", total);
  cJSON_AddNumberToObject(o, "disk_bytes", disk_bytes(path));
  out = print(o);
  return 0;
}

}  // namespace

int32_t describe_index(const char* path, const char* key_text, std::string& out, std::string* failed) {
  for (int attempt = 1;; ++attempt) {
    OpenedIndex opened;
    if (const int32_t r = open_index(path, key_text, opened, failed); r < 0) return r;
    try {
      return describe_opened(path, opened, out);
    } catch (const engine::Error&) {
      // The sizes are read by name after the reader opened: a commit in
      // another process may have removed files meanwhile. Described again
      // from the newest commit then, as a reader opens again.
      engine::Folder& folder = *opened.reader->Get_Folder();
      if (key_text != nullptr || std::string_view(opened.format) != "zelse" ||
          attempt >= engine::IndexReader::kOpenAttempts ||
          engine::Snapshot::Latest_Generation(folder) == opened.reader->Get_Snapshot().generation)
        throw;
    }
  }
}

int32_t export_messages(const char* path, const char* key_text, MessageLine line, void* context,
                        std::string* failed) {
  OpenedIndex opened;
  if (const int32_t r = open_index(path, key_text, opened, failed); r < 0) return r;
  const engine::IndexReader& reader = *opened.reader;
  for (std::uint32_t doc = 0; doc < reader.Doc_Max(); ++doc) {
    if (reader.Is_Deleted(doc)) continue;
    const std::string json = message_json(reader.Fetch_Doc(doc));
    if (line(json.c_str(), context) != 0) return 1;
  }
  return 0;
}

}  // namespace zelse
