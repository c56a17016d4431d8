// Fuzz target: message JSON ingested into a RAM index (and optionally an
// on-disk one), then searched, counted and listed through the C face.
//
// Input: the JSON text, then optionally a NUL, one option byte and a search
// text (up to the next NUL). Options: bit 0 the realtime RAM index instead of
// the main one; bit 1 also an on-disk index, searched with zelSE_search;
// bits 2-3 the sort order (0, 1, 2 or 7).
//
// Checks beyond "no crash, no leak": a batch that is accepted adds every
// message that has a "messageId" member, so the count of messages whose
// ingestion date lies in the default window is known; result documents are
// consistent with the page asked for.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/util/json.h"
#include "fuzz/support/fuzz_env.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;

constexpr std::int32_t kSortOrders[] = {0, 1, 2, 7};
constexpr const char* kLexiconFields[] = {"text", "senderId", "filetype", "filename", "tags", "nosuchfield"};

// Messages of an accepted batch that count in the default date window: the
// root's children that have a "messageId" member and a text ingestion date
// in ["0000000000000", "9999999999999").
long expected_count(const std::string& json) {
  engine::JsonPtr root(cJSON_Parse(json.c_str()));
  long n = 0;
  for (const cJSON* m = root ? root->child : nullptr; m != nullptr; m = m->next) {
    if (cJSON_GetObjectItem(m, "messageId") == nullptr) continue;
    const cJSON* date = cJSON_GetObjectItem(m, "ingestionDate");
    if (!cJSON_IsString(date) || date->valuestring == nullptr) continue;
    const std::string d = date->valuestring;
    if (d >= "0000000000000" && d < "9999999999999") ++n;
  }
  return n;
}

void search_and_check(const char* query, std::int32_t sort) {
  char* doc = zelSE_RAM_index_search(query, nullptr, nullptr, 0, 10, sort);
  check_result_document(doc, 0, 10);
  zelSE_free_results(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  init_library();
  const std::string json = text_of(data, size);
  std::uint8_t options = 0;
  std::string query_text;
  const bool has_query = json.size() + 1 < size;
  if (has_query) {
    options = data[json.size() + 1];
    query_text = text_of(data + json.size() + 2, size - json.size() - 2);
  }
  const char* query = has_query ? query_text.c_str() : nullptr;
  const bool realtime = options & 1;
  const std::int32_t sort = kSortOrders[(options >> 2) & 3];

  const std::int32_t r = realtime ? zelSE_index_realtime_RAM(json.c_str()) : zelSE_index_main_RAM(json.c_str());
  expect(r == 0 || r == -2 || r == ZEL_SE_ERR_INDEX_FAILED, "unexpected ingestion result");

  const long expected = r == 0 ? expected_count(json) : 0;
  // Both indexes are searched together, so the total of an unrestricted
  // search is the count of whichever received the batch.
  char* all = zelSE_RAM_index_search(nullptr, nullptr, nullptr, 0, 5, sort);
  expect(check_result_document(all, 0, 5) == expected, "search total differs from the messages ingested");
  zelSE_free_results(all);
  if (!realtime) expect(zelSE_get_main_RAM_message_count() == expected, "count differs from the messages ingested");

  search_and_check(query, sort);
  std::free(zelSE_main_RAM_index_get_last_message_timestamp());
  std::free(zelSE_main_RAM_index_get_last_message_timestamp_with_query(query));
  LexiconResults terms{};
  const char* field = kLexiconFields[json.size() % (sizeof kLexiconFields / sizeof *kLexiconFields)];
  if (zelSE_getLexicons(&terms, query_text.c_str(), field) == 0) zelSE_freeLexiconResults(terms.head);

  if (options & 2) {
    const std::string index = fresh_dir("disk") + "/index";
    const std::int32_t d = zelSE_index_realtime(index.c_str(), json.c_str());
    expect(d == 0 || d == -2 || d == ZEL_SE_ERR_INDEX_FAILED, "unexpected on-disk ingestion result");
    char* doc = zelSE_search(index.c_str(), index.c_str(), query, nullptr, nullptr, 0, 10, sort);
    check_result_document(doc, 0, 10);
    zelSE_free_results(doc);
    std::free(zelSE_get_last_message_timestamp(index.c_str()));
  }
  reset_ram_indexes();
  return 0;
}
