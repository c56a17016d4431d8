// Fuzz target: the encrypted-tree loader with damaged index files that were
// encrypted again under the right key, so the bytes pass authentication and
// reach the index parsers.
//
// Input: u8 flags (bit 0: leave checksums as they are), then an index bundle
// (support/index_bundle.h) holding the plaintext files of a saved tree. The
// bundle is re-sealed, every file is encrypted with the key into a tree
// folder, and the tree is loaded as the main RAM index. A loaded index is
// searched (prefixes included), counted, listed, deleted from, saved and
// loaded again.
//
// Checks: a failed load leaves the main index as it was (empty); a tree
// saved from a loaded index loads again with the same count.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/support/bundle_mutator.h"
#include "fuzz/support/fuzz_env.h"
#include "fuzz/support/index_bundle.h"
#include "library/runtime.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;
namespace fs = std::filesystem;

constexpr const char* kQueries[] = {nullptr, "design", "\"review meeting\"", "text:meeting -report", "会议",
                                    "filetype:image OR senderId:u1"};
constexpr const char* kFields[] = {"text", "senderId", "messageId", "ingestionDate", "filetype"};

void write_encrypted_tree(const std::string& root, const IndexFiles& files) {
  for (const auto& [path, bytes] : files) {
    const fs::path target = fs::path(root) / path;
    std::error_code failed;
    fs::create_directories(target.parent_path(), failed);
    if (failed) continue;  // a name used both as a file and as a folder
    zelSE_encrypt_bytes_to_file(bytes.data(), bytes.size(), target.c_str(), kKeyText);
  }
}

void exercise_loaded_index() {
  for (int i = 0; i < static_cast<int>(sizeof kQueries / sizeof *kQueries); ++i) {
    char* doc = zelSE_RAM_index_search(kQueries[i], nullptr, nullptr, 0, 20, i % 3);
    check_result_document(doc, 0, 20);
    zelSE_free_results(doc);
  }
  std::free(zelSE_main_RAM_index_get_last_message_timestamp());
  for (const char* field : kFields) {
    LexiconResults terms{};
    if (zelSE_getLexicons(&terms, "", field) == 0) zelSE_freeLexiconResults(terms.head);
  }
  search_prefixes(zelse::runtime_vars.main_folder);
}

void load_and_use(const std::uint8_t* data, std::size_t size) {
  IndexFiles files = parse_bundle(data + 1, size - 1);
  if (!(data[0] & 1)) reseal_index(files);
  const std::string root = fresh_dir("tree") + "/mainindex";
  fs::create_directories(root);
  write_encrypted_tree(root, files);

  if (zelSE_deserialize_main_index_from_encrypted_folders(root.c_str(), kKeyText) != 0) {
    expect(zelSE_get_main_RAM_message_count() == 0, "a failed load changed the main index");
    return;
  }
  exercise_loaded_index();
  const std::int32_t count = zelSE_get_main_RAM_message_count();
  if (count < 0) return;  // loaded, yet damaged where only a full read sees it

  // A loaded index saves and loads again whole.
  const std::string saved = fresh_dir("saved");
  if (zelSE_serialize_main_index_to_encrypted_folders(saved.c_str(), kKeyText) == 0) {
    const std::string again = saved + "/mainindex";
    expect(zelSE_deserialize_main_index_from_encrypted_folders(again.c_str(), kKeyText) == 0,
           "a saved tree does not load");
    expect(zelSE_get_main_RAM_message_count() == count, "a saved tree loads with another count");
  }
  if (zelSE_delete_messages_from_RAM_index("design OR meeting", nullptr, nullptr) == 0) exercise_loaded_index();
}

}  // namespace

ZELSE_FUZZ_BUNDLE_MUTATOR(1)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  init_library();
  if (size == 0) return 0;
  load_and_use(data, size);
  reset_ram_indexes();
  return 0;
}
