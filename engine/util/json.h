// Ownership of cJSON trees (the engine's metadata files are JSON).
#pragma once

#include <cjson/cJSON.h>

#include <memory>

namespace engine {

struct JsonFree {
  void operator()(cJSON* j) const noexcept { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonFree>;

}  // namespace engine
