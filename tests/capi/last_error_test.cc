// zelSE_last_error: why the calling thread's last call failed, naming the
// index, folder or file, never the key; clear after a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

std::string last_error() {
  const char* text = zelSE_last_error();
  return text ? text : "(none)";
}

std::string messages(int n) {
  std::string json = "[";
  for (int i = 0; i < n; ++i)
    json += std::string(i ? "," : "") + "{\"messageId\":\"m" + std::to_string(i) +
            "\",\"ingestionDate\":\"1700000000000\",\"text\":\"hello\",\"renderingBlob\":\"<p>x</p>\"}";
  return json + "]";
}

// The path of the first file below `root` whose name starts with `prefix`.
fs::path first_file(const fs::path& root, const std::string& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return {};
}

class LastErrorTest : public LibraryTest {};

TEST(LastErrorUninitialisedTest, NamesTheEntryPointAndWhatIsMissing) {
  EXPECT_EQ(zelSE_index_main_RAM("[]"), ZEL_SE_ERR_NOT_INITIALIZED);
  EXPECT_EQ(last_error(), "zelSE_index_main_RAM: the library is not initialised (zelSE_init has not succeeded)");
  // Reading it does not clear it; the next call does.
  EXPECT_NE(zelSE_last_error(), nullptr);
  EXPECT_EQ(zelSE_isLibraryInitialized(), 0);
  EXPECT_EQ(zelSE_last_error(), nullptr);

  ScopedTempDir dir;
  EXPECT_EQ(zelSE_init("no-such.dict"), ZEL_SE_ERR_INIT_FAILED);
  EXPECT_NE(last_error().find("zelSE_init: compression dictionary no-such.dict: "), std::string::npos)
      << last_error();

  // A folder given as the dictionary is named as one, not taken for a want
  // of memory (its reported size is no file's).
  fs::create_directory("folder");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zelSE_init("folder"), ZEL_SE_ERR_INIT_FAILED);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_error(), "zelSE_init: compression dictionary folder: a folder, not a dictionary file");
  EXPECT_EQ(printed.find("malloc"), std::string::npos) << printed;
  EXPECT_EQ(zelSE_isLibraryInitialized(), 0);
}

TEST_F(LastErrorTest, ClearAfterASuccess) {
  EXPECT_EQ(zelSE_index_main_RAM(nullptr), -1);
  EXPECT_EQ(last_error(), "zelSE_index_main_RAM: json is NULL");
  EXPECT_EQ(zelSE_index_main_RAM(messages(2).c_str()), 0);
  EXPECT_EQ(zelSE_last_error(), nullptr);
  EXPECT_EQ(zelSE_index_main_RAM("[oops"), -2);
  EXPECT_NE(zelSE_last_error(), nullptr);
  CText page(zelSE_RAM_index_search("hello", "0000000000000", "9999999999999", 0, 10, 0));
  EXPECT_EQ(parse_total(page.p ? strdup(page.p) : nullptr), 2);
  EXPECT_EQ(zelSE_last_error(), nullptr);
}

TEST_F(LastErrorTest, ALockHeldNamesTheIndex) {
  zelSE_Indexer* holder = zelSE_get_indexer("locked-index");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(zelSE_get_indexer("locked-index"), nullptr);
  const std::string text = last_error();
  EXPECT_EQ(text.rfind("zelSE_get_indexer: index locked: ", 0), 0u) << text;
  EXPECT_NE(text.find("locked-index"), std::string::npos) << text;
  EXPECT_EQ(zelSE_index_realtime("locked-index", messages(1).c_str()), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_NE(last_error().find("locked-index"), std::string::npos) << last_error();
  EXPECT_EQ(zelSE_commit_index(holder, 0), 0);
  EXPECT_EQ(zelSE_last_error(), nullptr);
}

TEST_F(LastErrorTest, ADamagedFileIsNamed) {
  ASSERT_EQ(zelSE_index_main_RAM(messages(3).c_str()), 0);
  ASSERT_EQ(zelSE_main_RAM_index_to_FS_index("disk"), 0);
  const fs::path cf = first_file("disk", "cf.dat");
  ASSERT_FALSE(cf.empty());
  std::string bytes = read_file(cf);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  write_file(cf, bytes);
  CText(zelSE_get_last_message_timestamp("disk"));
  std::string text = last_error();
  EXPECT_EQ(text.rfind("zelSE_get_last_message_timestamp: damaged index: ", 0), 0u) << text;
  EXPECT_NE(text.find("disk/seg_"), std::string::npos) << text;
  // The component that failed and the file on disk that packs it.
  EXPECT_NE(text.find("checksum mismatch in component "), std::string::npos) << text;
  EXPECT_NE(text.find("/cf.dat)"), std::string::npos) << text;

  // A damaged container of an encrypted tree: the file is named, and the
  // main index stays as it was.
  const std::string key = new_key_text();
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("vault", key.c_str()), 0);
  const fs::path container = first_file("vault/mainindex", "snapshot_");
  bytes = read_file(container);
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  write_file(container, bytes);
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("vault/mainindex", key.c_str()), -8);
  EXPECT_EQ(last_error(), "zelSE_validate_encrypted_index_healthy: \"" + container.string() +
                              "\": authentication failed: the container is damaged (-8)");
}

TEST_F(LastErrorTest, AMissingFolderIsNamed) {
  EXPECT_EQ(zelSE_get_last_message_timestamp("no-index-here"), nullptr);
  EXPECT_EQ(last_error().rfind("zelSE_get_last_message_timestamp: ", 0), 0u) << last_error();
  EXPECT_NE(last_error().find("no-index-here"), std::string::npos) << last_error();

  const std::string key = new_key_text();
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("no-tree-here", key.c_str()), -105);
  EXPECT_EQ(last_error(),
            "zelSE_deserialize_main_index_from_encrypted_folders: \"no-tree-here\": not an existing folder (-105)");
  EXPECT_EQ(zelSE_crypto_FS_index("no-source", "target", key.c_str(), 1), -105);
  EXPECT_NE(last_error().find("\"no-source\""), std::string::npos) << last_error();
  EXPECT_EQ(zelSE_merge_partial_index("merged", "no-parts"), -2);
  EXPECT_EQ(last_error(), "zelSE_merge_partial_index: \"no-parts\": the folder cannot be listed (-2)");
}

TEST_F(LastErrorTest, NeverHoldsKeyMaterial) {
  ASSERT_EQ(zelSE_index_main_RAM(messages(3).c_str()), 0);
  const std::string key = new_key_text();
  const std::string other = new_key_text();
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("vault", key.c_str()), 0);
  write_file("plain.txt", "plain");
  ASSERT_GT(_zelSE_file_encrypt("plain.txt", "plain.enc", key.c_str()), 0);

  unsigned char* raw = nullptr;
  const int32_t raw_size = zelSE_base64_decode(key.c_str(), &raw);
  ASSERT_EQ(raw_size, 32);
  const std::string raw_key(reinterpret_cast<char*>(raw), 32);
  std::free(raw);

  // Every failure with a key in play: a wrong key, a short key.
  const std::string short_key = key.substr(0, 20);
  struct Case {
    int32_t expected;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {-2, [&] { return zelSE_validate_encrypted_index_healthy("vault/mainindex", other.c_str()); }},
      {-2, [&] { return _zelSE_file_decrypt("plain.enc", "back.txt", other.c_str()); }},
      {-3, [&] { return _zelSE_file_encrypt("plain.txt", "short.enc", short_key.c_str()); }},
      {-12, [&] { return zelSE_encrypt_bytes_to_file("x", 1, "short.enc", short_key.c_str()); }},
      {-2, [&] { return zelSE_crypto_FS_index("vault", "plain-tree", other.c_str(), 0); }},
      {-12, [&] { return zelSE_serialize_main_index_to_encrypted_folders("vault", short_key.c_str()); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected);
    const std::string text = last_error();
    EXPECT_NE(text, "(none)");
    for (const std::string& secret : {key, other, short_key, raw_key, key.substr(0, 8), other.substr(0, 8)})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST_F(LastErrorTest, EachThreadHasItsOwn) {
  EXPECT_EQ(zelSE_index_main_RAM(nullptr), -1);
  std::string seen_there, failed_there;
  std::thread other([&] {
    seen_there = last_error();
    zelSE_get_last_message_timestamp("elsewhere");
    failed_there = last_error();
  });
  other.join();
  EXPECT_EQ(seen_there, "(none)");
  EXPECT_NE(failed_there.find("elsewhere"), std::string::npos) << failed_there;
  EXPECT_EQ(last_error(), "zelSE_index_main_RAM: json is NULL");
}

}  // namespace
}  // namespace zelse::testing
