// A structure-aware mutation for targets whose input is `kPrefix` option
// bytes followed by an index bundle (index_bundle.h): most of the time one
// file of the bundle is mutated by libFuzzer's own mutators and the bundle is
// written again, so lengths stay right and the other files stay intact;
// sometimes the input is mutated as plain bytes, so option bytes and the
// bundle framing are fuzzed too. Only built into libFuzzer binaries: the
// replay driver needs no mutator.
#pragma once

#ifdef ZELSE_LIBFUZZER

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "fuzz/support/index_bundle.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace zelse::fuzz {

template <std::size_t kPrefix>
std::size_t mutate_bundle(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
  std::minstd_rand rng(seed);
  if (size <= kPrefix || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  IndexFiles files = parse_bundle(data + kPrefix, size - kPrefix);
  if (files.empty()) return LLVMFuzzerMutate(data, size, max_size);
  auto chosen = std::next(files.begin(), static_cast<long>(rng() % files.size()));
  if (rng() % 32 == 0) {
    files.erase(chosen);
  } else {
    std::string& bytes = chosen->second;
    if (bytes.empty()) bytes.push_back(static_cast<char>(rng()));  // libFuzzer mutates at least one byte
    const std::size_t room = max_size > size ? max_size - size : 0;
    std::string buffer(bytes.size() + std::min<std::size_t>(room, 4096), '\0');
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    const std::size_t n = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(buffer.data()), bytes.size(),
                                           buffer.size());
    bytes.assign(buffer.data(), std::min(n, buffer.size()));
  }
  const std::string out = write_bundle(files);
  if (kPrefix + out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data + kPrefix, out.data(), out.size());
  return kPrefix + out.size();
}

}  // namespace zelse::fuzz

#define ZELSE_FUZZ_BUNDLE_MUTATOR(prefix)                                                            \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) { \
    return zelse::fuzz::mutate_bundle<prefix>(data, size, max_size, seed);                           \
  }

#else

#define ZELSE_FUZZ_BUNDLE_MUTATOR(prefix)

#endif
