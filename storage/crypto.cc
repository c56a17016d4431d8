// Base64 (OpenSSL BIO chains, one line, no newlines), random bytes, key
// decoding and the GCM cipher set-up.
#include "storage/crypto.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "search/boundary.h"
#include "search/zelse.h"
#include "storage/file_ptr.h"

namespace zelse {
namespace {

struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Decodes `text` into a new buffer of (3 * length) / 4 bytes (at least one, so
// that a buffer exists even when nothing decodes). Returns the decoded count.
std::size_t decode_base64(const char* text, unsigned char** out, std::size_t* capacity) {
  const std::size_t length = std::strlen(text);
  const std::size_t cap = (3 * length) / 4;
  MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::malloc(cap > 0 ? cap : 1)));
  if (!buffer) throw std::bad_alloc();
  int got = 0;
  if (cap > 0 && length <= static_cast<std::size_t>(INT_MAX)) {
    BIO* source = BIO_new_mem_buf(text, -1);
    BIO* filter = BIO_new(BIO_f_base64());
    if (source == nullptr || filter == nullptr) {
      BIO_free(source);
      BIO_free(filter);
      throw std::bad_alloc();
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BioPtr chain(BIO_push(filter, source));
    got = BIO_read(chain.get(), buffer.get(), static_cast<int>(cap));
    if (got < 0) got = 0;
  }
  *capacity = cap > 0 ? cap : 1;
  *out = buffer.release();
  return static_cast<std::size_t>(got);
}

}  // namespace

DecodedKey::DecodedKey(const char* key_text) {
  if (key_text == nullptr) return;
  size_ = decode_base64(key_text, &bytes_, &capacity_);
}

DecodedKey::~DecodedKey() { wipe(); }

void DecodedKey::wipe() {
  if (bytes_ != nullptr) {
    OPENSSL_cleanse(bytes_, capacity_);
    std::free(bytes_);
    bytes_ = nullptr;
  }
}

bool key_digest(const unsigned char* key, unsigned char digest[kDigestSize]) {
  unsigned int length = 0;
  return EVP_Digest(key, kKeySize, digest, &length, EVP_sha256(), nullptr) == 1 &&
         length == kDigestSize;
}

EVP_CIPHER_CTX* _zelSE_create_EVP_context(const unsigned char* key, std::size_t key_length,
                                          const unsigned char* iv, int direction) {
  if (key == nullptr || iv == nullptr || key_length != kKeySize) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, direction) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvSize),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, -1) != 1)
    return nullptr;
  return ctx.release();
}

}  // namespace zelse

extern "C" {

unsigned char* zelSE_create_random_bytes(int32_t count) {
  if (count < 0) return nullptr;
  return zelse::guarded<unsigned char*>(nullptr, [&]() -> unsigned char* {
    zelse::MallocPtr<unsigned char> buffer(
        static_cast<unsigned char*>(std::calloc(count > 0 ? static_cast<size_t>(count) : 1, 1)));
    if (!buffer) return nullptr;
    // A generator failure must not hand out zeros as if they were random.
    if (count > 0 && RAND_bytes(buffer.get(), count) != 1) return nullptr;
    return buffer.release();
  });
}

int32_t zelSE_base64_decode(const char* text, unsigned char** out) {
  if (text == nullptr || out == nullptr) return 0;
  return zelse::guarded<int32_t>(0, [&] {
    std::size_t capacity = 0;
    return static_cast<int32_t>(zelse::decode_base64(text, out, &capacity));
  });
}

char* zelSE_base64_encode(const unsigned char* bytes, int32_t count) {
  if (count < 0 || (bytes == nullptr && count > 0)) return nullptr;
  return zelse::guarded<char*>(nullptr, [&]() -> char* {
    BIO* filter = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    if (filter == nullptr || sink == nullptr) {
      BIO_free(filter);
      BIO_free(sink);
      return nullptr;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    zelse::BioPtr chain(BIO_push(filter, sink));
    if (count > 0 && BIO_write(chain.get(), bytes, count) != count) return nullptr;
    if (BIO_flush(chain.get()) != 1) return nullptr;
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(sink, &memory);
    if (memory == nullptr) return nullptr;
    char* text = static_cast<char*>(std::malloc(memory->length + 1));
    if (text == nullptr) return nullptr;
    if (memory->length > 0) std::memcpy(text, memory->data, memory->length);
    text[memory->length] = '\0';
    return text;
  });
}

}  // extern "C"
