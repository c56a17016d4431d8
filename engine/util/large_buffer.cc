#include "engine/util/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace engine {

void reserve_large(std::string& s, std::size_t bytes) {
  if (bytes <= s.capacity()) return;
  s.reserve(bytes);
#ifdef MADV_HUGEPAGE
  if (bytes < kLargeBufferBytes) return;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + s.capacity()) & ~(kHuge - 1);
  // Advice only: a kernel without transparent huge pages refuses it and the
  // buffer works the same.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

FreshPages fresh_pages(std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t length = bytes == 0 ? 1 : bytes;
  const std::size_t rounded = (length + kHuge - 1) & ~(kHuge - 1);
  // Mapped with room to align the start, then trimmed to the aligned part.
  void* raw = ::mmap(nullptr, rounded + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::uintptr_t end = start + rounded + kHuge; end > aligned + rounded)
    ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
  void* pages = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(pages, rounded, MADV_HUGEPAGE);  // advice only, as in reserve_large
#endif
  FreshPages out;
  out.owner = std::shared_ptr<void>(pages, [rounded](void* p) { ::munmap(p, rounded); });
  out.data = static_cast<char*>(pages);
  return out;
}

}  // namespace engine
