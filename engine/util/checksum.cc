#include "engine/util/checksum.h"

#include <xxhash.h>

#include <cstdio>

#include "engine/util/coding.h"
#include "engine/util/error.h"

namespace engine {

std::uint64_t checksum(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::string checksum_hex(std::string_view bytes) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(checksum(bytes)));
  return hex;
}

void seal(std::string& file) {
  const std::uint64_t sum = checksum(file);
  file.reserve(file.size() + 8);  // one step, so a buffer sized for it never grows twice
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>(sum >> (8 * i)));
}

std::string_view unseal(std::string_view file, const std::string& what) {
  if (file.size() < 8) throw CorruptionError("file too short: " + what);
  const std::string_view body = file.substr(0, file.size() - 8);
  ByteReader footer(file.substr(file.size() - 8), &what);
  if (footer.fixed64() != checksum(body)) throw CorruptionError("checksum mismatch in " + what);
  return body;
}

}  // namespace engine
