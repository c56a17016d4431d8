// Sealed files: how a save writes each file of an encrypted tree, in chunks
// that authenticate one by one, so that damage to the disk costs the chunks
// it touches rather than the whole file (see container.h for the
// single-file container, whose format is unchanged).
//
// Byte layout (no padding between the fields):
//   offset  0  32 bytes  SHA-256 of the 32 raw key bytes (as in a container:
//                        tells a wrong key from a damaged file)
//   offset 32   8 bytes  "ZSEAL64" and a NUL: a sealed file, not a container
//   offset 40  16 bytes  the save id (raw bytes of the manifest's "save"),
//                        so that a tree that lost its manifest can still be
//                        authenticated file by file
//   offset 56  12 bytes  nonce base, fresh from RAND_bytes for every file
//   offset 68            the chunks, in order: chunk i is the ciphertext of
//                        plaintext bytes [i*65536, (i+1)*65536) followed by
//                        its 16-byte GCM tag. Every chunk but the last holds
//                        65536 bytes; the last holds 0 to 65536 (an empty
//                        file is one empty last chunk, tag only).
// Chunk i is sealed with AES-256-GCM under the tree's key, nonce = nonce
// base with i (32-bit big-endian) XORed into its last 4 bytes, and
// associated data = the header's bytes from offset 32 to 68 (magic, save id,
// nonce base), the file's binding (tree_manifest.h: save id and path), i as
// 8 bytes big-endian and one byte, 1 for the last chunk and 0 otherwise. A chunk therefore authenticates only in its own file of
// its own save, at its own place in it; a file cut at a chunk's end fails
// because that chunk was not sealed as the last; chunks cannot be
// reordered, dropped or taken from another file, and a header changed in
// any byte (the key digest is checked against the key) fails as a whole.
//
// The plaintext length follows from the file's length: with
// n = ceil((length - 68) / 65552) chunks (at least 1), it is
// length - 68 - 16 n. The manifest lists it, and a normal load refuses a
// file of another length or with any chunk that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/container.h"

namespace zelse {

class DecodedKey;

inline constexpr std::size_t kSealChunkSize = std::size_t{64} << 10;
inline constexpr std::size_t kSealHeaderSize = 68;
inline constexpr std::size_t kSealMagicOffset = 32;
inline constexpr std::size_t kSealSaveOffset = 40;
inline constexpr std::size_t kSealNonceOffset = 56;
inline constexpr std::string_view kSealMagic{"ZSEAL64\0", 8};

// The plaintext length of a sealed file `length` bytes long, or -1 when no
// sealed file has that length (shorter than a header and one tag, or a
// last chunk that would hold nothing but part of a tag).
int64_t sealed_plain_length(std::uint64_t length);

// Seals the concatenation of `pieces` under `key` into `sink` (its
// `finish` is given the last chunk's tag, or nullptr after a failed write,
// and need not put it anywhere: the chunks carry their tags). `save_id`
// is the save's 32 hex digits, `binding` the file's associated data.
// Returns the sealed size or a negative ContainerCode (kCipherUpdate for
// 2 GiB or more, as a container).
int32_t seal_pieces(const std::vector<std::string_view>& pieces, const DecodedKey& key, std::string_view save_id,
                    std::string_view binding, ContainerSink& sink);

// Opens the sealed file at `path` under `key` and `binding` into `sink`
// (as decrypt_container does a container): the plaintext length, or
// kShortHeader (shorter than a header), kKeyMismatch, kInputUnreadable, or
// kAuthFailed when the header has no sealed file's magic or any chunk
// fails. The sink is finished with false then.
int32_t open_sealed_file(const char* path, const DecodedKey& key, std::string_view binding, PlainSink& sink);

// What a damaged sealed file still gives: called for every chunk in order
// with its plaintext offset and, where it authenticated, its bytes (else
// null). `truncated` tells whether the chunks that authenticate do not
// reach a last chunk (the file was cut).
struct SalvagedChunk {
  std::uint64_t index = 0;
  std::uint64_t offset = 0;  // of its plaintext in the file
  const unsigned char* plain = nullptr;  // null: the chunk did not authenticate
  std::size_t size = 0;
};
struct SalvageSummary {
  std::uint64_t chunks = 0;      // chunks the file's length gives room for
  std::uint64_t damaged = 0;     // of those, how many failed
  bool last_seen = false;        // a chunk sealed as the last authenticated
  std::uint64_t plain_length = 0;
};
// Reads every chunk of the file at `path` that authenticates under `key`
// and `binding`, whatever happened to the others. 0, or kShortHeader /
// kAuthFailed / kKeyMismatch / kInputUnreadable for a file whose header
// cannot be used.
int32_t salvage_sealed_file(const char* path, const DecodedKey& key, std::string_view binding,
                            const std::function<void(const SalvagedChunk&)>& chunk, SalvageSummary* summary);

// The header of the sealed file at `path`: true with the save id as 32 hex
// digits when it has a sealed file's magic.
bool sealed_file_save_id(const char* path, std::string* save_id);

}  // namespace zelse
