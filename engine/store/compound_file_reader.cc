/*
 * Packs a segment folder's files into one data file with a JSON list of spans, and serves them
 * back through a read-only folder view. Write gathers the folder's loose non-JSON files as pieces.
 * Write_Packed joins them end to end, moves each file's hash marks to its place in cf.dat, and
 * writes cf.dat and then cfmeta.json, synced. Write then deletes the originals. Open parses
 * cfmeta.json, checks every span against cf.dat's size and builds the reader. Each Local_ method
 * looks the name up in the span map first: a packed name is answered from cf.dat or refused, and
 * any other name passes to the real folder.
 */
#include "engine/util/json.h"
#include "engine/store/compound_file_reader.h"

#include <cjson/cJSON.h>

#include <algorithm>

#include "engine/store/ram_folder.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"

namespace engine {
namespace {

constexpr const char* kData = "cf.dat";
constexpr const char* kMeta = "cfmeta.json";

// Compares the last five bytes, so a name of exactly ".json" matches and shorter names never do.
bool ends_with_json(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}


}  // namespace

const char* CompoundFileReader::Data_Name() { return kData; }

void CompoundFileWriter::Write_Packed(Folder& folder, std::map<std::string, FilePieces> files) {
  FilePieces data;
  // Starts true only for a non-empty map, and each file's flag is ANDed in below. So an empty map
  // gives an unauthenticated cf.dat, and one unchecked file makes all of cf.dat unchecked.
  data.identity.authenticated = !files.empty();
  JsonPtr root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "format", 1);
  cJSON* spans = cJSON_AddObjectToObject(root.get(), "files");
  for (auto& [name, file] : files) {
    // Packed back to back: every byte of cf.dat belongs to a file whose own
    // checksum covers it.
    const std::uint64_t offset = data.bytes.Size();
    // The std::map is walked in key order, so files lie in cf.dat sorted by name. For example, "a"
    // of 10 bytes and "b" of 4 bytes get offsets 0 and 10.
    cJSON* span = cJSON_AddObjectToObject(spans, name.c_str());
    cJSON_AddNumberToObject(span, "offset", static_cast<double>(offset));
    cJSON_AddNumberToObject(span, "length", static_cast<double>(file.bytes.Size()));
    data.bytes.Append(file.bytes);
    // Marks are relative to their own file; adding the offset moves them into cf.dat, so a mark
    // 2..6 in "b" becomes 12..16.
    for (HashMark& mark : file.marks)
      data.marks.push_back(HashMark{offset + mark.begin, offset + mark.end, std::move(mark.state)});
    data.identity.authenticated = data.identity.authenticated && file.identity.authenticated;
  }
  files.clear();
  char* text = cJSON_PrintUnformatted(root.get());
  // cJSON_PrintUnformatted gives null when it cannot allocate.
  if (text == nullptr) throw std::bad_alloc();
  std::string meta(text);
  cJSON_free(text);
  // cf.dat is written and synced before cfmeta.json, so a written cfmeta.json always has its
  // cf.dat beside it.
  folder.Local_Write_Pieces(kData, std::move(data), true);
  folder.Local_Write(kMeta, std::move(meta), true);
}

void CompoundFileWriter::Write_Packed(Folder& folder, std::map<std::string, std::string> files) {
  std::map<std::string, FilePieces> pieces;
  // Each buffer becomes one piece of its own with a default identity, hence unchecked.
  for (auto& [name, bytes] : files) pieces[name].bytes.Append(own_piece(std::move(bytes)));
  Write_Packed(folder, std::move(pieces));
}

void CompoundFileWriter::Write(Folder& folder) {
  std::map<std::string, FilePieces> files;
  for (const DirEntry& entry : folder.Local_List()) {
    // Skips cf.dat itself, so it is never packed into itself. JSON files, cfmeta.json included,
    // stay loose.
    if (entry.is_dir || entry.name == kData || ends_with_json(entry.name)) continue;
    files[entry.name] = folder.Local_Open_Pieces(entry.name);
  }
  // Names are taken before the map is moved away. Originals are deleted only after both packed
  // files are written, so a failed write leaves them in place.
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.first);
  Write_Packed(folder, std::move(files));
  for (const std::string& name : names) folder.Local_Delete(name);
}

std::shared_ptr<CompoundFileReader> CompoundFileReader::Open(FolderPtr real) {
  const std::string where = real->Get_Path();
  FileBytes meta = real->Local_Open_In(kMeta);
  FilePieces data = real->Local_Open_Pieces(kData);
  // A parse failure gives null; `files` is then null and the check below throws CorruptionError.
  JsonPtr root(cJSON_ParseWithLength(meta.data.data(), meta.data.size()));
  const cJSON* files = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "files") : nullptr;
  if (!cJSON_IsObject(files)) throw CorruptionError("malformed cfmeta.json in " + where);
  std::map<std::string, Span> spans;
  const std::uint64_t size = data.bytes.Size();
  for (const cJSON* item = files->child; item != nullptr; item = item->next) {
    // The length is bounded by what remains after the offset, so offset plus length never passes
    // cf.dat's end. For example, with 100 bytes and offset 90, the length may be at most 10. The
    // length is read only with a valid offset, so `size - *offset` cannot wrap.
    const std::optional<std::uint64_t> offset = json_count(cJSON_GetObjectItemCaseSensitive(item, "offset"), size);
    const std::optional<std::uint64_t> length =
        offset ? json_count(cJSON_GetObjectItemCaseSensitive(item, "length"), size - *offset) : std::nullopt;
    if (!item->string || !length) throw CorruptionError("malformed cfmeta.json in " + where);
    // A repeated name keeps its last span.
    spans[item->string] = Span{static_cast<std::size_t>(*offset), static_cast<std::size_t>(*length)};
  }
  auto reader = std::shared_ptr<CompoundFileReader>(
      new CompoundFileReader(std::move(real), std::move(data), std::move(spans)));
  reader->meta_sum_ = checksum(meta.data);
  return reader;
}

CompoundFileReader::CompoundFileReader(FolderPtr real, FilePieces data,
                                       std::map<std::string, Span> files)
    : Folder(real->Get_Path()), real_(std::move(real)), data_(std::move(data)),
      files_(std::move(files)) {}

bool CompoundFileReader::Local_Exists(const std::string& name) {
  return files_.count(name) > 0 || real_->Local_Exists(name);
}

// A packed name is never a directory, even when the real folder holds one of that name.
bool CompoundFileReader::Local_Is_Directory(const std::string& name) {
  return files_.count(name) == 0 && real_->Local_Is_Directory(name);
}

EntryKind CompoundFileReader::Local_Kind(const std::string& name) {
  return files_.count(name) ? EntryKind::kFile : real_->Local_Kind(name);
}

FolderPtr CompoundFileReader::Local_Find_Folder(const std::string& name) {
  // No sub-folder for a packed name, so path walks never reach a real folder hidden behind it.
  return files_.count(name) ? nullptr : real_->Local_Find_Folder(name);
}

std::vector<DirEntry> CompoundFileReader::Local_List() {
  std::vector<DirEntry> entries = real_->Local_List();
  for (const auto& file : files_) {
    const std::string& name = file.first;
    // A name both real and packed is listed once, with the real entry's is_dir. The sort keeps the
    // order stable across calls.
    if (std::none_of(entries.begin(), entries.end(),
                     [name = name](const DirEntry& e) { return e.name == name; }))
      entries.push_back(DirEntry{name, false});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool CompoundFileReader::Local_MkDir(const std::string& name) {
  return files_.count(name) == 0 && real_->Local_MkDir(name);
}

FileBytes CompoundFileReader::Local_Open_In(const std::string& name) {
  auto it = files_.find(name);
  if (it == files_.end()) return real_->Local_Open_In(name);
  // The identity of the slice of cf.dat, so the packed file is verified as that part.
  const FileIdentity identity = part_of(data_.identity, it->second.offset, it->second.length);
  // As one buffer: in place when the part lies in one piece, else a copy.
  Piece part = data_.bytes.Contiguous(it->second.offset, it->second.length);
  return FileBytes{std::move(part.owner), part.data, identity};
}

FilePieces CompoundFileReader::Local_Open_Pieces(const std::string& name) {
  auto it = files_.find(name);
  if (it == files_.end()) return real_->Local_Open_Pieces(name);
  // The slice stays as pieces, never joined.
  return part_of(data_, it->second.offset, it->second.length);
}

void CompoundFileReader::Local_Write_Pieces(const std::string& name, FilePieces pieces, bool sync) {
  // Only packed names are refused; new files still go to the real folder.
  if (files_.count(name)) throw IOError("cannot overwrite virtual file " + name);
  real_->Local_Write_Pieces(name, std::move(pieces), sync);
}

void CompoundFileReader::Local_Write(const std::string& name, std::string bytes, bool sync) {
  if (files_.count(name)) throw IOError("cannot overwrite virtual file " + name);
  real_->Local_Write(name, std::move(bytes), sync);
}

std::unique_ptr<OutFile> CompoundFileReader::Local_Open_Out(const std::string& name) {
  if (files_.count(name)) throw IOError("cannot overwrite virtual file " + name);
  return real_->Local_Open_Out(name);
}

void CompoundFileReader::Local_Delete_Tree(const std::string& name) {
  if (files_.count(name)) throw IOError("cannot remove virtual file " + name);
  real_->Local_Delete_Tree(name);
}

bool CompoundFileReader::Local_Exchange(const std::string& a, const std::string& b) {
  if (files_.count(a) || files_.count(b)) throw IOError("cannot exchange virtual file " + a);
  return real_->Local_Exchange(a, b);
}

bool CompoundFileReader::Local_Delete(const std::string& name) {
  // Reports false for a packed name rather than throwing, unlike Local_Delete_Tree.
  return files_.count(name) == 0 && real_->Local_Delete(name);
}

void CompoundFileReader::Local_Rename(const std::string& from, const std::string& to) {
  if (files_.count(from) || files_.count(to)) throw IOError("cannot rename virtual file " + from);
  real_->Local_Rename(from, to);
}

void CompoundFileReader::Local_Sync() { real_->Local_Sync(); }

std::unique_ptr<RAMFileHandle> CompoundFileReader::Local_Open_FileHandle(const std::string& name,
                                                                         std::uint32_t flags) {
  if (files_.count(name)) return nullptr;
  return real_->Local_Open_FileHandle(name, flags);
}

void CompoundFileReader::Local_Mount(const std::string& name, FolderPtr view) {
  real_->Local_Mount(name, std::move(view));
}

std::unique_ptr<Lock> CompoundFileReader::Obtain_Write_Lock() {
  // Always throws; the view is never the root of an index being written.
  throw LockError("a compound-file view cannot be locked: " + Get_Path());
}

}  // namespace engine
