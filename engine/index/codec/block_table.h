// The table of block starts that the lexicon, the word lists and the stored
// documents keep beside their blocks: per block, where it starts in the
// component's region of blocks. One reader with one set of checks for the
// three: the first block starts at 0, each block starts after the one before
// and inside the region, so that no block is empty; a block ends where the
// next starts, the last where the region ends. Internal to codec/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/index/codec/fixed_width.h"
#include "engine/util/coding.h"

namespace engine::seg {

class BlockTable {
 public:
  BlockTable() = default;
  // `entries` holds `count` entries of `stride` bytes, each with its block's
  // start as a little-endian integer of `width` bytes (4 or 8) at byte `at`;
  // the caller has checked that it holds them all. `region` is the size of
  // the region the blocks lie in. Checks the starts of blocks `from` on (the
  // ones before were checked already) and throws CorruptionError naming
  // `what` when one is out of place.
  BlockTable(std::string_view entries, std::uint32_t count, std::size_t stride, std::size_t at, int width,
             std::uint64_t region, const std::string* what, std::uint32_t from = 0)
      : entries_(entries), count_(count), stride_(stride), at_(at), width_(width), region_(region) {
    for (std::uint32_t b = from; b < count_; ++b) {
      const std::uint64_t start = Start(b);
      if (start >= region_ || (b == 0 && start != 0) || (b > 0 && start <= Start(b - 1)))
        ByteReader(std::string_view(), what).fail();
    }
  }

  std::uint32_t Count() const { return count_; }
  // Where block b starts; the end of the region for b == Count().
  std::uint64_t Start(std::uint32_t b) const {
    if (b >= count_) return region_;
    const char* p = entries_.data() + stride_ * b + at_;
    return width_ == 4 ? read_fixed32(p) : read_fixed32(p) | std::uint64_t{read_fixed32(p + 4)} << 32;
  }
  // Where block b ends: where the next one starts.
  std::uint64_t End(std::uint32_t b) const { return Start(b + 1); }

 private:
  std::string_view entries_;
  std::uint32_t count_ = 0;
  std::size_t stride_ = 4, at_ = 0;
  int width_ = 4;
  std::uint64_t region_ = 0;
};

}  // namespace engine::seg
