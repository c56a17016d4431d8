// zstd dictionaries and the codec of the stored message rendering.
//
// A compressed rendering is one zstd frame made with the shared dictionary;
// its content is the text followed by its terminating NUL, and the frame
// header records that content size (decompression depends on it).
#pragma once

#include <cstdint>

namespace zelse {

// Reads the whole file at `path` into a new malloc'ed buffer and stores its
// size through `size`. On failure reports on standard error with perror (the
// path as prefix, or the allocation message) and returns nullptr; an empty
// file is a failure.
unsigned char* _zelSE_load_file(const char* path, std::uint64_t* size);

}  // namespace zelse
