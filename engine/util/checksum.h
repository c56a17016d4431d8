// Checksums of the engine's files (xxHash XXH3, 64 bits).
// A binary component file ends with an 8-byte footer: fixed64 checksum of
// every byte before it. JSON files are covered by the snapshot, which records
// the checksum of every file it lists and carries its own (see snapshot.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct XXH3_state_s;

namespace engine {

std::uint64_t checksum(std::string_view bytes);
std::string checksum_hex(std::string_view bytes);

// Appends the footer to a finished component file.
void seal(std::string& file);
// Verifies the footer and returns the body without it; throws
// CorruptionError naming `what` when the bytes do not match.
std::string_view unseal(std::string_view file, const std::string& what);

// The checksum of bytes given in order, piece by piece: after Update calls
// with the pieces of some bytes, Digest() equals checksum() of them whole.
// A copy carries on from where the original stood, so the checksum of a
// prefix can be kept and continued later over what is appended to it.
class StreamingChecksum {
 public:
  StreamingChecksum();
  StreamingChecksum(const StreamingChecksum& other);
  StreamingChecksum& operator=(const StreamingChecksum& other);
  ~StreamingChecksum();
  void Update(std::string_view bytes);
  std::uint64_t Digest() const;

 private:
  XXH3_state_s* state_;
};

// The 8-byte footer of a checksum, as seal() appends it.
std::string footer_of(std::uint64_t sum);

}  // namespace engine
