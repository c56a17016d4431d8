// Fuzz target: opening and searching an on-disk index whose files were
// damaged and re-sealed (checksums recomputed), so the bytes reach the
// segment decoders instead of stopping at a checksum.
//
// Input: u8 flags (bit 0: leave checksums as they are; bits 1-2: which
// search text), then an index bundle (support/index_bundle.h). The bundle is
// re-sealed and written as an index folder, which is then searched beside an
// empty index, asked for its newest date, copied into the main RAM index
// (which reads every segment whole) and deleted from. Prefix queries, which
// read the segments' word lists, run on the engine directly.
#include <cstdlib>
#include <string>

#include "engine/store/fs_folder.h"
#include "fuzz/support/bundle_mutator.h"
#include "fuzz/support/fuzz_env.h"
#include "fuzz/support/index_bundle.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;

constexpr const char* kQueries[] = {"design", "\"review meeting\"", "text:meeting -report", "senderId:u1 会议"};

const std::string& empty_index() {
  static const std::string path = [] {
    init_library();
    std::string p = fresh_dir("empty") + "/index";
    expect(zelSE_ensure_index_exists(p.c_str()) == 0, "cannot make an empty index");
    return p;
  }();
  return path;
}

void search_both(const std::string& index, const char* query, std::int32_t sort) {
  char* doc = zelSE_search(index.c_str(), empty_index().c_str(), query, nullptr, nullptr, 0, 20, sort);
  check_result_document(doc, 0, 20);
  zelSE_free_results(doc);
}

}  // namespace

ZELSE_FUZZ_BUNDLE_MUTATOR(1)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  empty_index();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const char* query = kQueries[(flags >> 1) & 3];
  IndexFiles files = parse_bundle(data + 1, size - 1);
  if (!(flags & 1)) reseal_index(files);
  const std::string index = fresh_dir("disk") + "/index";
  write_index_files(index, files);

  search_both(index, nullptr, 1);
  search_both(index, query, 0);
  search_both(index, query, 2);
  std::free(zelSE_get_last_message_timestamp(index.c_str()));
  search_prefixes(std::make_shared<engine::FSFolder>(index));

  if (zelSE_main_FS_index_to_RAM_index(index.c_str()) == 0) {
    char* doc = zelSE_RAM_index_search(query, nullptr, nullptr, 0, 20, 0);
    check_result_document(doc, 0, 20);
    zelSE_free_results(doc);
    LexiconResults terms{};
    if (zelSE_getLexicons(&terms, "", "text") == 0) zelSE_freeLexiconResults(terms.head);
  } else {
    expect(zelSE_get_main_RAM_message_count() == 0, "a failed copy changed the main index");
  }

  if (zelSE_delete_messages(index.c_str(), query, nullptr, nullptr) == 0) search_both(index, query, 0);
  reset_ram_indexes();
  return 0;
}
