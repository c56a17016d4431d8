// A fresh random 256-bit key as the Base64 text the library takes.
#pragma once

#include <cstdlib>
#include <string>

#include "zelse.h"

namespace zelse::testing {

inline std::string new_key_text() {
  unsigned char* raw = zelSE_create_random_bytes(32);
  char* text = zelSE_base64_encode(raw, 32);
  std::string key = text;
  std::free(raw);
  std::free(text);
  return key;
}

}  // namespace zelse::testing
