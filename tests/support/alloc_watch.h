// Watches the process heap while armed: the largest single allocation, and
// how many freed blocks still held a given byte pattern (key bytes that
// should have been wiped first). Linked into a test binary of its own, since
// it takes over malloc and free for the whole process (plain builds) or
// installs the sanitizer allocator's hooks (ASan builds).
#pragma once

#include <cstddef>

namespace zelse::testing::alloc_watch {

// Starts watching; `pattern` (copied, at most 64 bytes) is looked for in
// every block freed until disarm(); null watches sizes only.
void arm(const void* pattern = nullptr, std::size_t pattern_size = 0);
void disarm();

// Largest size asked of malloc, calloc or realloc while armed.
std::size_t largest_allocation();
// Freed (or moved by realloc) blocks that held the pattern while armed.
std::size_t freed_blocks_with_pattern();

}  // namespace zelse::testing::alloc_watch
