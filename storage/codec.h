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
#include <optional>

namespace zelse {

// Reads the whole file at `path` into a new malloc'ed buffer and stores its
// size through `size`. On failure reports on standard error with perror (the
// path as prefix, or the allocation message) and returns nullptr; an empty
// file is a failure.
unsigned char* _zelSE_load_file(const char* path, std::uint64_t* size);

// The most content the zstd frame at the start of `data` can decode to,
// read off its block headers (RFC 8878): a raw block gives its own size, an
// RLE block its stated size, a compressed block at most the block maximum
// (128 KiB, or the window when smaller). nullopt when the bytes do not hold
// one whole frame with a valid header.
std::optional<std::uint64_t> frame_output_bound(const void* data, std::size_t size);

}  // namespace zelse
