// Key material, Base64 and the AES-256-GCM cipher set-up shared by the
// encrypted container and the encrypted index tree.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "storage/c_resources.h"

namespace zelse {

inline constexpr std::size_t kKeySize = 32;     // AES-256
inline constexpr std::size_t kDigestSize = 32;  // SHA-256 of the key
inline constexpr std::size_t kIvSize = 16;      // GCM with a 16-byte IV (GHASH-derived counter)
inline constexpr std::size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Decodes one line of standard Base64 into `out`, which must have room for
// (3 * length) / 4 bytes, and returns the number of bytes written. "="
// padding is optional. A text that is not Base64 (any character outside the
// alphabet, white space and line breaks included, "=" anywhere but at the
// end, or a length no Base64 text has) decodes to nothing: 0, and `out` is
// left untouched. Decodes straight into `out` so that a key never passes
// through a buffer its owner cannot wipe.
std::size_t decode_base64(const char* text, std::size_t length, unsigned char* out);

// As decode_base64, into a new malloc'ed buffer of (3 * length) / 4 bytes
// (at least one) that exists even when nothing decodes; the number of bytes
// decoded goes to `decoded`. nullptr when the allocation fails.
MallocPtr<unsigned char> decode_base64_copy(const char* text, std::size_t* decoded);

// One-line standard Base64 text of `count` bytes, "=" padded, in a
// malloc'ed buffer; nullptr when the allocation fails.
MallocPtr<char> encode_base64(const unsigned char* bytes, std::size_t count);

// `count` bytes from OpenSSL's generator in a malloc'ed buffer (one byte
// when count is 0); nullptr when the allocation or the generator fails.
MallocPtr<unsigned char> random_bytes(std::size_t count);

// The raw bytes of a Base64 key text and the SHA-256 digest of its first
// kKeySize bytes, both made once per operation (a whole tree shares one).
// The bytes live in a buffer wiped (OPENSSL_cleanse) before it is released.
class DecodedKey {
 public:
  explicit DecodedKey(const char* key_text);
  ~DecodedKey();
  DecodedKey(const DecodedKey&) = delete;
  DecodedKey& operator=(const DecodedKey&) = delete;

  const unsigned char* data() const { return bytes_; }
  // Number of bytes the text decoded to (may differ from kKeySize).
  std::size_t size() const { return size_; }
  // The key digest; nullptr when the key has fewer than kKeySize bytes or a
  // digest step failed.
  const unsigned char* digest() const { return has_digest_ ? digest_ : nullptr; }

 private:
  unsigned char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned char digest_[kDigestSize] = {};
  bool has_digest_ = false;
};

// What keeps `key_text` from being a key, in a few words a host can act on
// ("the key text ends with a line break", "the key text is Base64 of 5
// bytes, not 32" ...), or an empty text for 32 bytes of Base64. Never
// quotes the key text: the words name its fault only.
std::string key_text_problem(const char* key_text);

// SHA-256 of the first kKeySize bytes of `key`; false when a digest step fails.
bool key_digest(const unsigned char* key, unsigned char digest[kDigestSize]);

// A cipher context for AES-256-GCM with a 16-byte IV, ready to encrypt
// (direction 1) or decrypt (0); nullptr when the key is not 32 bytes or any
// set-up step fails.
EVP_CIPHER_CTX* create_evp_context(const unsigned char* key, std::size_t key_length,
                                          const unsigned char* iv, int direction);

}  // namespace zelse
