/*
 * Wraps XXH3 64-bit hashing for one-shot and streaming checksums, and writes and checks the 8-byte
 * footer that seal appends.
 */
#include "engine/util/checksum.h"

#include <xxhash.h>

#include <cstdio>
#include <new>

#include "engine/util/coding.h"
#include "engine/util/error.h"

namespace engine {

std::uint64_t checksum(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::string checksum_hex(std::string_view bytes) {
  char hex[17];
  // Sixteen zero-padded hex digits plus the terminating NUL fill the 17 chars.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(checksum(bytes)));
  return hex;
}

// Allocation failure throws std::bad_alloc, so state_ is never null in a constructed object.
StreamingChecksum::StreamingChecksum() : state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state_);
}

StreamingChecksum::StreamingChecksum(const StreamingChecksum& other) : state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  XXH3_copyState(state_, other.state_);
}

StreamingChecksum& StreamingChecksum::operator=(const StreamingChecksum& other) {
  if (this != &other) XXH3_copyState(state_, other.state_);
  return *this;
}

StreamingChecksum::~StreamingChecksum() { XXH3_freeState(state_); }

void StreamingChecksum::Update(std::string_view bytes) { XXH3_64bits_update(state_, bytes.data(), bytes.size()); }

std::uint64_t StreamingChecksum::Digest() const { return XXH3_64bits_digest(state_); }

std::string footer_of(std::uint64_t sum) {
  std::string footer(8, '\0');
  // The least significant byte comes first: a sum of 0x0102 gives the bytes 02 01 followed by six
  // zeros, the same layout seal appends.
  for (int i = 0; i < 8; ++i) footer[static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
  return footer;
}

void seal(std::string& file) {
  const std::uint64_t sum = checksum(file);
  file.reserve(file.size() + 8);  // one step, so a buffer sized for it never grows twice
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>(sum >> (8 * i)));
}

// Input shorter than 8 bytes throws before any split. Otherwise the last 8 bytes are read as
// fixed64 and compared with the checksum of everything before them.
std::string_view unseal(std::string_view file, const std::string& what) {
  if (file.size() < 8) throw CorruptionError("file too short: " + what);
  const std::string_view body = file.substr(0, file.size() - 8);
  ByteReader footer(file.substr(file.size() - 8), &what);
  if (footer.fixed64() != checksum(body)) throw CorruptionError("checksum mismatch in " + what);
  return body;
}

}  // namespace engine
