// The zstd codec of the stored rendering, through the C entry points.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "storage/codec.h"
#include "tests/support/temp_dir.h"
#include "zelse.h"

namespace {

using zelse::testing::ScopedTempDir;
using zelse::testing::read_file;
using zelse::testing::write_file;

// Owns one compression and one decompression dictionary and frees both when it goes out of scope,
// so a test that stops at a failed assertion still releases them.
struct Dictionaries {
  ZSTD_CDict* cdict = nullptr;
  ZSTD_DDict* ddict = nullptr;
  ~Dictionaries() {
    ZSTD_freeCDict(cdict);
    ZSTD_freeDDict(ddict);
  }
};

class CodecTest : public ::testing::Test {
 protected:
  // Builds the dictionary file from 40 copies of a message-shaped snippet, numbered 0 to 39, so
  // its content resembles the text being compressed; both dictionaries come from that same file.
  void SetUp() override {
    std::string content;
    for (int i = 0; i < 40; ++i)
      content += "<div class=\"msg\"><span class=\"from\">User " + std::to_string(i) +
                 "</span><p>meeting tomorrow</p></div>\n";
    write_file("dict.bin", content);
    dicts_.cdict = zelSE_create_zstd_comp_dictionary("dict.bin");
    dicts_.ddict = zelSE_create_zstd_decomp_dictionary("dict.bin");
    // A fatal failure in SetUp keeps the test body from running, so no body ever works with a null
    // dictionary.
    ASSERT_NE(dicts_.cdict, nullptr);
    ASSERT_NE(dicts_.ddict, nullptr);
  }

  ScopedTempDir dir_;
  Dictionaries dicts_;
};

TEST_F(CodecTest, RoundTripKeepsTextAndTerminator) {
  // Covers the empty text, one byte, multibyte UTF-8 and a 100000-byte run; even the empty text
  // gives a nonzero frame because its NUL is compressed, so its recorded content size is 1.
  const std::string texts[] = {"", "x", "<div class=\"msg\"><p>Café ☕ 会議</p></div>",
                               std::string(100000, 'a')};
  for (const std::string& text : texts) {
    unsigned char* frame = nullptr;
    const size_t size = zelSE_compressData(text.c_str(), &frame, dicts_.cdict);
    ASSERT_GT(size, 0u) << text.size();
    ASSERT_NE(frame, nullptr);
    // The frame records its content size: the text plus its NUL.
    EXPECT_EQ(ZSTD_getFrameContentSize(frame, size), text.size() + 1);
    // The decoded string and the frame are both released with std::free, so both entry points hand
    // out buffers the caller owns and frees that way.
    char* back = zelSE_decompressData(frame, size, dicts_.ddict);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), text);
    std::free(back);
    std::free(frame);
  }
}

// Ingestion writes frames straight into the document's string: the same
// bytes as the entry point's frames, the string's old content replaced, and
// nothing where compressing is refused.
TEST_F(CodecTest, FrameIntoStringIsTheSameFrame) {
  // Starts with stale content so the comparison shows the old text is replaced rather than
  // appended to.
  std::string out = "left over from the last message";
  const std::string texts[] = {"", "x", "<div class=\"msg\"><p>Café ☕ 会議</p></div>", std::string(100000, 'a')};
  for (const std::string& text : texts) {
    // The entry point's frame is the reference: compress_text_to must write byte for byte the same
    // frame into out.
    const zelse::Frame frame = zelse::compress_text(text.c_str(), dicts_.cdict);
    ASSERT_TRUE(zelse::compress_text_to(text.c_str(), dicts_.cdict, out)) << text.size();
    EXPECT_EQ(out, std::string(reinterpret_cast<const char*>(frame.bytes.get()), frame.size));
  }
  // A null text is refused and clears out; out is filled again before the next refusal so that
  // case proves its own clearing.
  EXPECT_FALSE(zelse::compress_text_to(nullptr, dicts_.cdict, out));
  EXPECT_TRUE(out.empty());
  out = "x";
  EXPECT_FALSE(zelse::compress_text_to("text", nullptr, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(CodecTest, RefusalsLeaveNothingToFree) {
  // Primed with a non-null value so the check below shows that a refusal writes null into the out
  // parameter.
  unsigned char* frame = reinterpret_cast<unsigned char*>(0x1);
  EXPECT_EQ(zelSE_compressData(nullptr, &frame, dicts_.cdict), 0u);
  EXPECT_EQ(frame, nullptr);  // a null text stores null

  // Ten bytes that form no frame, then a zero length; both must give null.
  const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(zelSE_decompressData(garbage, sizeof garbage, dicts_.ddict), nullptr);
  EXPECT_EQ(zelSE_decompressData(garbage, 0, dicts_.ddict), nullptr);

  // A truncated frame is refused, not read past its end.
  unsigned char* good = nullptr;
  const size_t size = zelSE_compressData("some rendering text", &good, dicts_.cdict);
  ASSERT_GT(size, 4u);
  // Drops the last 3 bytes; the check that size exceeds 4 keeps the shortened length positive.
  EXPECT_EQ(zelSE_decompressData(good, size - 3, dicts_.ddict), nullptr);
  std::free(good);
}

TEST_F(CodecTest, FramesMadeElsewhere) {
  // Without a recorded content size: no text rather than an empty or partial one.
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // Turns off the content-size field, so the frame holds "hello" and its NUL (sizeof text is 6)
  // with no recorded size, which the decoder must refuse.
  ASSERT_EQ(ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 0)), 0u);
  const char text[] = "hello";
  unsigned char frame[128];
  size_t size = ZSTD_compress2(ctx.get(), frame, sizeof frame, text, sizeof text);
  ASSERT_FALSE(ZSTD_isError(size));
  EXPECT_EQ(zelSE_decompressData(frame, size, dicts_.ddict), nullptr);

  // With a size but without a NUL inside: still handed out terminated.
  size = ZSTD_compress(frame, sizeof frame, "abc", 3, 1);
  ASSERT_FALSE(ZSTD_isError(size));
  // This frame was made at level 1 with no dictionary and holds only the three letters, so the
  // terminator in the result has to be added by the decoder.
  char* back = zelSE_decompressData(frame, size, dicts_.ddict);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "abc");
  std::free(back);
}

TEST_F(CodecTest, AnotherDictionaryIsCaughtAndOlderFramesStillRead) {
  // Same length, other bytes: a raw-content dictionary carries no id, so
  // only the content checksum tells the two apart.
  std::string other = read_file("dict.bin");
  for (char& c : other)
    if (c == 's') c = 'z';
  write_file("other.bin", other);
  Dictionaries others;
  others.cdict = zelSE_create_zstd_comp_dictionary("other.bin");
  others.ddict = zelSE_create_zstd_decomp_dictionary("other.bin");
  // Only the other decompression dictionary is required here; others.cdict is still freed by
  // Dictionaries either way.
  ASSERT_NE(others.ddict, nullptr);

  const std::string text = "<div class=\"msg\"><span class=\"from\">User 7</span><p>meeting tomorrow</p></div>";
  unsigned char* frame = nullptr;
  const size_t size = zelSE_compressData(text.c_str(), &frame, dicts_.cdict);
  ASSERT_GT(size, 0u);
  // A frame made with the first dictionary must not decode under the changed one, while the
  // matching dictionary restores the exact text.
  EXPECT_EQ(zelSE_decompressData(frame, size, others.ddict), nullptr);
  char* back = zelSE_decompressData(frame, size, dicts_.ddict);
  EXPECT_STREQ(back, text.c_str());
  std::free(back);
  std::free(frame);

  // A frame as written before, without the checksum, reads as it always did.
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // Sized by ZSTD_compressBound for the text plus its NUL, the worst case, so compressing with the
  // bare CDict cannot run out of room.
  std::string old(ZSTD_compressBound(text.size() + 1), '\0');
  const size_t old_size =
      ZSTD_compress_usingCDict(ctx.get(), old.data(), old.size(), text.c_str(), text.size() + 1, dicts_.cdict);
  ASSERT_FALSE(ZSTD_isError(old_size));
  back = zelSE_decompressData(old.data(), old_size, dicts_.ddict);
  EXPECT_STREQ(back, text.c_str());
  std::free(back);
}

TEST(CodecBoundTest, FrameOutputBound) {
  // magic, descriptor, then what follows; the bound is read off the blocks.
  auto frame = [](unsigned char descriptor, const std::string& rest) {
    return std::string("\x28\xb5\x2f\xfd", 4) + static_cast<char>(descriptor) + rest;
  };
  // Packs a three-byte little-endian block header: size above bit 3, type in bits 1 and 2, last
  // flag in bit 0. For last, type 1, size 1000: 8000 | 2 | 1 = 8003, written as 0x43, 0x1F, 0x00.
  auto block = [](bool last, int type, unsigned size) {
    const unsigned h = (size << 3) | (static_cast<unsigned>(type) << 1) | (last ? 1u : 0u);
    return std::string{static_cast<char>(h & 0xff), static_cast<char>((h >> 8) & 0xff),
                       static_cast<char>((h >> 16) & 0xff)};
  };
  const std::string size8(8, '\xff');
  // A nullopt bound means the bytes must be refused: a cut checksum or block, no last block, a
  // reserved type or header bit, a short header or a wrong magic. In the first case 1003 is the
  // raw block's 3 plus the RLE block's 1000.
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::uint64_t> bound;
  } cases[] = {
      {"raw + RLE", frame(0xe0, size8 + block(false, 0, 3) + "abc" + block(true, 1, 1000) + "x"), 1003},
      {"compressed, big window", frame(0xe0, size8 + block(true, 2, 2) + "zz"), 128 * 1024},
      {"compressed, 1 KiB window", frame(0x00, std::string(1, '\0') + block(true, 2, 2) + "zz"), 1024},
      {"one-byte size as window", frame(0x20, std::string(1, '\x40') + block(true, 2, 1) + "z"), 64},
      {"checksum present", frame(0xe4, size8 + block(true, 1, 9) + "x" + "1234"), 9},
      {"checksum cut", frame(0xe4, size8 + block(true, 1, 9) + "x" + "12"), std::nullopt},
      {"block cut", frame(0xe0, size8 + block(true, 0, 10) + "abc"), std::nullopt},
      {"no last block", frame(0xe0, size8 + block(false, 0, 1) + "a"), std::nullopt},
      {"reserved block type", frame(0xe0, size8 + block(true, 3, 1) + "a"), std::nullopt},
      {"reserved header bit", frame(0xe8, size8 + block(true, 0, 0)), std::nullopt},
      {"header cut", frame(0xe0, "\x01\x02"), std::nullopt},
      {"not a frame", "abcdefgh", std::nullopt},
  };
  // EXPECT_EQ on optionals needs the same presence and, when present, the same value, so a refused
  // case that returns any number fails.
  for (const auto& c : cases) EXPECT_EQ(zelse::frame_output_bound(c.bytes.data(), c.bytes.size()), c.bound) << c.what;
}

// Stderr is captured per path and must contain that path, as perror output would.
TEST(CodecDictionaryTest, MissingOrEmptyFileGivesNoDictionary) {
  ScopedTempDir dir;
  write_file("empty.bin", "");
  for (const char* path : {"missing.bin", "empty.bin"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zelSE_create_zstd_comp_dictionary(path), nullptr);
    EXPECT_EQ(zelSE_create_zstd_decomp_dictionary(path), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path), std::string::npos) << err;  // perror with the path
  }
  // A null path also gives no dictionary; stderr is not checked for this case.
  EXPECT_EQ(zelSE_create_zstd_comp_dictionary(nullptr), nullptr);
}

}  // namespace
