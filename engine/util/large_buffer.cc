#include "engine/util/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace engine
