// zstd dictionaries and the codec of the stored message rendering.
//
// A compressed rendering is one zstd frame made with the shared dictionary;
// its content is the text followed by its terminating NUL, and the frame
// header records that content size (decompression depends on it). Frames
// also carry zstd's content checksum, so that one read under another
// dictionary is refused rather than read as garbage; older frames without it
// still read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "storage/c_resources.h"

struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

namespace zelse {

struct CDictFree {
  void operator()(ZSTD_CDict_s* d) const noexcept;
};
struct DDictFree {
  void operator()(ZSTD_DDict_s* d) const noexcept;
};
using CDictPtr = std::unique_ptr<ZSTD_CDict_s, CDictFree>;
using DDictPtr = std::unique_ptr<ZSTD_DDict_s, DDictFree>;

// Reads the whole file at `path` into a new malloc'ed buffer and stores its
// size through `size`. On failure reports on standard error with perror (the
// path as prefix, or the allocation message), puts the reason into
// `failure` when given, and returns nullptr; an empty file is a failure.
unsigned char* load_file(const char* path, std::uint64_t* size, std::string* failure = nullptr);

// Dictionaries built from the whole file at `path` (compression at level
// 3). Throw StorageError naming the file when it cannot be read, is empty,
// or zstd refuses it.
CDictPtr load_comp_dictionary(const char* path);
DDictPtr load_decomp_dictionary(const char* path);

// One frame in a malloc'ed buffer; size 0 (and no bytes) when there is none.
struct Frame {
  MallocPtr<unsigned char> bytes;
  std::size_t size = 0;
};

// Compresses `text` with its terminating NUL into one frame under `cdict`;
// an empty Frame for a null text or dictionary and when zstd fails. The
// zstd contexts are kept per thread and reused from call to call.
Frame compress_text(const char* text, const ZSTD_CDict_s* cdict);

// compress_text's frame written into `out` (its earlier content replaced),
// saving the copy from a frame buffer for a caller that keeps a string;
// false, with `out` empty, where compress_text gives an empty Frame.
bool compress_text_to(const char* text, const ZSTD_CDict_s* cdict, std::string& out);

// The NUL-terminated text of the frame in `data`, or nullptr: for null
// arguments, a frame without a recorded content size, one whose header
// claims more content than its blocks can hold, and one whose content
// checksum fails (read under another dictionary).
MallocPtr<char> decompress_text(const void* data, std::size_t size, const ZSTD_DDict_s* ddict);

// The most content the zstd frame at the start of `data` can decode to,
// read off its block headers (RFC 8878): a raw block gives its own size, an
// RLE block its stated size, a compressed block at most the block maximum
// (128 KiB, or the window when smaller). nullopt when the bytes do not hold
// one whole frame with a valid header.
std::optional<std::uint64_t> frame_output_bound(const void* data, std::size_t size);

}  // namespace zelse
