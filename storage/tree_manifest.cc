// The encrypted tree's manifest (layout and binding in tree_manifest.h).
#include "storage/tree_manifest.h"

#include <cjson/cJSON.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include "storage/container.h"
#include "storage/paths.h"

namespace zelse {
namespace {

// Deleter that lets `Json` own a parsed or built cJSON tree, so every early return below frees it;
// cJSON_Delete frees the children too.
struct JsonFree {
  void operator()(cJSON* j) const noexcept { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// True only for exactly `digits` lowercase hex digits; "AB…" fails, matching what hex_of writes.
bool is_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A whole number of at most 2^53 held by a JSON member.
std::optional<std::uint64_t> count_of(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return std::nullopt;
  const double v = item->valuedouble;
  // `!(v >= 0)` also rejects NaN. 2^53 is the largest bound below which every whole number is
  // exact in a double. 3.5 fails the floor test, and -1 fails the first.
  if (!(v >= 0) || v > 9007199254740992.0 || v != std::floor(v)) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Two digits per byte, high nibble first: the byte 0xa7 gives "a7".
std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Writes format, save and generation in that order, then the files in std::map order, which is
// sorted by path.
std::string TreeManifest::Dump() const {
  Json root(cJSON_CreateObject());
  if (!root) throw std::bad_alloc();
  cJSON_AddNumberToObject(root.get(), "format", static_cast<double>(format));
  cJSON_AddStringToObject(root.get(), "save", save_id.c_str());
  cJSON_AddNumberToObject(root.get(), "generation", static_cast<double>(generation));
  cJSON* list = cJSON_AddObjectToObject(root.get(), "files");
  for (const auto& [path, file] : files) {
    cJSON* entry = cJSON_AddObjectToObject(list, path.c_str());
    cJSON_AddNumberToObject(entry, "size", static_cast<double>(file.size));
    cJSON_AddStringToObject(entry, "tag", file.tag.c_str());
  }
  char* text = cJSON_PrintUnformatted(root.get());
  if (text == nullptr) throw std::bad_alloc();
  std::string out(text);
  cJSON_free(text);
  return out;
}

std::optional<TreeManifest> TreeManifest::Parse(std::string_view text) {
  Json root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) return std::nullopt;
  const cJSON* save = cJSON_GetObjectItemCaseSensitive(root.get(), "save");
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root.get(), "files");
  const std::optional<std::uint64_t> format = count_of(cJSON_GetObjectItemCaseSensitive(root.get(), "format"));
  const std::optional<std::uint64_t> generation =
      count_of(cJSON_GetObjectItemCaseSensitive(root.get(), "generation"));
  // Only formats 1 and kSealedFormat parse. A generation of 0 is refused, since a first save is 1,
  // and the save must be 32 lowercase hex digits.
  if (!format || (*format != 1u && *format != kSealedFormat) || !generation || *generation == 0 || !cJSON_IsString(save) || !is_hex(save->valuestring, 32) ||
      !cJSON_IsObject(list))
    return std::nullopt;
  TreeManifest m;
  m.format = *format;
  m.save_id = save->valuestring;
  m.generation = *generation;
  for (const cJSON* e = list->child; e != nullptr; e = e->next) {
    const std::optional<std::uint64_t> size = count_of(cJSON_GetObjectItemCaseSensitive(e, "size"));
    const cJSON* tag = cJSON_GetObjectItemCaseSensitive(e, "tag");
    // One malformed entry rejects the whole manifest. Two entries with the same path leave the
    // later one, because the assignment overwrites.
    if (e->string == nullptr || !size || !cJSON_IsString(tag) || !is_hex(tag->valuestring, 32)) return std::nullopt;
    m.files[e->string] = File{*size, tag->valuestring};
  }
  return m;
}

std::string TreeManifest::New_Save_Id() {
  unsigned char id[16];
  // RAND_bytes answers 1 only on success; anything else throws rather than return a weak id.
  if (RAND_bytes(id, sizeof id) != 1) throw std::runtime_error("random generator failed");
  return hex_of(id, sizeof id);
}

std::string manifest_binding() { return "zelse-tree-manifest"; }

// For save id S and "seg_1/cf.dat" this builds "zelse-tree-file" NUL S NUL "seg_1/cf.dat". The
// NULs keep the prefix, the id and the path from running into one another.
std::string file_binding(const std::string& save_id, const std::string& relative_path) {
  std::string aad = "zelse-tree-file";
  aad.push_back('\0');
  aad += save_id;
  aad.push_back('\0');
  aad += relative_path;
  return aad;
}

namespace {

// A manifest is small; a larger file in its place is not one.
constexpr std::uint64_t kLargestManifest = std::uint64_t{256} << 20;

// Decrypts a manifest with `decrypt` (given the sink) and parses it.
template <class Decrypt>
int32_t take_manifest(const Decrypt& decrypt, std::optional<TreeManifest>* out) {
  std::string text;
  // The first callback reserves the plaintext length the decryptor announces. The second appends
  // each piece as it comes, and the third ignores how decryption ended.
  PlainSink sink{[&](std::uint64_t expected) {
                   text.reserve(static_cast<std::size_t>(expected));
                   return int32_t{0};
                 },
                 [&](const unsigned char* p, std::size_t n) {
                   text.append(reinterpret_cast<const char*>(p), n);
                   return true;
                 },
                 [](bool) { return int32_t{0}; }};
  const int32_t r = decrypt(sink);
  // A decryption failure passes through unchanged. Text that authenticated but does not parse
  // becomes kAuthFailed below.
  if (r < 0) return r;
  *out = TreeManifest::Parse(text);
  return *out ? 0 : kAuthFailed;
}

}  // namespace

int32_t read_manifest(const std::string& root, const DecodedKey& key, std::optional<TreeManifest>* out) {
  out->reset();
  const std::string path = join_path(root, kManifestName);
  struct stat st {};
  // Any lstat failure, a missing file included, counts as no manifest: 0 with `out` left empty.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // A symlink, folder or file over 256 MiB is refused as kAuthFailed before any decryption is
  // attempted.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLargestManifest) return kAuthFailed;
  return take_manifest(
      [&](PlainSink& sink) { return decrypt_container(path.c_str(), key, sink, manifest_binding()); }, out);
}

int32_t open_manifest(std::string_view container, const DecodedKey& key, std::optional<TreeManifest>* out) {
  out->reset();
  // The same size limit as read_manifest, applied to the bytes already in memory.
  if (container.size() > kLargestManifest) return kAuthFailed;
  return take_manifest([&](PlainSink& sink) { return decrypt_bytes(container, key, sink, manifest_binding()); },
                       out);
}

}  // namespace zelse
