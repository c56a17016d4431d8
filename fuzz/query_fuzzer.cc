// Fuzz target: a search text with its date window, page and sort order over
// a small fixed index (main RAM index of two batches, realtime index of one):
// search, newest date with the query and, on request, delete by query, after
// which the main index is built again.
//
// Input (missing bytes read as 0):
//   fixed32 offset, fixed32 page size (both little-endian, signed),
//   i8 sort order, u8 flags (bit 0 delete by query, bit 1 NULL search text,
//   bit 2 NULL start date, bit 3 NULL end date),
//   u8 length + start date, u8 length + end date, then the search text (up to
//   a NUL).
//
// Checks: result documents are consistent with the page; deleting removes
// exactly the main index's matches, so the combined total falls by the
// number of messages the main index lost.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_env.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t i32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string rest_as_text() { return text_of(data_ + at_, size_ - at_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void build_main_index() {
  expect(zelSE_clear_main_RAM_index() == 0, "clearing the main index failed");
  for (int batch = 0; batch < kSampleBatches - 1; ++batch)
    expect(zelSE_index_main_RAM(sample_messages(batch).c_str()) == 0, "sample ingestion failed");
}

void build_fixed_indexes() {
  static const bool built = [] {
    init_library();
    build_main_index();
    expect(zelSE_index_realtime_RAM(sample_messages(kSampleBatches - 1).c_str()) == 0, "sample ingestion failed");
    return true;
  }();
  (void)built;
}

long search_total(const char* query, const char* start, const char* end, std::int32_t offset, std::int32_t num,
                  std::int32_t sort) {
  char* doc = zelSE_RAM_index_search(query, start, end, offset, num, sort);
  const long total = check_result_document(doc, offset, num);
  zelSE_free_results(doc);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  build_fixed_indexes();
  Reader in(data, size);
  const std::int32_t offset = in.i32();
  const std::int32_t num_wanted = in.i32();
  const std::int32_t sort = static_cast<std::int8_t>(in.u8());
  const std::uint8_t flags = in.u8();
  const std::string start_text = in.bytes(in.u8());
  const std::string end_text = in.bytes(in.u8());
  const std::string query_text = in.rest_as_text();
  // Dates are C strings too: what follows an embedded NUL is not seen.
  const char* query = flags & 2 ? nullptr : query_text.c_str();
  const char* start = flags & 4 ? nullptr : start_text.c_str();
  const char* end = flags & 8 ? nullptr : end_text.c_str();

  const long total = search_total(query, start, end, offset, num_wanted, sort);
  char* newest = zelSE_main_RAM_index_get_last_message_timestamp_with_query(query);
  expect(newest != nullptr, "newest date with a query answered NULL");
  std::free(newest);

  if (flags & 1) {
    const std::int32_t count_before = zelSE_get_main_RAM_message_count();
    expect(zelSE_delete_messages_from_RAM_index(query, start, end) == 0, "delete by query failed");
    const std::int32_t count_after = zelSE_get_main_RAM_message_count();
    expect(count_after >= 0 && count_after <= count_before, "deleting added messages");
    const long after = search_total(query, start, end, 0, 10, sort);
    expect(after == total - (count_before - count_after), "matches of the main index survived their deletion");
    build_main_index();
  }
  return 0;
}
