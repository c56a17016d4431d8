// Key material, Base64 and the AES-256-GCM cipher set-up shared by the
// encrypted container and the encrypted index tree.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelse {

inline constexpr std::size_t kKeySize = 32;     // AES-256
inline constexpr std::size_t kDigestSize = 32;  // SHA-256 of the key
inline constexpr std::size_t kIvSize = 16;      // GCM with a 16-byte IV (GHASH-derived counter)
inline constexpr std::size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The raw bytes of a Base64 key text, decoded afresh for each operation and
// wiped (OPENSSL_cleanse) before the buffer is released.
class DecodedKey {
 public:
  explicit DecodedKey(const char* key_text);
  ~DecodedKey();
  DecodedKey(const DecodedKey&) = delete;
  DecodedKey& operator=(const DecodedKey&) = delete;

  const unsigned char* data() const { return bytes_; }
  // Number of bytes the text decoded to (may differ from kKeySize).
  std::size_t size() const { return size_; }
  // Wipes and releases the bytes early, once the cipher holds its own copy.
  void wipe();

 private:
  unsigned char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// SHA-256 of the first kKeySize bytes of `key`; false when a digest step fails.
bool key_digest(const unsigned char* key, unsigned char digest[kDigestSize]);

// A cipher context for AES-256-GCM with a 16-byte IV, ready to encrypt
// (direction 1) or decrypt (0); nullptr when the key is not 32 bytes or any
// set-up step fails.
EVP_CIPHER_CTX* _zelSE_create_EVP_context(const unsigned char* key, std::size_t key_length,
                                          const unsigned char* iv, int direction);

}  // namespace zelse
