// Ownership of cJSON trees (the engine's metadata files are JSON).
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace engine {

struct JsonFree {
  void operator()(cJSON* j) const noexcept { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonFree>;

// The whole number a metadata member holds, or nothing when it is absent,
// not a number, fractional, negative or above `max`. cJSON keeps numbers as
// doubles, and a damaged file may hold any; only exact integers (up to 2^53)
// are taken, so no conversion can overflow.
inline std::optional<std::uint64_t> json_count(const cJSON* item, std::uint64_t max) {
  if (!cJSON_IsNumber(item)) return std::nullopt;
  const double v = item->valuedouble;
  const double limit = static_cast<double>(std::min<std::uint64_t>(max, std::uint64_t{1} << 53));
  if (!(v >= 0.0) || v > limit || v != std::floor(v)) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace engine
