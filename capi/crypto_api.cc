// Encryption, Base64 and random bytes: the encrypted container on files and
// on in-memory files, with the key text decoded once per call.
#include <string>

#include "capi/boundary.h"
#include "capi/handles.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "zelse.h"

namespace {

using zelse::capi::answer;
using zelse::capi::key_answer;
using zelse::capi::guarded;
using zelse::capi::shown;

// "<from> -> <to>", the two paths of a container operation.
std::string between(const char* from, const char* to) { return shown(from) + " -> " + shown(to); }

}  // namespace

extern "C" {

// A negative count is refused with a reason before the cast to size_t, which would otherwise turn
// it into a huge size; zero is passed on as is.
unsigned char* zelSE_create_random_bytes(int32_t count) {
  return guarded<unsigned char*>(__func__, nullptr, [&]() -> unsigned char* {
    if (count < 0) return zelse::capi::fail<unsigned char*>(nullptr, "count is negative");
    return zelse::random_bytes(static_cast<std::size_t>(count)).release();
  });
}

// A null argument or undecodable text answers 0 without recording a reason. On success *out owns
// the buffer, and the decoded byte count is answered as an int32_t.
int32_t zelSE_base64_decode(const char* text, unsigned char** out) {
  return guarded<int32_t>(__func__, 0, [&]() -> int32_t {
    if (text == nullptr || out == nullptr) return 0;
    std::size_t decoded = 0;
    zelse::MallocPtr<unsigned char> buffer = zelse::decode_base64_copy(text, &decoded);
    if (!buffer) return 0;
    *out = buffer.release();
    return static_cast<int32_t>(decoded);
  });
}

// A negative count, or null bytes with a positive count, answers nullptr with no reason recorded;
// null bytes with a count of zero go on to encode_base64.
char* zelSE_base64_encode(const unsigned char* bytes, int32_t count) {
  return guarded<char*>(__func__, nullptr, [&]() -> char* {
    if (count < 0 || (bytes == nullptr && count > 0)) return nullptr;
    return zelse::encode_base64(bytes, static_cast<std::size_t>(count)).release();
  });
}

// The key text is decoded once into a DecodedKey for the whole call. Failures name both paths as
// "<plain>" -> "<container>", and a throw answers kCipherSetup.
int32_t _zelSE_file_encrypt(const char* plain_path, const char* container_path, const char* key_text) {
  return guarded<int32_t>(__func__, zelse::kCipherSetup, [&] {
    return key_answer(zelse::file_encrypt(plain_path, container_path, zelse::DecodedKey(key_text)),
                      between(plain_path, container_path), key_text, zelse::container_code_text);
  });
}

// Null bytes are answered as kNullBytes before any key is decoded.
int32_t zelSE_encrypt_bytes_to_file(const void* bytes, uint64_t count, const char* container_path,
                                    const char* key_text) {
  return guarded<int32_t>(__func__, zelse::kCipherSetup, [&] {
    if (bytes == nullptr) return answer(zelse::kNullBytes, shown(container_path), zelse::container_code_text);
    return key_answer(zelse::encrypt_bytes_to_file(bytes, count, container_path, zelse::DecodedKey(key_text)),
                      shown(container_path), key_text, zelse::container_code_text);
  });
}

// A throw here answers kOutputUnwritable; the failure text names the container path first, then
// the plain path.
int32_t _zelSE_file_decrypt(const char* container_path, const char* plain_path, const char* key_text) {
  return guarded<int32_t>(__func__, zelse::kOutputUnwritable, [&] {
    return key_answer(zelse::file_decrypt(container_path, plain_path, zelse::DecodedKey(key_text)),
                      between(container_path, plain_path), key_text, zelse::container_code_text);
  });
}

// The handle is checked before it is dereferenced, since it wraps a reference into an engine
// in-memory folder.
int32_t zelSE_decrypt_file_to_ram_file(zelSE_RAMFileHandle* file_handle, const char* container_path,
                                       const char* key_text) {
  return guarded<int32_t>(__func__, zelse::kOutputUnwritable, [&] {
    if (file_handle == nullptr) return zelse::capi::fail<int32_t>(zelse::kOutputUnwritable, "file handle is NULL");
    return key_answer(zelse::decrypt_to_ram_file(file_handle->handle, container_path, zelse::DecodedKey(key_text)),
                      shown(container_path), key_text, zelse::container_code_text);
  });
}

}  // extern "C"
