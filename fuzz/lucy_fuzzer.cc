// Fuzz target: importing index folders written by Apache Lucy 0.6. Lucy's
// files carry no checksums, so every byte a mutation changes reaches the
// importer's checks of counts, offsets and lengths.
//
// Input: u8 flags (bit 0: also load the folder as an encrypted tree), then
// an index bundle (support/index_bundle.h) holding a Lucy index folder, its
// segments' files packed in cf.dat or loose. The folder is searched (read
// through a converted RAM copy), copied into the main RAM index, optionally
// encrypted file by file and loaded as the main index, and finally deleted
// from, which converts it in place.
//
// Checks: a failed copy or load leaves the main index empty; a read leaves
// the folder as it was; a successful copy and a successful load hold the
// same number of messages.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/support/bundle_mutator.h"
#include "fuzz/support/fuzz_env.h"
#include "fuzz/support/index_bundle.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;

void search(const std::string& index) {
  char* doc = zelSE_search(index.c_str(), index.c_str(), "*:*", nullptr, nullptr, 0, 20, 1);
  check_result_document(doc, 0, 20);
  zelSE_free_results(doc);
}

}  // namespace

ZELSE_FUZZ_BUNDLE_MUTATOR(1)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  init_library();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const IndexFiles files = parse_bundle(data + 1, size - 1);
  const std::string index = fresh_dir("lucy") + "/index";
  std::filesystem::create_directories(index);  // also for a bundle of no files
  write_index_files(index, files);
  const IndexFiles written = read_index_files(index);

  search(index);
  std::free(zelSE_get_last_message_timestamp(index.c_str()));
  expect(read_index_files(index) == written, "reading changed the folder");

  int32_t copied = -1;
  if (zelSE_main_FS_index_to_RAM_index(index.c_str()) == 0) {
    copied = zelSE_get_main_RAM_message_count();
    char* doc = zelSE_RAM_index_search("*:*", nullptr, nullptr, 0, 20, 0);
    check_result_document(doc, 0, 20);
    zelSE_free_results(doc);
  } else {
    expect(zelSE_get_main_RAM_message_count() == 0, "a failed copy changed the main index");
  }
  reset_ram_indexes();

  if (flags & 1) {
    const std::string tree = fresh_dir("lucy-tree");
    bool written = true;
    for (const auto& [path, bytes] : files) {
      const std::filesystem::path target = std::filesystem::path(tree) / path;
      std::error_code failed;
      std::filesystem::create_directories(target.parent_path(), failed);
      written = written && !failed &&
                zelSE_encrypt_bytes_to_file(bytes.data(), bytes.size(), target.c_str(), kKeyText) >= 0;
    }
    if (zelSE_deserialize_main_index_from_encrypted_folders(tree.c_str(), kKeyText) == 0)
      expect(!written || copied < 0 || zelSE_get_main_RAM_message_count() == copied,
             "the tree and the folder loaded different counts");
    else
      expect(zelSE_get_main_RAM_message_count() == 0, "a failed load changed the main index");
    reset_ram_indexes();
  }

  if (zelSE_delete_messages(index.c_str(), "messageId:msg-002", nullptr, nullptr) == 0) search(index);
  reset_ram_indexes();
  return 0;
}
