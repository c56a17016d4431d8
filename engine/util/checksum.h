// Checksums of the engine's files (xxHash XXH3, 64 bits).
// A binary component file ends with an 8-byte footer: fixed64 checksum of
// every byte before it. JSON files are covered by the snapshot, which records
// the checksum of every file it lists and carries its own (see snapshot.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

std::uint64_t checksum(std::string_view bytes);
std::string checksum_hex(std::string_view bytes);

// Appends the footer to a finished component file.
void seal(std::string& file);
// Verifies the footer and returns the body without it; throws
// CorruptionError naming `what` when the bytes do not match.
std::string_view unseal(std::string_view file, const std::string& what);

}  // namespace engine
