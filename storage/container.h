// The encrypted container: one AES-256-GCM encrypted file.
//
// Byte layout (no magic, no version, nothing between the fields):
//   offset  0  32 bytes  SHA-256 of the 32 raw key bytes (tells a wrong key
//                        from a damaged file; not authenticated data)
//   offset 32  16 bytes  IV, fresh from RAND_bytes for every container
//   offset 48  16 bytes  GCM tag over the ciphertext alone; holds the
//                        placeholder "tttttttttttttttt" until the cipher is done
//   offset 64  n bytes   ciphertext, n = plaintext length
// Data passes through the cipher in chunks of at most 16384 bytes.
//
// A container may be bound to where it belongs: associated data given to
// the cipher (not stored in the container) is covered by the tag, so the
// container authenticates only when read with the same associated data. The
// encrypted tree binds each file to its path and save this way (see
// tree_manifest.h); containers written without it read as before.
//
// The files a save writes into a tree (all but its manifest) are not
// containers but sealed files, in chunks that authenticate one by one:
// their layout is in sealed_file.h beside this file. Trees saved before
// that (their manifest's "format" is 1) and converted folders hold
// containers and read as they always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

namespace engine {
class RAMFileHandle;
}

namespace zelse {

class DecodedKey;

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kTagOffset = 48;
inline constexpr std::size_t kChunkSize = 16384;
inline constexpr unsigned char kTagPlaceholder = 't';

// Result codes of the container operations (the success value is a byte count).
enum ContainerCode : int32_t {
  kShortHeader = -1,
  kKeyMismatch = -2,
  kCipherSetup = -3,
  kInputUnreadable = -4,
  kOutputUnwritable = -5,
  kCipherUpdate = -6,  // also: a size that a 32-bit result cannot report
  kTagTransfer = -7,
  kAuthFailed = -8,
  kDigestFailed = -9,
  kCipherFinal = -10,
  kNullBytes = -11,
  kKeyLength = -12,
};

// Where decrypted plaintext goes. `open` is called once the key has been
// accepted and the cipher set up, with the plaintext size the container
// announces (returns 0 or a negative code); `write`
// appends plaintext (false on failure); `finish` is told whether the tag
// checked out and returns 0 or a negative code.
//
// `place` is optional: a sink that holds the whole plaintext in memory gives
// room for the announced size there (called after `open`), and the
// ciphertext is read into that room and decrypted where it lies, with no
// copy between; `write` then only takes bytes past the announced size.
struct PlainSink {
  std::function<int32_t(std::uint64_t expected_size)> open;
  std::function<bool(const unsigned char*, std::size_t)> write;
  std::function<int32_t(bool authenticated)> finish;
  std::function<unsigned char*(std::uint64_t expected_size)> place = nullptr;
};

// Where an encrypted container is written. `open` is called once the key
// and the cipher are ready (false: the output cannot be created); `write`
// appends bytes in order; `finish` puts the tag over the placeholder at
// kTagOffset and completes the file, or, given no tag (a write already
// failed), only closes it. Each answers false on failure.
struct ContainerSink {
  std::function<bool()> open;
  std::function<bool(const unsigned char*, std::size_t)> write;
  std::function<bool(const unsigned char* tag)> finish;
};

// What a negative ContainerCode means, in a few words (never key material).
const char* container_code_text(int32_t code);

// Encrypts `count` bytes under `key` into `sink`, 16384 bytes at a time
// straight from `bytes`. Returns the container size or a negative
// ContainerCode (kNullBytes for null bytes, kKeyLength for a key that is
// not 32 bytes, kCipherUpdate for 2 GiB or more).
int32_t encrypt_bytes(const void* bytes, std::uint64_t count, const DecodedKey& key,
                      ContainerSink& sink);
// The same for bytes given as pieces in order (a file held in pieces): the
// container is the one their concatenation would give.
// `aad` is the associated data the container is bound to (none when empty).
int32_t encrypt_pieces(const std::vector<std::string_view>& pieces, const DecodedKey& key,
                       ContainerSink& sink, std::string_view aad = {});

// Reads the container at `container_path` under `key` into `sink`. Returns
// the plaintext length or a negative ContainerCode. The sink is not opened
// unless the key matches the container's digest.
// `aad` must be what the container was bound to, or it does not
// authenticate (kAuthFailed).
int32_t decrypt_container(const char* container_path, const DecodedKey& key, PlainSink& sink,
                          std::string_view aad = {});
// The same for a container held in memory, and for one read from `file`
// (left open; its size taken from fstat where it has a descriptor).
int32_t decrypt_bytes(std::string_view container, const DecodedKey& key, PlainSink& sink, std::string_view aad = {});
int32_t decrypt_stream(std::FILE* file, const DecodedKey& key, PlainSink& sink, std::string_view aad = {});

// The container operations on files, for a key decoded once per operation
// (a whole tree shares one). Each returns the container size (encrypting)
// or the plaintext length (decrypting), or a negative ContainerCode; a
// null path is kInputUnreadable or kOutputUnwritable. May throw
// std::bad_alloc.
int32_t encrypt_bytes_to_file(const void* bytes, std::uint64_t count, const char* container_path,
                              const DecodedKey& key);
int32_t file_encrypt(const char* plain_path, const char* container_path, const DecodedKey& key);
// Writes the plaintext where opening `plain_path` with "wb" would (through
// a symbolic link to the file it names), keeping an existing file's
// permission bits; the file appears only once the tag has checked out.
int32_t file_decrypt(const char* container_path, const char* plain_path, const DecodedKey& key,
                     std::string_view aad = {});
int32_t decrypt_to_ram_file(engine::RAMFileHandle& handle, const char* container_path,
                            const DecodedKey& key, std::string_view aad = {});
// The same two with the decryption given: `decrypt` runs a reader (a
// container's, or a sealed file's, see sealed_file.h) into the sink it is
// handed and returns its result.
int32_t file_decrypt_with(const std::function<int32_t(PlainSink&)>& decrypt, const char* plain_path);
int32_t decrypt_to_ram_file_with(engine::RAMFileHandle& handle,
                                 const std::function<int32_t(PlainSink&)>& decrypt);

}  // namespace zelse
