// Reading the fixed-width little-endian integers of the component layouts
// in place, where a ByteReader's checks were already made for the whole
// region (offset tables, ordinal columns, index entries). Internal to codec/.
#pragma once

#include <cstdint>

namespace engine::seg {

inline std::uint32_t read_fixed32(const char* p) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
         static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

}  // namespace engine::seg
