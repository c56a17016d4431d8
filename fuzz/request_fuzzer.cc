// Fuzz target: a search request (the whole input, as text up to a NUL) over
// the same small two-index sample the query target searches.
//
// Checks: the answer is never NULL and always JSON; an error answer has one
// of the request's codes and a message; any other answer is consistent
// ("returned" counts "messages", "more" is 0 or 1), and every highlight of
// "text" is an ascending, non-overlapping pair within the message's text.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "fuzz/support/fuzz_env.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;

void build_fixed_indexes() {
  static const bool built = [] {
    init_library();
    for (int batch = 0; batch < kSampleBatches - 1; ++batch)
      expect(zelSE_index_main_RAM(sample_messages(batch).c_str()) == 0, "sample ingestion failed");
    expect(zelSE_index_realtime_RAM(sample_messages(kSampleBatches - 1).c_str()) == 0, "sample ingestion failed");
    return true;
  }();
  (void)built;
}

// Length of `text` in the unit of the highlights: bytes, or UTF-16 code units.
double length_in(const char* text, bool utf16) {
  if (!utf16) return static_cast<double>(std::strlen(text));
  double units = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if ((*p & 0xc0) == 0x80) continue;
    units += *p >= 0xf0 ? 2 : 1;
  }
  return units;
}

// Ascending, non-overlapping pairs within `text` (may be null).
void check_spans(const cJSON* spans, const cJSON* text, bool utf16) {
  expect(cJSON_IsArray(spans), "highlights of text is not an array");
  const double limit = cJSON_IsString(text) ? length_in(text->valuestring, utf16) : 0;
  double last_end = 0;
  for (const cJSON* pair = spans->child; pair != nullptr; pair = pair->next) {
    expect(cJSON_GetArraySize(pair) == 2, "a highlight is not a pair");
    const double start = cJSON_GetArrayItem(pair, 0)->valuedouble, end = cJSON_GetArrayItem(pair, 1)->valuedouble;
    expect(start >= last_end && start < end && end <= limit, "a highlight lies outside the text or out of order");
    last_end = end;
  }
}

void check_highlights(const cJSON* message, bool utf16) {
  const cJSON* highlights = cJSON_GetObjectItemCaseSensitive(message, "highlights");
  if (highlights == nullptr) return;
  expect(cJSON_IsObject(highlights), "highlights is not an object");
  const cJSON* text = cJSON_GetObjectItemCaseSensitive(message, "text");
  if (const cJSON* spans = cJSON_GetObjectItemCaseSensitive(highlights, "text")) check_spans(spans, text, utf16);
  // A snippet of text is a part of it, and its highlights lie within it.
  const cJSON* snippets = cJSON_GetObjectItemCaseSensitive(message, "snippets");
  const cJSON* snippet = snippets ? cJSON_GetObjectItemCaseSensitive(snippets, "text") : nullptr;
  if (snippet == nullptr) return;
  const cJSON* part = cJSON_GetObjectItemCaseSensitive(snippet, "text");
  expect(cJSON_IsString(part), "a snippet without its text");
  expect(!cJSON_IsString(text) || std::strstr(text->valuestring, part->valuestring) != nullptr,
         "a snippet is not a part of the text");
  check_spans(cJSON_GetObjectItemCaseSensitive(snippet, "highlights"), part, utf16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  build_fixed_indexes();
  const std::string request = text_of(data, size);
  char* answer = zelSE_search_request(request.c_str());
  expect(answer != nullptr, "the search request answered NULL");
  cJSON* root = cJSON_Parse(answer);
  expect(root != nullptr, "the answer is not JSON");
  if (const cJSON* error = cJSON_GetObjectItemCaseSensitive(root, "error")) {
    const int code = cJSON_GetObjectItemCaseSensitive(error, "code")->valueint;
    expect(code == -1 || code == -2 || code == -668, "an error answer with an unknown code");
    expect(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(error, "message")), "an error answer without a message");
  } else {
    const cJSON* messages = cJSON_GetObjectItemCaseSensitive(root, "messages");
    expect(cJSON_GetObjectItemCaseSensitive(root, "returned")->valueint == cJSON_GetArraySize(messages),
           "returned does not count the messages");
    const int more = cJSON_GetObjectItemCaseSensitive(root, "more")->valueint;
    expect(more == 0 || more == 1, "more is neither 0 nor 1");
    // The request parsed once more, only to learn the unit of the offsets.
    cJSON* parsed = cJSON_Parse(request.c_str());
    const cJSON* highlight = cJSON_GetObjectItemCaseSensitive(parsed, "highlight");
    const cJSON* offsets = cJSON_GetObjectItemCaseSensitive(highlight, "offsets");
    const bool utf16 = cJSON_IsString(offsets) && std::strcmp(offsets->valuestring, "utf16") == 0;
    for (const cJSON* m = messages->child; m != nullptr; m = m->next) check_highlights(m, utf16);
    cJSON_Delete(parsed);
  }
  cJSON_Delete(root);
  zelSE_free_results(answer);
  return 0;
}
