// Dictionary loading and the zstd codec of the stored rendering. Compression
// and decompression contexts are made once per thread and reused from call
// to call; dictionaries are built once at initialisation and only read
// afterwards.
#include "storage/codec.h"

#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "storage/error.h"

namespace zelse {
namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const noexcept { ZSTD_freeDCtx(c); }
};

// Builds a dictionary object from the file at `path` with `make`, which takes
// its own copy of the bytes; throws StorageError naming the file.
template <class Dict, class Make>
Dict* build_dictionary(const char* path, Make make) {
  std::uint64_t size = 0;
  std::string failure;
  MallocPtr<unsigned char> buffer(load_file(path, &size, &failure));
  if (!buffer) throw StorageError("compression dictionary " + failure);
  Dict* dict = make(buffer.get(), static_cast<size_t>(size));
  if (dict == nullptr) throw StorageError("compression dictionary " + std::string(path) + ": refused by zstd");
  return dict;
}

// One compression and one decompression context per thread, reused from call
// to call: making a context costs far more than compressing a message.
ZSTD_CCtx* thread_cctx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  return ctx.get();
}

ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

constexpr std::uint32_t kFrameMagic = 0xFD2FB528u;
constexpr std::uint64_t kBlockSizeMax = 128 * 1024;

std::uint64_t little_endian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

}  // namespace

std::optional<std::uint64_t> frame_output_bound(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (size < 5 || little_endian(p, 4) != kFrameMagic) return std::nullopt;
  const unsigned descriptor = p[4];
  const unsigned size_flag = descriptor >> 6;
  const bool single_segment = (descriptor >> 5) & 1;
  const bool has_checksum = (descriptor >> 2) & 1;
  if ((descriptor >> 3) & 1) return std::nullopt;  // reserved bit
  std::size_t at = 5;
  std::uint64_t window = 0;
  if (!single_segment) {
    if (at >= size) return std::nullopt;
    const unsigned w = p[at++];
    const unsigned log = 10 + (w >> 3);
    window = (std::uint64_t{1} << log) + ((std::uint64_t{1} << log) / 8) * (w & 7);
  }
  static constexpr std::size_t kDictIdBytes[] = {0, 1, 2, 4};
  static constexpr std::size_t kSizeBytes[] = {0, 2, 4, 8};
  at += kDictIdBytes[descriptor & 3];
  const std::size_t size_bytes = size_flag == 0 && single_segment ? 1 : kSizeBytes[size_flag];
  if (at + size_bytes > size) return std::nullopt;
  if (single_segment) window = little_endian(p + at, size_bytes) + (size_bytes == 2 ? 256 : 0);
  at += size_bytes;

  const std::uint64_t block_max = std::min(window, kBlockSizeMax);
  std::uint64_t bound = 0;
  for (bool last = false; !last;) {
    if (size - at < 3) return std::nullopt;
    const auto header = static_cast<std::uint32_t>(little_endian(p + at, 3));
    at += 3;
    last = header & 1;
    const std::uint32_t block_size = header >> 3;
    switch ((header >> 1) & 3) {
      case 0:  // raw: the bytes themselves
        bound += block_size;
        at += block_size;
        break;
      case 1:  // RLE: one byte repeated block_size times
        bound += block_size;
        at += 1;
        break;
      case 2:  // compressed: at most one block of output
        bound += block_max;
        at += block_size;
        break;
      default:
        return std::nullopt;
    }
    if (at > size) return std::nullopt;
  }
  if (has_checksum && size - at < 4) return std::nullopt;
  return bound;
}

unsigned char* load_file(const char* path, std::uint64_t* size, std::string* failure) {
  if (path == nullptr || size == nullptr) {
    if (failure != nullptr) *failure = "(null path)";
    return nullptr;
  }
  // Reports as perror does, and keeps the reason for the caller.
  auto fail = [&](const char* prefix, const char* reason) -> unsigned char* {
    const int error = errno;
    std::perror(prefix);
    if (failure != nullptr) *failure = std::string(path) + ": " + (reason ? reason : std::strerror(error));
    return nullptr;
  };
  FilePtr file(std::fopen(path, "rb"));
  if (!file) return fail(path, nullptr);
  // A folder opens for reading on some systems and then reports a size no
  // file has: say what it is rather than fail for want of memory.
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail(path, "a folder, not a dictionary file");
  }
  long end = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return fail(path, nullptr);
  MallocPtr<unsigned char> buffer(
      static_cast<unsigned char*>(std::malloc(end > 0 ? static_cast<size_t>(end) : 1)));
  if (!buffer) return fail("malloc error for dictionary buffer\n", "out of memory");
  // One read; an empty file, or a read that yields nothing, is refused. A
  // short read keeps only the bytes that actually arrived.
  size_t got = end > 0 ? std::fread(buffer.get(), 1, static_cast<size_t>(end), file.get()) : 0;
  if (got == 0) return fail(path, end == 0 ? "empty file" : nullptr);
  *size = got;
  return buffer.release();
}

void CDictFree::operator()(ZSTD_CDict_s* d) const noexcept { ZSTD_freeCDict(d); }
void DDictFree::operator()(ZSTD_DDict_s* d) const noexcept { ZSTD_freeDDict(d); }

CDictPtr load_comp_dictionary(const char* path) {
  return CDictPtr(build_dictionary<ZSTD_CDict>(path, [](const void* p, size_t n) { return ZSTD_createCDict(p, n, 3); }));
}

DDictPtr load_decomp_dictionary(const char* path) {
  return DDictPtr(build_dictionary<ZSTD_DDict>(path, [](const void* p, size_t n) { return ZSTD_createDDict(p, n); }));
}

namespace {

// Compresses `n` bytes of `text` (its NUL included) into `dst`, which has
// room for ZSTD_compressBound(n); the frame's size, or 0 when zstd fails.
std::size_t compress_frame(const char* text, std::size_t n, const ZSTD_CDict* cdict, void* dst, std::size_t capacity) {
  ZSTD_CCtx* ctx = thread_cctx();
  if (!ctx) return 0;
  // The frame carries a checksum of its content: raw-content dictionaries
  // have no id, so reading under another dictionary is only caught by it.
  // Resetting and referencing the dictionary costs little beside the
  // compression itself, and leaves no state from an earlier call behind.
  ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_CCtx_refCDict(ctx, cdict)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1)))
    return 0;
  const size_t written = ZSTD_compress2(ctx, dst, capacity, text, n);
  return ZSTD_isError(written) ? 0 : written;
}

}  // namespace

Frame compress_text(const char* text, const ZSTD_CDict* cdict) {
  Frame frame;
  if (text == nullptr || cdict == nullptr) return frame;
  const size_t n = std::strlen(text) + 1;  // the terminator travels with the text
  const size_t capacity = ZSTD_compressBound(n);
  MallocPtr<unsigned char> buffer(static_cast<unsigned char*>(std::malloc(capacity)));
  if (!buffer) return frame;
  const std::size_t written = compress_frame(text, n, cdict, buffer.get(), capacity);
  if (written == 0) return frame;
  frame.bytes = std::move(buffer);
  frame.size = written;
  return frame;
}

bool compress_text_to(const char* text, const ZSTD_CDict* cdict, std::string& out) {
  out.clear();
  if (text == nullptr || cdict == nullptr) return false;
  const size_t n = std::strlen(text) + 1;
  out.resize(ZSTD_compressBound(n));
  out.resize(compress_frame(text, n, cdict, out.data(), out.size()));
  return !out.empty();
}

MallocPtr<char> decompress_text(const void* data, size_t size, const ZSTD_DDict* ddict) {
  if (data == nullptr || ddict == nullptr) return nullptr;
  const unsigned long long content = ZSTD_getFrameContentSize(data, size);
  // "unknown" and "error" both mean no recorded size; so does an empty
  // content, which our frames never have (the NUL is always inside).
  if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR || content == 0 ||
      content >= SIZE_MAX)
    return nullptr;
  // The header's claim is only believed as far as the frame's blocks can
  // make it true, so that a few damaged bytes never reserve gigabytes.
  const std::optional<std::uint64_t> bound = frame_output_bound(data, size);
  if (!bound || content > *bound) return nullptr;
  // One spare byte, always NUL, so that a frame made elsewhere whose content
  // does not end in NUL still yields a terminated string.
  MallocPtr<char> buffer(static_cast<char*>(std::malloc(content + 1)));
  ZSTD_DCtx* ctx = thread_dctx();
  if (!buffer || !ctx) return nullptr;
  // A frame with a content checksum that does not check out (read under
  // another dictionary, or damaged) is an error here, like any other.
  const size_t got = ZSTD_decompress_usingDDict(ctx, buffer.get(), content, data, size, ddict);
  if (ZSTD_isError(got) || got != content) return nullptr;
  buffer.get()[content] = '\0';
  return buffer;
}

}  // namespace zelse
