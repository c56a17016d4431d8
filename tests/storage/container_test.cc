// The encrypted container, through the C entry points. The byte layout is
// checked by an independent reader written here directly on OpenSSL's EVP
// interface, so a fault shared by our writer and reader cannot hide.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/keys.h"
#include "tests/support/temp_dir.h"
#include "zelse.h"

namespace {

namespace fs = std::filesystem;
using zelse::testing::read_file;
using zelse::testing::ScopedTempDir;
using zelse::testing::write_file;


// Turns key text into raw bytes with the library's own Base64 decoder, taking exactly n bytes, so
// the independent reader below checks layout and cipher with the same raw key the library derives.
std::string key_bytes(const std::string& key_text) {
  unsigned char* raw = nullptr;
  const int32_t n = zelSE_base64_decode(key_text.c_str(), &raw);
  std::string bytes(reinterpret_cast<char*>(raw), static_cast<size_t>(n));
  std::free(raw);
  return bytes;
}

// Reads a container by the documented layout alone: SHA-256 of the key,
// 16-byte IV, 16-byte tag, ciphertext; AES-256-GCM with a 16-byte IV.
std::optional<std::string> independent_decrypt(const std::string& container,
                                               const std::string& key) {
  // 64 is the fixed header: 32 digest bytes, 16 IV bytes, 16 tag bytes. A container of exactly 64
  // bytes has an empty ciphertext and still goes through tag verification.
  if (container.size() < 64 || key.size() != 32) return std::nullopt;
  unsigned char digest[32];
  unsigned int digest_len = 0;
  // The digest covers the raw 32 key bytes, not the Base64 text, so padded and bare key texts that
  // decode alike give the same first 32 bytes.
  EVP_Digest(key.data(), 32, digest, &digest_len, EVP_sha256(), nullptr);
  if (std::memcmp(digest, container.data(), 32) != 0) return std::nullopt;
  const auto* iv = reinterpret_cast<const unsigned char*>(container.data() + 32);
  std::string tag = container.substr(48, 16);
  const auto* ct = reinterpret_cast<const unsigned char*>(container.data() + 64);
  const int ct_len = static_cast<int>(container.size() - 64);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // GCM output is as long as its input, so a buffer the size of the whole container has room for
  // the ciphertext, which is 64 bytes shorter.
  std::vector<unsigned char> plain(container.size());
  int len = 0, fin = 0;
  // The order matters for EVP GCM: pick the cipher, set the 16-byte IV length (GCM defaults to 12)
  // before key and IV, decrypt, then set the expected tag before the final call, which is where
  // the tag is checked. The && chain stops at the first failure, and the context is freed either
  // way.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), iv) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, ct, ct_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // The plaintext length is what update and final wrote together.
  return std::string(reinterpret_cast<char*>(plain.data()), static_cast<size_t>(len + fin));
}

// The odd multiplier 131 makes i*131 hit all 256 residues in any 256 consecutive indices, so every
// byte value appears, zero included: i=0 gives 7, i=1 gives 138, i=2 gives 269 & 0xff = 13.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// Leftovers of a decryption beside the target (staged files).
bool only_entries(std::initializer_list<const char*> names) {
  // Counts every entry in the working folder and requires each named one to exist; with distinct
  // names, equal counts mean nothing else is present, such as a partial or staged output.
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(".")) {
    (void)e;
    ++n;
  }
  for (const char* name : names)
    if (!fs::exists(name)) return false;
  return n == names.size();
}

// Each test gets its own temporary folder and a freshly made key text.
class ContainerTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  std::string key_ = zelse::testing::new_key_text();
};

TEST_F(ContainerTest, LayoutReadsIndependentlyAcrossChunkSizes) {
  // Sizes sit one below, at and one past 16384 to hit a chunk boundary, with the empty and
  // one-byte edges and a multi-chunk size.
  for (size_t size : {0u, 1u, 16383u, 16384u, 16385u, 100000u}) {
    const std::string plain = pattern(size);
    // Each container is the plaintext plus the 64-byte header, and the call returns that container
    // size, e.g. 100064 for 100000 bytes.
    ASSERT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "c.bin", key_.c_str()),
              static_cast<int32_t>(size + 64));
    const std::string container = read_file("c.bin");
    ASSERT_EQ(container.size(), size + 64);
    EXPECT_EQ(independent_decrypt(container, key_bytes(key_)), plain) << size;

    write_file("p.bin", plain);
    ASSERT_EQ(_zelSE_file_encrypt("p.bin", "f.bin", key_.c_str()),
              static_cast<int32_t>(size + 64));
    EXPECT_EQ(independent_decrypt(read_file("f.bin"), key_bytes(key_)), plain) << size;
    // Decryption returns the plaintext size rather than the container size.
    ASSERT_EQ(_zelSE_file_decrypt("f.bin", "out.bin", key_.c_str()),
              static_cast<int32_t>(size));
    EXPECT_EQ(read_file("out.bin"), plain);
  }
}

TEST_F(ContainerTest, SamePlaintextSharesOnlyTheDigest) {
  const std::string plain = "same text";
  zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "a.bin", key_.c_str());
  zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "b.bin", key_.c_str());
  const std::string a = read_file("a.bin"), b = read_file("b.bin");
  // Same key gives the same digest, but the IV and ciphertext must differ between the two calls,
  // so identical text never shares an IV.
  EXPECT_EQ(a.substr(0, 32), b.substr(0, 32));
  EXPECT_NE(a.substr(32, 16), b.substr(32, 16));
  EXPECT_NE(a.substr(64), b.substr(64));
}

TEST_F(ContainerTest, TamperingIsReportedAndLeavesNoPlaintext) {
  // 40000 bytes give a 40064-byte container spanning more than one 16384-byte chunk.
  const std::string plain = pattern(40000);
  ASSERT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "good.bin", key_.c_str()),
            40064);
  const std::string good = read_file("good.bin");
  struct Case {
    const char* what;
    std::string bytes;
    int32_t expected;
  };
  // Flips only the lowest bit of the byte at the given offset, in a copy of the good container.
  auto flip = [&](size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  std::string placeholder = good;
  placeholder.replace(48, 16, "tttttttttttttttt");
  // Expected codes: -2 when the stored digest no longer matches the key, -8 when anything after
  // the digest fails authentication, a changed length included, and -1 only below the 64-byte
  // header; exactly 64 bytes still reaches the tag check and gives -8.
  const Case cases[] = {
      {"digest first byte", flip(0), -2},
      {"digest last byte", flip(31), -2},
      {"iv", flip(32), -8},
      {"iv last", flip(47), -8},
      {"tag", flip(48), -8},
      {"tag last", flip(63), -8},
      {"ciphertext first", flip(64), -8},
      {"ciphertext chunk boundary", flip(64 + 16384), -8},
      {"ciphertext last", flip(good.size() - 1), -8},
      {"appended byte", good + "x", -8},
      {"cut byte", good.substr(0, good.size() - 1), -8},
      {"ciphertext removed", good.substr(0, 64), -8},
      {"placeholder tag", placeholder, -8},
      {"63 bytes", good.substr(0, 63), -1},
      {"empty", "", -1},
  };
  // bad.bin is rewritten for each case, and out.bin must never appear.
  for (const Case& c : cases) {
    write_file("bad.bin", c.bytes);
    EXPECT_EQ(_zelSE_file_decrypt("bad.bin", "out.bin", key_.c_str()), c.expected) << c.what;
    // No output, not even a partial or staged file.
    EXPECT_TRUE(only_entries({"good.bin", "bad.bin"})) << c.what;
  }
}

TEST_F(ContainerTest, FailedDecryptionKeepsAnExistingTarget) {
  const std::string plain = "authentic";
  zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "c.bin", key_.c_str());
  write_file("target.txt", "previous contents");
  std::string bad = read_file("c.bin");
  // Flips bit 6 of the last ciphertext byte, which the tag check must catch.
  bad.back() ^= 0x40;
  write_file("bad.bin", bad);
  // Neither the damaged container (-8) nor a different key (-2) may alter the existing target.
  EXPECT_EQ(_zelSE_file_decrypt("bad.bin", "target.txt", key_.c_str()), -8);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "target.txt", zelse::testing::new_key_text().c_str()), -2);
  EXPECT_EQ(read_file("target.txt"), "previous contents");
  // 9 is the length of "authentic"; success replaces the old contents and leaves no other file
  // behind.
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "target.txt", key_.c_str()), 9);
  EXPECT_EQ(read_file("target.txt"), plain);
  EXPECT_TRUE(only_entries({"c.bin", "bad.bin", "target.txt"}));
}

TEST_F(ContainerTest, DecryptionLandsWhereWritingTheTargetWould) {
  const std::string plain = "decrypted text";
  // 78 is the 14-byte plaintext plus the 64-byte header.
  ASSERT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "c.bin", key_.c_str()), 78);

  // Names up to the folder's limit (255 bytes) take the plaintext.
  for (size_t length : {238u, 250u, 255u}) {
    // Names of 238, 250 and 255 bytes must all work, so any extra file the decryption makes beside
    // the target cannot be named by lengthening the target's name.
    const std::string name(length, 'N');
    EXPECT_EQ(_zelSE_file_decrypt("c.bin", name.c_str(), key_.c_str()), 14) << length;
    EXPECT_EQ(read_file(name), plain) << length;
    fs::remove(name);
  }

  // An existing file keeps its permission bits.
  for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                         fs::perms::owner_all | fs::perms::group_read}) {
    write_file("kept.txt", "old");
    // Modes 0600 and 0740 must both survive the write unchanged.
    fs::permissions("kept.txt", mode);
    EXPECT_EQ(_zelSE_file_decrypt("c.bin", "kept.txt", key_.c_str()), 14);
    EXPECT_EQ(read_file("kept.txt"), plain);
    EXPECT_EQ(fs::status("kept.txt").permissions(), mode);
    fs::remove("kept.txt");
  }

  // Links stay links; the file they name gets the plaintext, even when it
  // does not exist yet. A folder is no file to write.
  fs::create_directory("sub");
  write_file("sub/real.txt", "old contents");
  // link_to_link reaches sub/real.txt through two links; dangling names made.txt, which does not
  // exist until the decryption creates it.
  fs::create_symlink("sub/real.txt", "link");
  fs::create_symlink("link", "link_to_link");
  fs::create_symlink("made.txt", "dangling");
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "link_to_link", key_.c_str()), 14);
  EXPECT_TRUE(fs::is_symlink("link_to_link"));
  EXPECT_TRUE(fs::is_symlink("link"));
  EXPECT_EQ(read_file("sub/real.txt"), plain);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "dangling", key_.c_str()), 14);
  EXPECT_TRUE(fs::is_symlink("dangling"));
  EXPECT_EQ(read_file("made.txt"), plain);
  // A folder as target gives -5, and sub must still hold only real.txt.
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "sub", key_.c_str()), -5);
  EXPECT_TRUE(only_entries({"c.bin", "sub", "link", "link_to_link", "dangling", "made.txt"}));
  EXPECT_EQ(std::distance(fs::directory_iterator("sub"), fs::directory_iterator()), 1);

  // A whole tree holding such a name converts both ways.
  fs::create_directory("plain");
  const std::string name(250, 'N');
  write_file("plain/" + name, plain);
  // The last argument picks the direction: 1 encrypts plain into enc, 0 decrypts enc into back;
  // the 250-byte name has to pass both ways.
  EXPECT_EQ(zelSE_crypto_FS_index("plain", "enc", key_.c_str(), 1), 0);
  EXPECT_EQ(zelSE_crypto_FS_index("enc", "back", key_.c_str(), 0), 0);
  EXPECT_EQ(read_file("back/" + name), plain);
}

TEST_F(ContainerTest, KeyAndPathErrors) {
  const std::string plain = "text";
  write_file("p.bin", plain);
  // 68 is the 4-byte plaintext plus the header.
  ASSERT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "c.bin", key_.c_str()), 68);

  // 31 raw bytes encode to valid Base64 that decodes one byte short of a key; the text with an
  // inserted newline is not Base64 at all.
  unsigned char raw31[31] = {1};
  char* short_text = zelSE_base64_encode(raw31, 31);
  const std::string key31 = short_text;
  std::free(short_text);
  std::string with_break = key_;
  with_break.insert(20, "\n");

  // A bad key gives a different code per entry point: -12 from bytes-to-file, -3 from file
  // encryption, -2 from decryption; none of them creates x.bin.
  EXPECT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "x.bin", key31.c_str()), -12);
  EXPECT_EQ(_zelSE_file_encrypt("p.bin", "x.bin", key31.c_str()), -3);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "x.bin", key31.c_str()), -2);
  EXPECT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "x.bin", with_break.c_str()),
            -12);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "x.bin", with_break.c_str()), -2);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "x.bin", zelse::testing::new_key_text().c_str()), -2);
  EXPECT_FALSE(fs::exists("x.bin"));

  // Null data with a nonzero size is -11; a missing input is -4 and an unwritable target folder -5
  // for every entry point; a null key gives the same code as a bad one.
  EXPECT_EQ(zelSE_encrypt_bytes_to_file(nullptr, 3, "x.bin", key_.c_str()), -11);
  EXPECT_EQ(_zelSE_file_encrypt("missing.bin", "x.bin", key_.c_str()), -4);
  EXPECT_EQ(_zelSE_file_decrypt("missing.bin", "x.bin", key_.c_str()), -4);
  EXPECT_EQ(_zelSE_file_encrypt("p.bin", "no/such/dir/x.bin", key_.c_str()), -5);
  EXPECT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "no/dir/x.bin", key_.c_str()),
            -5);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "no/such/dir/x.bin", key_.c_str()), -5);
  EXPECT_EQ(_zelSE_file_encrypt("p.bin", "x.bin", nullptr), -3);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "x.bin", nullptr), -2);
  // Sizes a 32-bit result cannot report are refused before anything is written.
  EXPECT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), 1ull << 31, "big.bin", key_.c_str()), -6);
  // 1 << 31 is 2147483648, already past the largest int32_t, 2147483647, before the header is
  // added, and plain holds only 4 bytes, so the refusal rests on the size alone.
  EXPECT_FALSE(fs::exists("big.bin"));
}

TEST(Base64Test, RoundTripsAndRandomBytes) {
  // 32 bytes fill 11 four-character groups, 44 characters; the last group carries 2 bytes, giving
  // one '=' at index 43, and no line breaks are inserted.
  unsigned char* raw = zelSE_create_random_bytes(32);
  ASSERT_NE(raw, nullptr);
  char* text = zelSE_base64_encode(raw, 32);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), 44u);
  EXPECT_EQ(text[43], '=');
  EXPECT_EQ(std::strchr(text, '\n'), nullptr);
  unsigned char* back = nullptr;
  EXPECT_EQ(zelSE_base64_decode(text, &back), 32);
  EXPECT_EQ(std::memcmp(raw, back, 32), 0);
  std::free(back);
  std::free(text);
  std::free(raw);

  // Each known pair is checked both ways; the empty text decodes to zero bytes and encodes back to
  // the empty string.
  const struct {
    const char* text;
    const char* bytes;
  } known[] = {{"", ""}, {"Zg==", "f"}, {"Zm9vYmFy", "foobar"}, {"aGVsbG8gd29ybGQ=", "hello world"}};
  for (const auto& k : known) {
    unsigned char* out = nullptr;
    const int32_t n = zelSE_base64_decode(k.text, &out);
    ASSERT_NE(out, nullptr);  // a buffer exists even when nothing decodes
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), k.bytes);
    std::free(out);
    char* enc = zelSE_base64_encode(reinterpret_cast<const unsigned char*>(k.bytes),
                                    static_cast<int32_t>(std::strlen(k.bytes)));
    EXPECT_STREQ(enc, k.text);
    std::free(enc);
  }
  // A negative count and a null input both give null.
  EXPECT_EQ(zelSE_create_random_bytes(-1), nullptr);
  EXPECT_EQ(zelSE_base64_encode(nullptr, 4), nullptr);
}

TEST(Base64Test, DecodingIsExact) {
  // nullopt: not Base64, so nothing decodes.
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zg==", "f"},         {"Zg", "f"},           {"Zm8=", "fo"},       {"Zm8", "fo"},
      {"Zm9v", "foo"},       {"/+8=", "\xff\xef"},  {"Zg=", std::nullopt}, {"Zg===", std::nullopt},
      {"Z", std::nullopt},   {"Zm9vY", std::nullopt}, {"Zm 9v", std::nullopt}, {"Zm9v\n", std::nullopt},
      {"Zm9v\r\n", std::nullopt}, {" Zm9v", std::nullopt}, {"Zg==Zg==", std::nullopt},
      {"Zm9v!A==", std::nullopt}, {"Zm9v-_==", std::nullopt}, {"====", std::nullopt},
  };
  // Padded and bare forms decode alike; wrong padding, a lone leftover character, whitespace or
  // line breaks, padding mid-text, characters outside the standard alphabet and padding alone all
  // give length 0, yet a buffer is still returned.
  for (const auto& c : cases) {
    unsigned char* out = nullptr;
    const int32_t n = zelSE_base64_decode(c.text.c_str(), &out);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.bytes.value_or(""))
        << c.text;
    std::free(out);
  }
  // Every byte value and every length round-trips, with and without padding.
  const std::string bytes = pattern(300);
  // Lengths 0 to 70 cover every remainder mod 3; the padded length is (length + 2) / 3 * 4, e.g. 5
  // bytes give 7 / 3 = 2 groups, 8 characters.
  for (size_t length = 0; length <= 70; ++length) {
    char* text = zelSE_base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int32_t>(length));
    ASSERT_NE(text, nullptr);
    std::string padded = text, bare = text;
    std::free(text);
    EXPECT_EQ(padded.size(), (length + 2) / 3 * 4);
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    // The bare form is the padded text with every trailing '=' stripped, and both must decode to
    // the same prefix of the pattern.
    for (const std::string& t : {padded, bare}) {
      unsigned char* out = nullptr;
      const int32_t n = zelSE_base64_decode(t.c_str(), &out);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), bytes.substr(0, length)) << t;
      std::free(out);
    }
  }
}

TEST_F(ContainerTest, KeyWithoutPaddingIsTheSameKey) {
  std::string bare = key_;
  // A 32-byte key's text ends in one '=', so dropping it gives the bare form.
  ASSERT_EQ(bare.back(), '=');
  bare.pop_back();
  const std::string plain = "padded or not";
  // 77 is 13 plaintext bytes plus the header; the padded text then opens what the bare text made,
  // so both decode to the same key bytes.
  ASSERT_EQ(zelSE_encrypt_bytes_to_file(plain.data(), plain.size(), "c.bin", bare.c_str()), 64 + 13);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "out.bin", key_.c_str()), 13);
  EXPECT_EQ(read_file("out.bin"), plain);
  EXPECT_EQ(_zelSE_file_decrypt("c.bin", "out.bin", bare.c_str()), 13);
}

}  // namespace
