/*
 * Turns a fuzz input into a map of relative paths to file bytes and back, and rewrites integrity
 * data so that mutated index bytes still reach the engine's decoders. A target parses a bundle,
 * optionally re-seals it, and writes it below a folder; seeds go the other way: read a folder,
 * unpack each segment's cf.dat into loose components, write a bundle. Re-sealing runs in a fixed
 * order: loose components are footered and packed, footers inside cf.dat are redone, deletion
 * footers are redone, and the snapshot comes last because its checksums cover all the files
 * resealed before it.
 */
#include "fuzz/support/index_bundle.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "engine/store/compound_file_reader.h"
#include "engine/store/ram_folder.h"
#include "engine/util/checksum.h"
#include "engine/util/json.h"
#include "fuzz/support/fuzz_env.h"

namespace zelse::fuzz {
namespace {

namespace fs = std::filesystem;

using Json = engine::JsonPtr;

// The snapshot text is taken to end with this member followed by the hex digest and a closing
// brace.
constexpr std::string_view kSnapshotChecksum = ",\"checksum\":\"";
constexpr const char* kPacked = "cf.dat";
constexpr const char* kPackedMeta = "cfmeta.json";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Overwrites the last 8 bytes of `bytes` with the checksum of the rest.
void reseal_footer(char* bytes, std::size_t size) {
  // Too short to hold a footer, so the bytes stay as they are.
  if (size < 8) return;
  const std::uint64_t sum = engine::checksum(std::string_view(bytes, size - 8));
  // Little-endian: for a 20-byte component, bytes 0..11 are summed and the low byte of the sum
  // lands at offset 12.
  for (int i = 0; i < 8; ++i) bytes[size - 8 + i] = static_cast<char>(sum >> (8 * i));
}

std::string printed(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  if (text == nullptr) return {};
  std::string out(text);
  cJSON_free(text);
  return out;
}

// "seg_1/lexicon.dat" -> {"seg_1", "lexicon.dat"}; nullopt for root files.
std::optional<std::pair<std::string, std::string>> split_segment_path(const std::string& path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return std::make_pair(path.substr(0, slash), path.substr(slash + 1));
}

bool is_loose_component(const std::string& name) {
  return name != kPacked && !ends_with(name, ".json") && !starts_with(name, "deletions_");
}

// Each loose component is footered before packing, and the segment's cf.dat and cfmeta.json are
// overwritten by the new pack, so any packed copy the input held for that segment is lost.
void pack_loose_components(IndexFiles& files) {
  std::map<std::string, std::map<std::string, std::string>> loose;  // segment -> name -> bytes
  for (auto it = files.begin(); it != files.end();) {
    const auto parts = split_segment_path(it->first);
    if (parts && is_loose_component(parts->second)) {
      std::string bytes = std::move(it->second);
      reseal_footer(bytes.data(), bytes.size());
      loose[parts->first][parts->second] = std::move(bytes);
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  // Packed by the engine's own writer, so the packing follows its format.
  for (const auto& [segment, components] : loose) {
    auto scratch = std::make_shared<engine::RAMFolder>("pack");
    engine::CompoundFileWriter::Write_Packed(*scratch, components);
    files[segment + "/" + kPacked] = std::string(scratch->Open_In(kPacked).data);
    files[segment + "/" + kPackedMeta] = std::string(scratch->Open_In(kPackedMeta).data);
  }
}

// Recomputes the footers of the components cfmeta.json places in cf.dat.
void reseal_packed_components(IndexFiles& files) {
  for (auto& [path, meta_text] : files) {
    const auto parts = split_segment_path(path);
    if (!parts || parts->second != kPackedMeta) continue;
    auto data = files.find(parts->first + "/" + kPacked);
    if (data == files.end()) continue;
    Json meta(cJSON_ParseWithLength(meta_text.data(), meta_text.size()));
    const cJSON* spans = meta ? cJSON_GetObjectItemCaseSensitive(meta.get(), "files") : nullptr;
    if (!cJSON_IsObject(spans)) continue;
    std::string& bytes = data->second;
    for (const cJSON* span = spans->child; span != nullptr; span = span->next) {
      const cJSON* offset = cJSON_GetObjectItemCaseSensitive(span, "offset");
      const cJSON* length = cJSON_GetObjectItemCaseSensitive(span, "length");
      // A span that is negative or reaches past cf.dat is skipped rather than clamped, so a
      // damaged cfmeta.json cannot make the reseal write outside the string.
      if (!cJSON_IsNumber(offset) || !cJSON_IsNumber(length) || offset->valuedouble < 0 ||
          length->valuedouble < 0 || offset->valuedouble + length->valuedouble > static_cast<double>(bytes.size()))
        continue;
      reseal_footer(bytes.data() + static_cast<std::size_t>(offset->valuedouble),
                    static_cast<std::size_t>(length->valuedouble));
    }
  }
}

// The name of the newest snapshot at the root, as the engine picks it.
std::optional<std::string> newest_snapshot(const IndexFiles& files) {
  std::optional<std::string> best;
  unsigned long long best_gen = 0;
  for (const auto& [path, bytes] : files) {
    if (!starts_with(path, "snapshot_") || !ends_with(path, ".json")) continue;
    // Drops "snapshot_" (9 characters) and ".json" (5): "snapshot_12.json" gives "12". Eighteen
    // digits at most keeps stoull below overflow.
    const std::string digits = path.substr(9, path.size() - 9 - 5);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long long gen = std::stoull(digits);
    // Strictly greater, so on equal generations ("snapshot_01.json", "snapshot_1.json") the first
    // in map order wins.
    if (!best || gen > best_gen) {
      best = path;
      best_gen = gen;
    }
  }
  return best;
}

void reseal_snapshot(IndexFiles& files) {
  const std::optional<std::string> name = newest_snapshot(files);
  if (!name) return;
  std::string& text = files[*name];
  const std::size_t at = text.rfind(kSnapshotChecksum);
  if (at == std::string::npos) return;
  // Everything before the last checksum member. Adding "}" makes it a complete object again:
  // `{"a":1,"checksum":"x"}` gives `{"a":1` and parses as `{"a":1}`.
  std::string body = text.substr(0, at);
  Json root(cJSON_Parse((body + "}").c_str()));
  cJSON* sums = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "checksums") : nullptr;
  if (cJSON_IsObject(sums)) {
    for (cJSON* e = sums->child; e != nullptr; e = e->next) {
      // Only string entries naming a file present in the bundle are rewritten, and others keep
      // their old value.
      if (e->string == nullptr || !cJSON_IsString(e)) continue;
      auto listed = files.find(e->string);
      if (listed != files.end()) cJSON_SetValuestring(e, engine::checksum_hex(listed->second).c_str());
    }
    std::string reprinted = printed(root.get());
    // The reprint ends in "}", which is removed so the checksum member can be appended. If parsing
    // failed, the old body is kept and only its own checksum is redone.
    if (!reprinted.empty()) body = reprinted.substr(0, reprinted.size() - 1);
  }
  text = body + std::string(kSnapshotChecksum) + engine::checksum_hex(body) + "\"}";
}

}  // namespace

bool is_safe_relative_path(const std::string& name) {
  // The 200-byte cap keeps every accepted name within the single length byte that write_bundle
  // emits.
  if (name.empty() || name.size() > 200) return false;
  int components = 0;
  std::size_t start = 0;
  // Using <= lets the final component be checked. A trailing "/" leaves an empty last part, which
  // is refused, and a third component makes the count exceed 2.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part.empty() || part == "." || part == ".." || ++components > 2) return false;
    for (char c : part) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

IndexFiles parse_bundle(const std::uint8_t* data, std::size_t size) {
  IndexFiles files;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t name_len = data[at++];
    // A name cut short ends the parse, and what has been collected so far is returned.
    if (size - at < name_len) break;
    std::string name(reinterpret_cast<const char*>(data + at), name_len);
    at += name_len;
    std::uint32_t len = 0;
    // Missing length bytes count as zero: at end of input, only the low bytes that exist are read.
    for (int i = 0; i < 4 && at < size; ++i) len |= static_cast<std::uint32_t>(data[at++]) << (8 * i);
    const std::size_t take = std::min<std::size_t>(len, size - at);
    // Unsafe names still consume their data, so the records after them stay aligned. A repeated
    // name keeps its last data.
    if (is_safe_relative_path(name))
      files[name] = std::string(reinterpret_cast<const char*>(data + at), take);
    at += take;
  }
  return files;
}

std::string write_bundle(const IndexFiles& files) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    // A name over 255 bytes cannot be described by one length byte, so that file is left out.
    if (name.size() > 255) continue;
    out.push_back(static_cast<char>(name.size()));
    out += name;
    const auto len = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(len >> (8 * i)));
    out += bytes;
  }
  return out;
}

void reseal_index(IndexFiles& files) {
  pack_loose_components(files);
  reseal_packed_components(files);
  for (auto& [path, bytes] : files) {
    const auto parts = split_segment_path(path);
    // Deletion files sit in a segment folder and are not packed, so they are resealed on their
    // own.
    if (parts && starts_with(parts->second, "deletions_")) reseal_footer(bytes.data(), bytes.size());
  }
  reseal_snapshot(files);
}

void unpack_segments(IndexFiles& files) {
  IndexFiles unpacked;
  std::vector<std::string> packed_segments;
  for (const auto& [path, meta_text] : files) {
    const auto parts = split_segment_path(path);
    if (!parts || parts->second != kPackedMeta) continue;
    auto data = files.find(parts->first + "/" + kPacked);
    Json meta(cJSON_ParseWithLength(meta_text.data(), meta_text.size()));
    const cJSON* spans = meta ? cJSON_GetObjectItemCaseSensitive(meta.get(), "files") : nullptr;
    // A segment without cf.dat or with unreadable metadata is not recorded, so both of its files
    // stay packed.
    if (data == files.end() || !cJSON_IsObject(spans)) continue;
    for (const cJSON* span = spans->child; span != nullptr; span = span->next) {
      const cJSON* offset = cJSON_GetObjectItemCaseSensitive(span, "offset");
      const cJSON* length = cJSON_GetObjectItemCaseSensitive(span, "length");
      if (span->string && cJSON_IsNumber(offset) && cJSON_IsNumber(length) && offset->valuedouble >= 0 &&
          length->valuedouble >= 0 &&
          offset->valuedouble + length->valuedouble <= static_cast<double>(data->second.size()))
        unpacked[parts->first + "/" + span->string] = data->second.substr(
            static_cast<std::size_t>(offset->valuedouble), static_cast<std::size_t>(length->valuedouble));
    }
    // Recorded even when no span was in range, so such a segment's packed files are removed and
    // none of its components remain.
    packed_segments.push_back(parts->first);
  }
  for (const std::string& segment : packed_segments) {
    files.erase(segment + "/" + kPacked);
    files.erase(segment + "/" + kPackedMeta);
  }
  // std::map::merge leaves a key that is already present untouched, so a loose component already
  // in the bundle wins over the copy taken from cf.dat.
  files.merge(unpacked);
}

void write_index_files(const std::string& root, const IndexFiles& files) {
  for (const auto& [path, bytes] : files) {
    // A name used both as a file and as a folder keeps whichever came first.
    const fs::path target = fs::path(root) / path;
    std::error_code failed;
    fs::create_directories(target.parent_path(), failed);
    // The parent could not be made, for example because a file already holds its name, so this
    // file is skipped.
    if (failed) continue;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

IndexFiles read_index_files(const std::string& root) {
  IndexFiles files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path().string());
  return files;
}

}  // namespace zelse::fuzz
