// Heap watching for alloc_watch.h. The hooks run inside the allocator: they
// never allocate and keep their state in plain atomics.
#include "tests/support/alloc_watch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ZELSE_WATCH_WITH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELSE_WATCH_WITH_SANITIZER 1
#endif
#endif

#ifdef ZELSE_WATCH_WITH_SANITIZER
// The sanitizer runtime's allocator interface (its header is not always
// installed with the compiler).
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#else
#include <malloc.h>
#endif

namespace zelse::testing::alloc_watch {
namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> found{0};
unsigned char pattern_bytes[64];
std::size_t pattern_length = 0;

void note_allocation(std::size_t n) {
  if (!armed.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
}

// Plain loop rather than memmem: the sanitizer intercepts memmem and may
// allocate inside a hook.
bool holds_pattern(const unsigned char* p, std::size_t n) {
  if (pattern_length == 0 || n < pattern_length) return false;
  for (std::size_t i = 0; i + pattern_length <= n; ++i)
    if (p[i] == pattern_bytes[0] && std::equal(pattern_bytes, pattern_bytes + pattern_length, p + i)) return true;
  return false;
}

void note_release(const void* p, std::size_t n) {
  if (p == nullptr || !armed.load(std::memory_order_relaxed)) return;
  if (holds_pattern(static_cast<const unsigned char*>(p), n)) found.fetch_add(1);
}

}  // namespace

void arm(const void* pattern, std::size_t pattern_size) {
  pattern_length = pattern != nullptr && pattern_size <= sizeof pattern_bytes ? pattern_size : 0;
  if (pattern_length > 0) std::memcpy(pattern_bytes, pattern, pattern_length);
  largest = 0;
  found = 0;
  armed = true;
}

void disarm() { armed = false; }
std::size_t largest_allocation() { return largest.load(); }
std::size_t freed_blocks_with_pattern() { return found.load(); }

}  // namespace zelse::testing::alloc_watch

namespace watch = zelse::testing::alloc_watch;

#ifdef ZELSE_WATCH_WITH_SANITIZER

namespace {
void on_malloc(const volatile void*, std::size_t n) { watch::note_allocation(n); }
void on_free(const volatile void* p) {
  const void* block = const_cast<const void*>(p);
  watch::note_release(block, __sanitizer_get_allocated_size(block));
}
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace

#else

// glibc's own entry points, under the names it exports for interposers.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  watch::note_allocation(n);
  return __libc_malloc(n);
}

void* calloc(std::size_t count, std::size_t size) {
  watch::note_allocation(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t n) {
  watch::note_allocation(n);
  if (p != nullptr) watch::note_release(p, malloc_usable_size(p));
  return __libc_realloc(p, n);
}

void free(void* p) {
  if (p != nullptr) watch::note_release(p, malloc_usable_size(p));
  __libc_free(p);
}
}  // extern "C"

#endif
