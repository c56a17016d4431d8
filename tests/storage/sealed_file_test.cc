// Tree files sealed in chunks: sizes around the chunk's edges, the binding
// of each chunk to its file, place and end, what a damaged file still gives,
// and a tree of the format before chunks, which loads as it always did.
#include "storage/sealed_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/tree_manifest.h"
#include "storage/tree_salvage.h"
#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

// The save id that seal passes to seal_pieces; the open and salvage checks below compare against
// it, and the last test expects sealed_file_save_id to read back this same string.
const std::string kSave = "00112233445566778899aabbccddeeff";

// Deterministic bytes that vary along the file, so a chunk moved or swapped changes the plaintext.
// For example, i = 7 gives (917 + 1) & 0xff = 150.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// `plain` sealed as pieces of `piece` bytes, into a string.
std::string seal(const std::string& plain, const DecodedKey& key, const std::string& binding,
                 std::size_t piece = 10000) {
  // Splits the plaintext into views of at most `piece` bytes. An empty plaintext gives no pieces
  // at all. The default of 10000 does not follow kSealChunkSize, so piece edges and chunk edges
  // need not meet.
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < plain.size(); at += piece)
    pieces.push_back(std::string_view(plain).substr(at, piece));
  std::string out;
  // The sealed bytes are exactly what the write callback appends. The tag callback only accepts a
  // non-null tag and writes nothing itself.
  ContainerSink sink{[] { return true; },
                     [&](const unsigned char* data, std::size_t n) {
                       out.append(reinterpret_cast<const char*>(data), n);
                       return true;
                     },
                     [](const unsigned char* tag) { return tag != nullptr; }};
  // seal_pieces returns how many bytes it sealed, and that count must equal what reached `out`.
  const int32_t sealed = seal_pieces(pieces, key, kSave, binding, sink);
  EXPECT_EQ(sealed, static_cast<int32_t>(out.size()));
  return out;
}

// Opens the sealed file at `path`; the plaintext, or nothing with `code`.
std::optional<std::string> open(const std::string& path, const DecodedKey& key, const std::string& binding,
                                int32_t* code = nullptr) {
  std::string text;
  PlainSink sink{[](std::uint64_t) { return int32_t{0}; },
                 [&](const unsigned char* p, std::size_t n) {
                   text.append(reinterpret_cast<const char*>(p), n);
                   return true;
                 },
                 [](bool) { return int32_t{0}; }};
  // A negative result is an error code, passed back through `code`. A non-negative one is the
  // plaintext length, checked against what the write callback collected.
  const int32_t r = open_sealed_file(path.c_str(), key, binding, sink);
  if (code != nullptr) *code = r;
  if (r < 0) return std::nullopt;
  EXPECT_EQ(static_cast<std::size_t>(r), text.size());
  return text;
}

class SealedFileTest : public LibraryTest {
 protected:
  std::string key_text_ = new_key_text();
  // Built from key_text_, which is declared first and therefore already set when key_ is
  // constructed.
  DecodedKey key_{key_text_.c_str()};
  // The binding used for sealing and opening; the damage cases swap in others to show a file only
  // opens at its own save and path.
  std::string binding_ = file_binding(kSave, "seg_1/cf.dat");
};

TEST_F(SealedFileTest, SizesAroundTheChunkEdgesRoundTrip) {
  const std::size_t c = kSealChunkSize;
  // Both sides of one chunk edge, the edge itself, and a length of several chunks with a short
  // last chunk.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, c - 1, c, c + 1, 3 * c + 17}) {
    SCOPED_TRACE(n);
    const std::string plain = pattern(n);
    const std::string sealed = seal(plain, key_, binding_);
    // An empty file still has one chunk and one tag. For example, n = 3c + 17 gives (4c + 16) / c
    // = 4 chunks, so the sealed size is header + 3c + 17 + 4 tags.
    const std::size_t chunks = n == 0 ? 1 : (n + c - 1) / c;
    EXPECT_EQ(sealed.size(), kSealHeaderSize + n + chunks * kTagSize);
    // sealed_plain_length recovers n from the sealed size alone.
    EXPECT_EQ(sealed_plain_length(sealed.size()), static_cast<int64_t>(n));
    write_file("f", sealed);
    EXPECT_EQ(open("f", key_, binding_), plain);
    // Through a sink that holds the whole plaintext, decrypted in place.
    std::string room;
    // The streaming callback returns false, so getting n back shows the plaintext went through the
    // buffer the fourth callback sizes and hands out.
    PlainSink placed{[](std::uint64_t) { return int32_t{0}; }, [](const unsigned char*, std::size_t) { return false; },
                     [](bool) { return int32_t{0}; },
                     [&](std::uint64_t size) {
                       room.resize(size);
                       return reinterpret_cast<unsigned char*>(room.data());
                     }};
    EXPECT_EQ(open_sealed_file("f", key_, binding_, placed), static_cast<int32_t>(n));
    // For n = 0 only the returned count is checked, not the contents of `room`.
    if (n > 0) {
      EXPECT_EQ(room, plain);
    }
  }
}

// Each way a sealed file can be wrong is refused whole by the normal open.
TEST_F(SealedFileTest, ADamagedMovedOrCutFileIsRefused) {
  const std::size_t c = kSealChunkSize;
  const std::string plain = pattern(3 * c + 100);
  const std::string sealed = seal(plain, key_, binding_);
  // The bytes a full chunk takes on disk: its plaintext length plus its tag.
  const std::size_t stride = c + kTagSize;
  auto chunk_swapped = [&] {
    std::string s = sealed;
    // Exchanges the first two full chunks, each with its tag. Every byte is still one that was
    // sealed; only the two chunks' places differ.
    std::memcpy(s.data() + kSealHeaderSize, sealed.data() + kSealHeaderSize + stride, stride);
    std::memcpy(s.data() + kSealHeaderSize + stride, sealed.data() + kSealHeaderSize, stride);
    return s;
  };
  auto flipped = [&](std::size_t at) {
    std::string s = sealed;
    // Flips the lowest bit of one byte, leaving the length unchanged.
    s[at] ^= 0x01;
    return s;
  };
  // Each case pairs bytes and a binding with the code the open must return. With 3c + 100 bytes
  // there are four chunks, so a cut at header + 3 strides loses only the 100-byte last chunk. That
  // is why "cut at a chunk's end" and "the last chunk dropped" use the same bytes.
  const struct {
    const char* what;
    std::string bytes;
    std::string binding;
    int32_t code;
  } cases[] = {
      {"a byte of the first chunk", flipped(kSealHeaderSize + 5), binding_, kAuthFailed},
      {"a byte of a middle tag", flipped(kSealHeaderSize + 2 * stride - 3), binding_, kAuthFailed},
      {"a byte of the nonce", flipped(kSealNonceOffset), binding_, kAuthFailed},
      {"a byte of the save id", flipped(kSealSaveOffset), binding_, kAuthFailed},
      {"the key digest", flipped(0), binding_, kKeyMismatch},
      {"the magic", flipped(kSealMagicOffset), binding_, kAuthFailed},
      {"two chunks swapped", chunk_swapped(), binding_, kAuthFailed},
      {"cut at a chunk's end", sealed.substr(0, kSealHeaderSize + 3 * stride), binding_, kAuthFailed},
      {"cut inside a chunk", sealed.substr(0, kSealHeaderSize + stride + 77), binding_, kAuthFailed},
      {"cut inside the header", sealed.substr(0, 40), binding_, kShortHeader},
      {"the last chunk dropped", sealed.substr(0, kSealHeaderSize + 3 * stride), binding_, kAuthFailed},
      {"read at another path", sealed, file_binding(kSave, "seg_1/other.dat"), kAuthFailed},
      {"read for another save", sealed, file_binding("ffffffffffffffffffffffffffffffff", "seg_1/cf.dat"),
       kAuthFailed},
  };
  // Every case overwrites the same file "f", and its open must fail with that case's exact code.
  for (const auto& c : cases) {
    write_file("f", c.bytes);
    int32_t code = 0;
    EXPECT_FALSE(open("f", key_, c.binding, &code).has_value()) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
  // A fresh key is refused with the same code as a flipped key digest.
  const std::string other_key = new_key_text();
  write_file("f", sealed);
  int32_t code = 0;
  EXPECT_FALSE(open("f", DecodedKey(other_key.c_str()), binding_, &code).has_value());
  EXPECT_EQ(code, kKeyMismatch);
}

// Salvage gives every chunk that still authenticates, at its offset, and
// counts the others.
TEST_F(SealedFileTest, SalvageKeepsTheChunksThatAuthenticate) {
  const std::size_t c = kSealChunkSize;
  const std::size_t stride = c + kTagSize;
  // 4c + 1000 bytes seal into five chunks, matching the five entries of "whole".
  const std::string plain = pattern(4 * c + 1000);
  const std::string sealed = seal(plain, key_, binding_);
  std::string zeroed = sealed;  // a 4 KiB page zeroed across chunks 1 and 2
  // Zeroes from 2048 bytes before the stride of chunk 2 to 2048 bytes into it. This spoils the end
  // of chunk 1's stride and the start of chunk 2's, while chunks 0, 3 and 4 keep authenticating.
  std::memset(zeroed.data() + kSealHeaderSize + 2 * stride - 2048, 0, 4096);
  const struct {
    const char* what;
    std::string bytes;
    std::vector<bool> good;
    bool last_seen;
  } cases[] = {
      {"whole", sealed, {true, true, true, true, true}, true},
      {"a zeroed page", zeroed, {true, false, false, true, true}, true},
      {"cut inside chunk 3", sealed.substr(0, kSealHeaderSize + 3 * stride + 9), {true, true, true, false}, false},
      {"cut at the end of chunk 2", sealed.substr(0, kSealHeaderSize + 2 * stride), {true, true}, false},
  };
  // Cutting at header + 3 strides + 9 leaves chunk 3 partial, so it is reported as bad and chunk 4
  // never appears. Cutting at a stride edge simply yields fewer chunks, all good. In both cases
  // last_seen is false.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    write_file("f", k.bytes);
    std::vector<bool> good;
    SalvageSummary summary;
    ASSERT_EQ(salvage_sealed_file("f", key_, binding_,
                                  [&](const SalvagedChunk& chunk) {
                                    // A null `plain` marks a chunk that did not authenticate. The
                                    // callback runs once per chunk, in order, so `good` lines up
                                    // with the expected vector.
                                    good.push_back(chunk.plain != nullptr);
                                    if (chunk.plain != nullptr) {
                                      // A good chunk must carry exactly the plaintext at its own
                                      // offset.
                                      EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.plain), chunk.size),
                                                plain.substr(chunk.offset, chunk.size));
                                    }
                                  },
                                  &summary),
              0);
    EXPECT_EQ(good, k.good);
    EXPECT_EQ(summary.last_seen, k.last_seen);
    EXPECT_EQ(summary.chunks, k.good.size());
  }
  // The file left in "f" is the last case's truncated one, yet its header still gives the save id
  // it was sealed for.
  std::string save;
  EXPECT_TRUE(sealed_file_save_id("f", &save));
  EXPECT_EQ(save, kSave);
}

// A tree saved before chunks (its manifest of format 1, each file one
// container bound to its save and place) loads as it always did; a saved
// tree is of the new format.
TEST_F(SealedFileTest, ATreeOfTheFormatBeforeChunksLoads) {
  // One message, so the count after loading the converted tree is 1.
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"a","ingestionDate":"1700000000000","text":"older"}])"), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("saved", key_text_.c_str()), 0);
  std::optional<TreeManifest> manifest;
  ASSERT_EQ(read_manifest("saved/mainindex", key_, &manifest), 0);
  ASSERT_TRUE(manifest.has_value());
  // A fresh save writes manifests of the chunked format.
  EXPECT_EQ(manifest->format, kSealedFormat);
  // Writes the saved tree out as plaintext under "plain", which the loop below reads back to seal
  // again in the earlier format.
  ASSERT_EQ(zelSE_crypto_FS_index("saved/mainindex", "plain", key_text_.c_str(), 0), 0);

  // The same files written as a save of the earlier format writes them.
  auto as_container = [&](const std::string& plain, const std::string& aad, std::string* tag_hex) {
    std::string out;
    ContainerSink sink{[] { return true; },
                       [&](const unsigned char* data, std::size_t n) {
                         out.append(reinterpret_cast<const char*>(data), n);
                         return true;
                       },
                       [&](const unsigned char* tag) {
                         if (tag == nullptr) return false;
                         std::memcpy(out.data() + kTagOffset, tag, kTagSize);
                         if (tag_hex != nullptr) *tag_hex = hex_of(tag, kTagSize);
                         return true;
                       }};
    EXPECT_GT(encrypt_pieces({plain}, key_, sink, aad), 0);
    return out;
  };
  // A copy of the real manifest with format 1, keeping its save id and file list.
  TreeManifest old = *manifest;
  old.format = 1;
  fs::create_directories("old");
  for (auto& [path, file] : old.files) {
    const std::string plain = read_file("plain/" + path);
    fs::create_directories(fs::path("old/" + path).parent_path());
    // Each file is bound to the save id and its path. `file` is a reference, so the new tag is
    // stored in the manifest entry.
    write_file("old/" + path, as_container(plain, file_binding(old.save_id, path), &file.tag));
  }
  // Written only after the loop, because the manifest has to carry the tags the loop just
  // recorded.
  write_file("old/tree.manifest", as_container(old.Dump(), manifest_binding(), nullptr));
  // Clearing first means the count of 1 that follows can only come from this load.
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("old", key_text_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("old", key_text_.c_str()), 0);
  // Salvage reads it as it is: each container whole, or not at all.
  SalvagedTree salvaged;
  ASSERT_EQ(salvage_encrypted_tree("old", key_, &salvaged), 0);
  EXPECT_EQ(salvaged.files_whole, old.files.size());
  EXPECT_TRUE(salvaged.damaged.empty());
  // Replaces the first listed file with a short string. The damaged file is reported, and every
  // other file still counts as whole.
  write_file("old/" + old.files.begin()->first, "damaged");
  ASSERT_EQ(salvage_encrypted_tree("old", key_, &salvaged), 0);
  EXPECT_EQ(salvaged.files_whole, old.files.size() - 1);
  ASSERT_EQ(salvaged.damaged.size(), 1u);
  EXPECT_EQ(salvaged.damaged[0].file, old.files.begin()->first);
  EXPECT_EQ(salvaged.damaged[0].what, "damaged");
  // Its files read as sealed ones are refused: the format is the manifest's.
  old.format = kSealedFormat;
  write_file("old/tree.manifest", as_container(old.Dump(), manifest_binding(), nullptr));
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("old", key_text_.c_str()), -8);
}

}  // namespace
}  // namespace zelse::testing
