// What the library leaves on the heap: a tiny rendering frame must not
// reserve what its header claims, and no block freed by a key-using call may
// still hold the raw key. Runs in a binary of its own because the heap
// watcher takes over the allocator.
#include <gtest/gtest.h>
#include <zstd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/library/library_fixture.h"
#include "tests/support/alloc_watch.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace watch = alloc_watch;

// A frame header claiming `claimed` bytes of content (single segment, 8-byte
// size field), followed by `tail`.
std::string claiming_frame(unsigned long long claimed, const std::string& tail) {
  std::string f = "\x28\xb5\x2f\xfd";
  f += static_cast<char>(0xe0);
  for (int i = 0; i < 8; ++i) f += static_cast<char>((claimed >> (8 * i)) & 0xff);
  return f + tail;
}

// A block header: last flag, type (0 raw, 1 RLE, 2 compressed), size.
std::string block_header(bool last, int type, unsigned size) {
  const unsigned h = (size << 3) | (static_cast<unsigned>(type) << 1) | (last ? 1u : 0u);
  return std::string{static_cast<char>(h & 0xff), static_cast<char>((h >> 8) & 0xff),
                     static_cast<char>((h >> 16) & 0xff)};
}

class MemoryTest : public LibraryTest {};

// The watcher itself, so that the checks below cannot pass by seeing nothing.
TEST(AllocWatchTest, SeesAllocationsAndFreedPatterns) {
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  const char pattern[] = "0123456789abcdef0123456789abcdef";
  watch::arm(pattern, 32);
  auto* block = static_cast<char*>(allocate(100000));
  ASSERT_NE(block, nullptr);
  std::memcpy(block + 500, pattern, 32);
  release(block);
  watch::disarm();
  EXPECT_GE(watch::largest_allocation(), 100000u);
  EXPECT_EQ(watch::freed_blocks_with_pattern(), 1u);
}

TEST_F(MemoryTest, SmallFramesReserveOnlyWhatTheyCanProduce) {
  ZSTD_DDict* ddict = zelSE_create_zstd_decomp_dictionary("dict.bin");
  ASSERT_NE(ddict, nullptr);
  const std::string frames[] = {
      claiming_frame(4ull << 30, "x"),                                 // 14 bytes, no whole block
      claiming_frame(1500ull << 20, block_header(true, 1, 100) + "a"),  // one RLE block of 100
      claiming_frame(1500ull << 20, block_header(true, 2, 1) + "z"),    // one compressed block
      claiming_frame(3ull << 30, block_header(true, 0, 2) + "ab"),      // one raw block of 2
  };
  for (const std::string& frame : frames) {
    watch::arm();
    char* text = zelSE_decompressData(frame.data(), frame.size(), ddict);
    watch::disarm();
    EXPECT_EQ(text, nullptr) << frame.size();
    std::free(text);
    EXPECT_LT(watch::largest_allocation(), std::size_t{1} << 20) << frame.size();
  }
  ZSTD_freeDDict(ddict);
}

TEST_F(MemoryTest, FreedMemoryNeverHoldsTheKey) {
  std::array<unsigned char, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(0xa5 ^ (i * 37));
  watch::arm(raw.data(), raw.size());
  char* text = zelSE_base64_encode(raw.data(), 32);
  watch::disarm();
  EXPECT_EQ(watch::freed_blocks_with_pattern(), 0u) << "encoding";
  ASSERT_NE(text, nullptr);
  const std::string key = text;
  std::free(text);
  std::string unpadded = key;
  unpadded.pop_back();

  ASSERT_EQ(zelSE_index_main_RAM("[{\"messageId\":\"m1\",\"ingestionDate\":\"1700000000001\",\"text\":\"k\"}]"), 0);
  write_file("plain.bin", std::string(40000, 'p'));

  const struct {
    const char* what;
    int32_t (*run)(const std::string& key);
  } steps[] = {
      {"bytes to container",
       [](const std::string& k) { return zelSE_encrypt_bytes_to_file("abc", 3, "b.bin", k.c_str()); }},
      {"file to container", [](const std::string& k) { return _zelSE_file_encrypt("plain.bin", "c.bin", k.c_str()); }},
      {"container to file", [](const std::string& k) { return _zelSE_file_decrypt("c.bin", "d.bin", k.c_str()); }},
      {"save tree", [](const std::string& k) { return zelSE_serialize_main_index_to_encrypted_folders("P", k.c_str()); }},
      {"load tree",
       [](const std::string& k) { return zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", k.c_str()); }},
      {"convert tree", [](const std::string& k) { return zelSE_crypto_FS_index("P/mainindex", "plainP", k.c_str(), 0); }},
  };
  for (const std::string& k : {key, unpadded}) {
    for (const auto& step : steps) {
      watch::arm(raw.data(), raw.size());
      const int32_t r = step.run(k);
      watch::disarm();
      EXPECT_GE(r, 0) << step.what;
      EXPECT_EQ(watch::freed_blocks_with_pattern(), 0u) << step.what << (k == key ? "" : " (unpadded key)");
    }
  }
}

}  // namespace
}  // namespace zelse::testing
