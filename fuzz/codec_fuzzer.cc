// Fuzz target: the codec of the stored rendering. The input is decompressed
// as a frame with the dictionary (a stored rendering read from disk is
// outside input), and its text (up to a NUL) is compressed and decompressed
// again, which must give it back.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_env.h"
#include "zelse.h"

using namespace zelse::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ZSTD_DDict_s* ddict = decompression_dictionary();
  const ZSTD_CDict_s* cdict = compression_dictionary();

  char* text = zelSE_decompressData(data, size, ddict);
  if (text != nullptr) {
    // Reading it to its NUL shows a text left unterminated.
    volatile std::size_t length = std::strlen(text);
    (void)length;
  }
  std::free(text);

  const std::string original = text_of(data, size);
  unsigned char* frame = nullptr;
  const std::size_t n = zelSE_compressData(original.c_str(), &frame, cdict);
  expect(n > 0 && frame != nullptr, "compression failed");
  char* back = zelSE_decompressData(frame, n, ddict);
  expect(back != nullptr && original == back, "compress then decompress changed the text");
  std::free(back);
  std::free(frame);
  return 0;
}
