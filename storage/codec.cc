// Dictionary loading and the zstd codec behind zelSE_compressData and
// zelSE_decompressData. Contexts live for one call; dictionaries are built
// once at initialisation and only read afterwards.
#include "storage/codec.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "search/boundary.h"
#include "search/zelse.h"
#include "storage/file_ptr.h"

namespace zelse {
namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const noexcept { ZSTD_freeDCtx(c); }
};

// Builds a dictionary object from the file at `path` with `make`, which takes
// its own copy of the bytes.
template <class Dict, class Make>
Dict* build_dictionary(const char* path, Make make) {
  std::uint64_t size = 0;
  MallocPtr<unsigned char> buffer(_zelSE_load_file(path, &size));
  if (!buffer) return nullptr;
  return make(buffer.get(), static_cast<size_t>(size));
}

// One compression and one decompression context per thread, reused from call
// to call: making a context costs far more than compressing a message, and
// a reused context gives the same frames.
ZSTD_CCtx* thread_cctx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  return ctx.get();
}

ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

}  // namespace

unsigned char* _zelSE_load_file(const char* path, std::uint64_t* size) {
  if (path == nullptr || size == nullptr) return nullptr;
  FilePtr file(std::fopen(path, "rb"));
  if (!file) {
    std::perror(path);
    return nullptr;
  }
  long end = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    std::perror(path);
    return nullptr;
  }
  MallocPtr<unsigned char> buffer(
      static_cast<unsigned char*>(std::malloc(end > 0 ? static_cast<size_t>(end) : 1)));
  if (!buffer) {
    std::perror("malloc error for dictionary buffer\n");
    return nullptr;
  }
  // One read; an empty file, or a read that yields nothing, is refused. A
  // short read keeps only the bytes that actually arrived.
  size_t got = end > 0 ? std::fread(buffer.get(), 1, static_cast<size_t>(end), file.get()) : 0;
  if (got == 0) {
    std::perror(path);
    return nullptr;
  }
  *size = got;
  return buffer.release();
}

}  // namespace zelse

extern "C" {

ZSTD_CDict* zelSE_create_zstd_comp_dictionary(const char* path) {
  return zelse::guarded<ZSTD_CDict*>(nullptr, [&] {
    return zelse::build_dictionary<ZSTD_CDict>(
        path, [](const void* p, size_t n) { return ZSTD_createCDict(p, n, 3); });
  });
}

ZSTD_DDict* zelSE_create_zstd_decomp_dictionary(const char* path) {
  return zelse::guarded<ZSTD_DDict*>(nullptr, [&] {
    return zelse::build_dictionary<ZSTD_DDict>(
        path, [](const void* p, size_t n) { return ZSTD_createDDict(p, n); });
  });
}

size_t zelSE_compressData(const char* text, unsigned char** out, const ZSTD_CDict* cdict) {
  if (out == nullptr) return 0;
  if (text == nullptr) {
    *out = nullptr;
    return 0;
  }
  if (cdict == nullptr) return 0;
  return zelse::guarded<size_t>(0, [&]() -> size_t {
    const size_t n = std::strlen(text) + 1;  // the terminator travels with the text
    const size_t capacity = ZSTD_compressBound(n);
    zelse::MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::malloc(capacity)));
    ZSTD_CCtx* ctx = zelse::thread_cctx();
    if (!buffer || !ctx) return 0;
    const size_t written = ZSTD_compress_usingCDict(ctx, buffer.get(), capacity, text, n, cdict);
    if (ZSTD_isError(written)) return 0;
    *out = buffer.release();
    return written;
  });
}

char* zelSE_decompressData(const void* data, size_t size, const ZSTD_DDict* ddict) {
  if (data == nullptr || ddict == nullptr) return nullptr;
  return zelse::guarded<char*>(nullptr, [&]() -> char* {
    const unsigned long long content = ZSTD_getFrameContentSize(data, size);
    // "unknown" and "error" both mean no recorded size; so does an empty
    // content, which our frames never have (the NUL is always inside).
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR ||
        content == 0 || content >= SIZE_MAX)
      return nullptr;
    // One spare byte, always NUL, so that a frame made elsewhere whose content
    // does not end in NUL still yields a terminated string.
    zelse::MallocPtr<char> buffer(static_cast<char*>(std::malloc(content + 1)));
    ZSTD_DCtx* ctx = zelse::thread_dctx();
    if (!buffer || !ctx) return nullptr;
    const size_t got = ZSTD_decompress_usingDDict(ctx, buffer.get(), content, data, size, ddict);
    if (ZSTD_isError(got) || got != content) return nullptr;
    buffer.get()[content] = '\0';
    return buffer.release();
  });
}

}  // extern "C"
