// Attachment words and the string collection: an insertion-ordered set of
// strings in plain malloc'ed nodes (the header's StringCollection), exported
// as a general utility for hosts.
#include <cstdlib>
#include <cstring>

#include "capi/boundary.h"
#include "library/attachment_types.h"
#include "storage/c_resources.h"
#include "zelse.h"

namespace {

// Compares lengths before bytes, so "ab" against "abc" (2 against 3) is false without a memcmp;
// both texts must be non-null.
bool same_text(const char* a, const char* b) {
  const size_t n = std::strlen(a);
  return n == std::strlen(b) && std::memcmp(a, b, n) == 0;
}

// Scans every node from the head, so each lookup costs one comparison per entry. An entry without
// text never matches.
bool collection_holds(const StringCollection* collection, const char* text) {
  for (const StringNode* node = collection->head; node != nullptr; node = node->next) {
    if (node->value != nullptr && same_text(node->value, text)) return true;
  }
  return false;
}

// Appends a copy of `text` as the last node; nothing when out of memory.
void append_copy(StringCollection* collection, const char* text) {
  // Walks the links rather than the nodes, so `tail` ends at the last node's null `next`, or at
  // `head` itself when the collection is empty. The new node is stored through it with no separate
  // empty case.
  StringNode** tail = &collection->head;
  while (*tail != nullptr) tail = &(*tail)->next;
  // calloc leaves `next` null, so the new node ends the chain.
  auto* node = static_cast<StringNode*>(std::calloc(1, sizeof(StringNode)));
  if (node == nullptr) return;
  node->value = zelse::malloc_text(text);
  // If the copy fails, the node is dropped before it is linked, so neither `head` nor `count`
  // changes and `count` still equals the number of linked nodes.
  if (node->value == nullptr) {
    std::free(node);
    return;
  }
  *tail = node;
  collection->count += 1;
}

// The entries joined by one space, "null" for an entry without text.
char* printed(const StringCollection* collection) {
  // Counts one byte for the terminator, plus each entry's length (4 for "null") and one separator.
  // For "ab" and an entry without text: 1 + 3 + 5 = 9 bytes. "ab null" uses 8 of them, because the
  // last separator is never written.
  size_t size = 1;
  if (collection != nullptr) {
    for (const StringNode* node = collection->head; node != nullptr; node = node->next)
      size += (node->value != nullptr ? std::strlen(node->value) : 4) + 1;
  }
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return nullptr;
  char* end = text;
  if (collection != nullptr) {
    for (const StringNode* node = collection->head; node != nullptr; node = node->next) {
      // A space goes before every entry except the first.
      if (node != collection->head) *end++ = ' ';
      const char* value = node->value != nullptr ? node->value : "null";
      const size_t n = std::strlen(value);
      std::memcpy(end, value, n);
      end += n;
    }
  }
  *end = '\0';
  // A null collection still yields an allocated empty text; the result is null only when malloc
  // fails.
  return text;
}

// Frees each node's text and the node itself, then the collection struct; a null collection does
// nothing.
void release(StringCollection* collection) {
  if (collection == nullptr) return;
  StringNode* node = collection->head;
  while (node != nullptr) {
    StringNode* next = node->next;
    std::free(node->value);
    std::free(node);
    node = next;
  }
  std::free(collection);
}

}  // namespace

extern "C" {

// Null `names` gives null; otherwise the words are copied into malloc'ed text.
char* _zelSE_get_attachment_types(const char* names) {
  return zelse::capi::guarded<char*>(__func__, nullptr, [&]() -> char* {
    return names == nullptr ? nullptr : zelse::malloc_text(zelse::attachment_words(names));
  });
}

// calloc gives a null head and a zero count: an empty collection.
StringCollection* _zelSE_get_new_string_collection(void) {
  return zelse::capi::guarded<StringCollection*>(
      __func__, nullptr, [] { return static_cast<StringCollection*>(std::calloc(1, sizeof(StringCollection))); });
}

// Null arguments answer 0; otherwise 1 or 0 from the scan.
int32_t _zelSE_string_collection_contains(StringCollection* collection, const char* text) {
  return zelse::capi::guarded<int32_t>(
      __func__, 0, [&] { return collection != nullptr && text != nullptr && collection_holds(collection, text); });
}

// Set semantics: a text already held is not added again, so each entry keeps the position of its
// first put.
void _zelSE_string_set_put(StringCollection* collection, const char* text) {
  zelse::capi::guarded_void(__func__, [&] {
    if (collection != nullptr && text != nullptr && !collection_holds(collection, text)) append_copy(collection, text);
  });
}

char* _zelSE_string_collection_print(StringCollection* collection) {
  return zelse::capi::guarded<char*>(__func__, nullptr, [&] { return printed(collection); });
}

// The collection struct is freed too, so the pointer must not be used again.
void _zelSE_free_string_collection(StringCollection* collection) {
  zelse::capi::guarded_void(__func__, [&] { release(collection); });
}

}  // extern "C"
