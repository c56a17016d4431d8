// Room for a large byte buffer (a merged segment's components, a loaded
// index file) that is about to be filled in one pass.
//
// Filling fresh memory costs a page fault per 4 KiB page, and on virtual
// machines a fault costs far more than copying the page: on the machines
// this library is measured on, filling 256 MiB of fresh memory took 10 s
// in 4 KiB pages under load and 0.4 s in 2 MiB pages. So a large buffer
// asks the kernel for transparent huge pages over its aligned interior,
// where the system offers them on request; elsewhere this is a plain
// reserve. Changes no bytes and no result.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace engine {

inline constexpr std::size_t kLargeBufferBytes = std::size_t{8} << 20;

// s.reserve(bytes), asking for huge pages when `bytes` is at least
// kLargeBufferBytes and the buffer had to move.
void reserve_large(std::string& s, std::size_t bytes);

// Writable memory for a large buffer that is filled once and then only
// read (a loaded index file), in pages of its own: zero until written,
// aligned to huge pages and advised to use them where the system offers
// them on request, and given back whole when the last owner lets go. Unlike
// a string, nothing is written to it before its filler does. Throws
// std::bad_alloc.
struct FreshPages {
  std::shared_ptr<void> owner;
  char* data = nullptr;
};
FreshPages fresh_pages(std::size_t bytes);

}  // namespace engine
