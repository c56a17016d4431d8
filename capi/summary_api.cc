// Counts, newest ingestion dates and term lists.
#include <cstdlib>
#include <new>

#include "capi/boundary.h"
#include "library/summaries.h"
#include "zelse.h"

namespace {

using zelse::capi::fail;
using zelse::capi::guarded_state;

// Frees each term, then its entry, following `next`; a null head does nothing.
void release_chain(LexiconEntry* head) {
  while (head != nullptr) {
    LexiconEntry* next = head->next;
    std::free(head->term);
    std::free(head);
    head = next;
  }
}

// The terms as the header's chain of malloc'ed entries, stored in `out`;
// nothing is stored when an allocation fails (std::bad_alloc).
void store_chain(const std::vector<std::string>& terms, LexiconResults* out) {
  // Builds the chain in the order of `terms` by keeping a pointer to the link the next entry goes
  // into.
  LexiconEntry* head = nullptr;
  LexiconEntry** tail = &head;
  for (const std::string& term : terms) {
    auto* entry = static_cast<LexiconEntry*>(std::calloc(1, sizeof(LexiconEntry)));
    if (entry != nullptr) entry->term = zelse::malloc_text(term);
    // On a failed allocation, the partial entry and every entry built so far are freed before
    // throwing, so `out` is left untouched.
    if (entry == nullptr || entry->term == nullptr) {
      std::free(entry);
      release_chain(head);
      throw std::bad_alloc();
    }
    *tail = entry;
    tail = &entry->next;
  }
  // `out` is written only once the whole chain exists, so `count` always matches the number of
  // entries.
  out->head = head;
  out->count = static_cast<int32_t>(terms.size());
}

}  // namespace

extern "C" {

int32_t zelSE_get_main_RAM_message_count(void) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [] { return zelse::main_ram_message_count(); });
}

char* zelSE_main_RAM_index_get_last_message_timestamp(void) {
  // release() hands ownership of the timestamp text to the caller.
  return guarded_state<char*>(__func__, nullptr, [] { return zelse::latest_ram_timestamp(nullptr).release(); });
}

char* zelSE_main_RAM_index_get_last_message_timestamp_with_query(const char* query) {
  return guarded_state<char*>(__func__, nullptr, [&] { return zelse::latest_ram_timestamp(query).release(); });
}

char* zelSE_get_last_message_timestamp(const char* path) {
  return guarded_state<char*>(__func__, nullptr, [&]() -> char* {
    // A null path fails with a message and answers null.
    if (path == nullptr) return fail<char*>(nullptr, "index path is NULL");
    return zelse::latest_fs_timestamp(path).release();
  });
}

int32_t zelSE_getLexicons(LexiconResults* out, const char* prefix, const char* field) {
  return guarded_state<int32_t>(__func__, ZEL_SE_ERR_INDEX_FAILED, [&] {
    // Null arguments answer -1, which is distinct from the fallback code used when the call itself
    // fails.
    if (out == nullptr || prefix == nullptr || field == nullptr) return fail(-1, "out, prefix or field is NULL");
    store_chain(zelse::terms_with_prefix(prefix, field), out);
    return 0;
  });
}

// Takes the chain's head, not the results struct, so the struct's `count` is left as it was.
void zelSE_freeLexiconResults(LexiconEntry* head) {
  zelse::capi::guarded_void(__func__, [&] { release_chain(head); });
}

}  // extern "C"
