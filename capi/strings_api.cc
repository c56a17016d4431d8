// An insertion-ordered set of strings in plain malloc'ed nodes, exported as a
// general utility and used to build the attachment word list.
#include <cstdlib>
#include <cstring>

#include "zelse.h"

namespace {

char* copy_text(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

bool same_text(const char* a, const char* b) {
  const size_t n = std::strlen(a);
  return n == std::strlen(b) && std::memcmp(a, b, n) == 0;
}

}  // namespace

extern "C" {

StringCollection* _zelSE_get_new_string_collection(void) {
  return static_cast<StringCollection*>(std::calloc(1, sizeof(StringCollection)));
}

int32_t _zelSE_string_collection_contains(StringCollection* collection, const char* text) {
  if (collection == nullptr || text == nullptr) return 0;
  for (StringNode* node = collection->head; node != nullptr; node = node->next) {
    if (node->value != nullptr && same_text(node->value, text)) return 1;
  }
  return 0;
}

void _zelSE_string_set_put(StringCollection* collection, const char* text) {
  if (collection == nullptr || text == nullptr) return;
  StringNode** tail = &collection->head;
  for (StringNode* node = collection->head; node != nullptr; node = node->next) {
    if (node->value != nullptr && same_text(node->value, text)) return;
    tail = &node->next;
  }
  auto* node = static_cast<StringNode*>(std::calloc(1, sizeof(StringNode)));
  if (node == nullptr) return;
  node->value = copy_text(text);
  if (node->value == nullptr) {
    std::free(node);
    return;
  }
  *tail = node;
  collection->count += 1;
}

char* _zelSE_string_collection_print(StringCollection* collection) {
  size_t size = 1;
  if (collection != nullptr) {
    for (StringNode* node = collection->head; node != nullptr; node = node->next)
      size += (node->value != nullptr ? std::strlen(node->value) : 4) + 1;
  }
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return nullptr;
  char* end = text;
  if (collection != nullptr) {
    for (StringNode* node = collection->head; node != nullptr; node = node->next) {
      if (node != collection->head) *end++ = ' ';
      const char* value = node->value != nullptr ? node->value : "null";
      const size_t n = std::strlen(value);
      std::memcpy(end, value, n);
      end += n;
    }
  }
  *end = '\0';
  return text;
}

void _zelSE_free_string_collection(StringCollection* collection) {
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

}  // extern "C"
