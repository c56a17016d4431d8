// Fuzz target: salvage of a damaged tree. The index files come from the
// input and are saved as a real tree (sealed in chunks, with a manifest),
// so every byte of them authenticates and reaches the salvage's readers of
// stored documents; then the tree itself is damaged as a disk would damage
// it, and salvaged.
//
// Input: u8 flags (bit 0: leave checksums as they are; bit 1: remove the
// manifest), u8 damage (0 none, 1 a byte flipped, 2 a 4 KiB page zeroed,
// 3 the file cut), u8 which file, u8 unused, u32 place (little-endian),
// then an index bundle (support/index_bundle.h) of the tree's plaintext.
//
// Checks: a NULL answer leaves the main index as it was (empty); a report
// is JSON with a damage list, and the main index holds no more messages
// than it says were recovered; a salvaged index searches, saves and loads
// again with the same count.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/store/ram_folder.h"
#include "fuzz/support/bundle_mutator.h"
#include "fuzz/support/fuzz_env.h"
#include "fuzz/support/index_bundle.h"
#include "storage/crypto.h"
#include "storage/encrypted_tree.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;
namespace fs = std::filesystem;

constexpr std::size_t kPrefix = 8;

// The bundle's files in a RAM folder, as a loaded index would hold them.
std::shared_ptr<engine::RAMFolder> folder_of(const IndexFiles& files) {
  auto root = std::make_shared<engine::RAMFolder>("mainindex");
  for (const auto& [path, bytes] : files) {
    engine::FolderPtr at = root;
    std::size_t from = 0;
    for (std::size_t slash; at && (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
      const std::string part = path.substr(from, slash - from);
      at->Local_MkDir(part);
      at = at->Local_Find_Folder(part);
    }
    if (at && !at->Local_Exists(path.substr(from))) at->Local_Write(path.substr(from), bytes, false);
  }
  return root;
}

void damage(const std::string& root, const std::uint8_t* p) {
  if (p[0] & 2) fs::remove(root + "/tree.manifest");
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path().string());
  if (files.empty() || p[1] % 4 == 0) return;
  std::sort(files.begin(), files.end());
  const std::string& file = files[p[2] % files.size()];
  std::string bytes = read_file(file);
  if (bytes.empty()) return;
  const std::size_t at = (p[4] | p[5] << 8 | p[6] << 16 | static_cast<std::size_t>(p[7]) << 24) % bytes.size();
  switch (p[1] % 4) {
    case 1: bytes[at] = static_cast<char>(bytes[at] ^ 0x20); break;
    case 2: bytes.replace(at, std::min<std::size_t>(4096, bytes.size() - at), std::min<std::size_t>(4096, bytes.size() - at), '\0'); break;
    default: bytes.resize(at); break;
  }
  write_file(file, bytes);
}

void salvage(const std::uint8_t* data, std::size_t size) {
  IndexFiles files = parse_bundle(data + kPrefix, size - kPrefix);
  if (!(data[0] & 1)) reseal_index(files);
  const std::string parent = fresh_dir("tree");
  std::shared_ptr<engine::RAMFolder> index = folder_of(files);
  if (zelse::save_encrypted_tree(*index, parent.c_str(), zelse::DecodedKey(kKeyText)) != 0) return;
  const std::string root = parent + "/mainindex";
  damage(root, data);

  char* report = zelSE_salvage_main_index_from_encrypted_folders(root.c_str(), kKeyText);
  if (report == nullptr) {
    expect(zelSE_get_main_RAM_message_count() == 0, "a salvage that read nothing changed the main index");
    return;
  }
  cJSON* json = cJSON_Parse(report);
  std::free(report);
  expect(json != nullptr, "the salvage report is not JSON");
  const double recovered = cJSON_GetNumberValue(cJSON_GetObjectItem(json, "recovered"));
  expect(cJSON_IsArray(cJSON_GetObjectItem(json, "damaged")), "the salvage report has no damage list");
  cJSON_Delete(json);
  const std::int32_t count = zelSE_get_main_RAM_message_count();
  // The count leaves out messages without an ingestion date.
  expect(count >= 0 && count <= recovered, "the main index holds more than salvage recovered");

  char* doc = zelSE_RAM_index_search("design OR meeting", nullptr, nullptr, 0, 20, 1);
  check_result_document(doc, 0, 20);
  zelSE_free_results(doc);
  const std::string saved = fresh_dir("saved");
  if (zelSE_serialize_main_index_to_encrypted_folders(saved.c_str(), kKeyText) == 0) {
    const std::string again = saved + "/mainindex";
    expect(zelSE_deserialize_main_index_from_encrypted_folders(again.c_str(), kKeyText) == 0,
           "a salvaged index saved does not load");
    expect(zelSE_get_main_RAM_message_count() == count, "a salvaged index loads with another count");
  }
}

}  // namespace

ZELSE_FUZZ_BUNDLE_MUTATOR(8)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  init_library();
  if (size < kPrefix) return 0;
  salvage(data, size);
  reset_ram_indexes();
  return 0;
}
