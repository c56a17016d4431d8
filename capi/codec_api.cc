// Compression of the stored rendering: dictionaries, compressing and
// decompressing one text.
#include "capi/boundary.h"
#include "storage/codec.h"
#include "zelse.h"

using zelse::capi::fail;
using zelse::capi::guarded;

extern "C" {

// release() hands the dictionary's ownership to the caller; a throw answers nullptr with the
// reason recorded.
ZSTD_CDict_s* zelSE_create_zstd_comp_dictionary(const char* path) {
  return guarded<ZSTD_CDict_s*>(__func__, nullptr, [&] { return zelse::load_comp_dictionary(path).release(); });
}

ZSTD_DDict_s* zelSE_create_zstd_decomp_dictionary(const char* path) {
  return guarded<ZSTD_DDict_s*>(__func__, nullptr, [&] { return zelse::load_decomp_dictionary(path).release(); });
}

// A size of zero stands for every failure. The recorded text tells a missing text or dictionary
// apart from a zstd refusal, and on success the caller owns the buffer placed in *out.
size_t zelSE_compressData(const char* text, unsigned char** out, const ZSTD_CDict_s* cdict) {
  return guarded<size_t>(__func__, 0, [&]() -> size_t {
    if (out == nullptr) return fail<size_t>(0, "out is NULL");
    if (text == nullptr) *out = nullptr;
    zelse::Frame frame = zelse::compress_text(text, cdict);
    if (frame.size == 0) return fail<size_t>(0, text && cdict ? "zstd could not compress the text" : "text or dictionary is NULL");
    *out = frame.bytes.release();
    return frame.size;
  });
}

// A null result from decompress_text is the only failure signal here; the message separates
// missing inputs from a frame that does not decode.
char* zelSE_decompressData(const void* data, size_t size, const ZSTD_DDict_s* ddict) {
  return guarded<char*>(__func__, nullptr, [&]() -> char* {
    if (char* text = zelse::decompress_text(data, size, ddict).release()) return text;
    return fail<char*>(nullptr, data && ddict ? "not a whole frame readable under this dictionary" : "data or dictionary is NULL");
  });
}

}  // extern "C"
