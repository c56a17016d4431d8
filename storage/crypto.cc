// Base64 (standard alphabet, one line), random bytes, key decoding and the
// GCM cipher set-up. Base64 is coded here rather than through OpenSSL's BIO
// chains: those keep decoded and raw bytes in internal buffers that they free
// without wiping, and a key must leave no copy behind.
#include "storage/crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "storage/c_resources.h"

namespace zelse {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 digit, or -1 for any other character.
int digit_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Room that decoding a text of `length` characters may need: (3 * length) / 4,
// and at least one byte so that a buffer always exists.
std::size_t decode_capacity(std::size_t length) {
  const std::size_t cap = length / 4 * 3 + (length % 4) * 3 / 4;
  return cap > 0 ? cap : 1;
}

}  // namespace

std::size_t decode_base64(const char* text, std::size_t length, unsigned char* out) {
  std::size_t padding = 0;
  while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
  const std::size_t digits = length - padding;
  // Padded texts come in whole groups of four; one digit alone holds no byte.
  if ((padding > 0 && length % 4 != 0) || digits % 4 == 1) return 0;
  for (std::size_t i = 0; i < digits; ++i)
    if (digit_value(static_cast<unsigned char>(text[i])) < 0) return 0;

  std::size_t n = 0;
  std::uint32_t group = 0;  // holds key bits while it works: wiped below
  for (std::size_t i = 0; i < digits; ++i) {
    group = (group << 6) | static_cast<std::uint32_t>(digit_value(static_cast<unsigned char>(text[i])));
    if (i % 4 == 3) {
      out[n++] = static_cast<unsigned char>(group >> 16);
      out[n++] = static_cast<unsigned char>(group >> 8);
      out[n++] = static_cast<unsigned char>(group);
      group = 0;
    }
  }
  if (digits % 4 == 2) {
    out[n++] = static_cast<unsigned char>(group >> 4);
  } else if (digits % 4 == 3) {
    out[n++] = static_cast<unsigned char>(group >> 10);
    out[n++] = static_cast<unsigned char>(group >> 2);
  }
  OPENSSL_cleanse(&group, sizeof group);
  return n;
}

DecodedKey::DecodedKey(const char* key_text) {
  if (key_text == nullptr) return;
  const std::size_t length = std::strlen(key_text);
  capacity_ = decode_capacity(length);
  bytes_ = static_cast<unsigned char*>(std::malloc(capacity_));
  if (bytes_ == nullptr) throw std::bad_alloc();
  size_ = decode_base64(key_text, length, bytes_);
  if (size_ >= kKeySize) has_digest_ = key_digest(bytes_, digest_);
}

DecodedKey::~DecodedKey() {
  if (bytes_ != nullptr) {
    OPENSSL_cleanse(bytes_, capacity_);
    std::free(bytes_);
  }
  OPENSSL_cleanse(digest_, sizeof digest_);
}

std::string key_text_problem(const char* key_text) {
  if (key_text == nullptr) return "no key text given";
  const std::size_t length = std::strlen(key_text);
  if (length == 0) return "the key text is empty";
  auto is_break = [](char c) { return c == '\n' || c == '\r'; };
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  if (is_break(key_text[length - 1])) return "the key text ends with a line break";
  if (std::any_of(key_text, key_text + length, is_break)) return "the key text holds a line break";
  if (is_blank(key_text[0])) return "the key text starts with white space";
  if (is_blank(key_text[length - 1])) return "the key text ends with white space";
  if (std::any_of(key_text, key_text + length, is_blank)) return "the key text holds white space";
  const DecodedKey key(key_text);
  if (key.size() == 0) return "the key text is not Base64";
  if (key.size() != kKeySize) return "the key text is Base64 of " + std::to_string(key.size()) + " bytes, not 32";
  return {};
}

bool key_digest(const unsigned char* key, unsigned char digest[kDigestSize]) {
  unsigned int length = 0;
  return EVP_Digest(key, kKeySize, digest, &length, EVP_sha256(), nullptr) == 1 &&
         length == kDigestSize;
}

EVP_CIPHER_CTX* create_evp_context(const unsigned char* key, std::size_t key_length,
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

MallocPtr<unsigned char> random_bytes(std::size_t count) {
  MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::calloc(count > 0 ? count : 1, 1)));
  if (!buffer) return nullptr;
  // A generator failure must not hand out zeros as if they were random.
  if (count > 0 && RAND_bytes(buffer.get(), static_cast<int>(count)) != 1) return nullptr;
  return buffer;
}

MallocPtr<unsigned char> decode_base64_copy(const char* text, std::size_t* decoded) {
  const std::size_t length = std::strlen(text);
  MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::malloc(decode_capacity(length))));
  *decoded = buffer ? decode_base64(text, length, buffer.get()) : 0;
  return buffer;
}

MallocPtr<char> encode_base64(const unsigned char* bytes, std::size_t count) {
  MallocPtr<char> text(static_cast<char*>(std::malloc((count + 2) / 3 * 4 + 1)));
  if (!text) return nullptr;
  char* out = text.get();
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; i += 3) {
    const std::size_t left = count - i;
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out[at++] = kAlphabet[(group >> 18) & 63];
    out[at++] = kAlphabet[(group >> 12) & 63];
    out[at++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out[at++] = left > 2 ? kAlphabet[group & 63] : '=';
    OPENSSL_cleanse(&group, sizeof group);
  }
  out[at] = '\0';
  return text;
}

}  // namespace zelse
