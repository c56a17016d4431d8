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

// A null error becomes "(none)", so it compares as a string and prints in failure messages.
std::string last_error() {
  const char* text = zelSE_last_error();
  return text ? text : "(none)";
}

// Builds n messages m0 to m(n-1), all with the same date, text "hello" and rendering. messages(2)
// gives m0 and m1.
std::string messages(int n) {
  std::string json = "[";
  for (int i = 0; i < n; ++i)
    json += std::string(i ? "," : "") + "{\"messageId\":\"m" + std::to_string(i) +
            "\",\"ingestionDate\":\"1700000000000\",\"text\":\"hello\",\"renderingBlob\":\"<p>x</p>\"}";
  return json + "]";
}

// The path of the first file below `root` whose name starts with `prefix`.
fs::path first_file(const fs::path& root, const std::string& prefix) {
  // Walks `root` recursively; an empty path means no match, which callers assert against.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return {};
}

class LastErrorTest : public LibraryTest {};

// No fixture, so the library has not been initialised: the call fails with
// ZEL_SE_ERR_NOT_INITIALIZED, and the text names both the entry point and the missing zelSE_init.
TEST(LastErrorUninitialisedTest, NamesTheEntryPointAndWhatIsMissing) {
  EXPECT_EQ(zelSE_index_main_RAM("[]"), ZEL_SE_ERR_NOT_INITIALIZED);
  EXPECT_EQ(last_error(), "zelSE_index_main_RAM: the library is not initialised (zelSE_init has not succeeded)");
  // Reading it does not clear it; the next call does.
  EXPECT_NE(zelSE_last_error(), nullptr);
  // This call succeeds even though it reports 0, so it clears the error that reading left in
  // place.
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
  // stderr is captured so that the test can check nothing about malloc was printed while the
  // folder was refused.
  EXPECT_EQ(zelSE_init("folder"), ZEL_SE_ERR_INIT_FAILED);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_error(), "zelSE_init: compression dictionary folder: a folder, not a dictionary file");
  EXPECT_EQ(printed.find("malloc"), std::string::npos) << printed;
  EXPECT_EQ(zelSE_isLibraryInitialized(), 0);
}

// Failure, success, failure, success: each failure sets a text and each success clears it. The
// search finds 2 hits, because the failed "[oops" ingestion added nothing to the two messages
// already indexed.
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

// The first zelSE_get_indexer holds "locked-index", so a second one fails while `holder` is alive.
// Realtime ingestion into the same index fails too, and both texts name the index. A successful
// commit then clears the error.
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
  // XOR with 0x55 always changes the byte in the middle of cf.dat; the text must name the damaged
  // component and the segment's cf.dat.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  write_file(cf, bytes);
  // Only the error text matters here; CText takes the returned pointer, which may be null.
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
  // Flipping the lowest bit of the last byte damages the container's content rather than its name.
  // Validation gives -8, and the text quotes the container's path.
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
  // Each entry point names the missing path in quotes and ends with its code: -105 for a missing
  // folder, -2 for a folder that cannot be listed.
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

  // The key is also decoded to its 32 raw bytes, so the check below catches the key leaking in
  // binary form as well as in Base64.
  unsigned char* raw = nullptr;
  const int32_t raw_size = zelSE_base64_decode(key.c_str(), &raw);
  ASSERT_EQ(raw_size, 32);
  const std::string raw_key(reinterpret_cast<char*>(raw), 32);
  std::free(raw);

  // Every failure with a key in play: a wrong key, a short key.
  const std::string short_key = key.substr(0, 20);
  // The code each call must return, and the call itself; each runs with a wrong key or a
  // 20-character key.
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
  // Every failure must set a text, and that text must hold none of the key forms: the whole texts,
  // their first 8 characters, the short key or the raw bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected);
    const std::string text = last_error();
    EXPECT_NE(text, "(none)");
    for (const std::string& secret : {key, other, short_key, raw_key, key.substr(0, 8), other.substr(0, 8)})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// A key text that is no key keeps the codes a wrong key or a short key
// gives, and says what is wrong with it.
TEST_F(LastErrorTest, AKeyTextThatIsNoKeySaysWhatIsWrong) {
  ASSERT_EQ(zelSE_index_main_RAM(messages(3).c_str()), 0);
  const std::string key = new_key_text();
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("vault", key.c_str()), 0);
  write_file("plain.txt", "plain");
  ASSERT_GT(_zelSE_file_encrypt("plain.txt", "plain.enc", key.c_str()), 0);
  const struct {
    std::string key;
    const char* problem;
  } cases[] = {
      {key + "\n", "the key text ends with a line break"},
      {key + "\r\n", "the key text ends with a line break"},
      {"c2hvcnQ=", "the key text is Base64 of 5 bytes, not 32"},
      {std::string(64, 'A'), "the key text is Base64 of 48 bytes, not 32"},
      {"not base64!!", "the key text holds white space"},
      {"not_base64!!", "the key text is not Base64"},
      {" " + key, "the key text starts with white space"},
      {key + "\t", "the key text ends with white space"},
      {"", "the key text is empty"},
  };
  for (const auto& c : cases) {
    // Every entry point ends its text with this tail and its code. serialize reports -12;
    // decrypting, validating, reading the generation and describing report -2.
    const std::string tail = ": the key is not 32 bytes of Base64: " + std::string(c.problem);
    EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("vault/mainindex", c.key.c_str()), -2);
    EXPECT_EQ(last_error(),
              "zelSE_deserialize_main_index_from_encrypted_folders: \"vault/mainindex\"" + tail + " (-2)");
    EXPECT_EQ(zelSE_validate_encrypted_index_healthy("vault/mainindex", c.key.c_str()), -2);
    EXPECT_NE(last_error().find(tail + " (-2)"), std::string::npos) << last_error();
    EXPECT_EQ(zelSE_encrypted_tree_generation("vault/mainindex", c.key.c_str()), -2);
    EXPECT_NE(last_error().find(tail + " (-2)"), std::string::npos) << last_error();
    EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders("other", c.key.c_str()), -12);
    EXPECT_EQ(last_error(), "zelSE_serialize_main_index_to_encrypted_folders: \"other\"" + tail + " (-12)");
    // The same words from every entry point that takes a key.
    EXPECT_EQ(CText(zelSE_describe_index("vault/mainindex", c.key.c_str())).p, nullptr);
    EXPECT_NE(last_error().find(tail + " (-2)"), std::string::npos) << last_error();
    EXPECT_EQ(_zelSE_file_decrypt("plain.enc", "back.txt", c.key.c_str()), -2);
    EXPECT_EQ(last_error(), "_zelSE_file_decrypt: \"plain.enc\" -> \"back.txt\"" + tail + " (-2)");
    EXPECT_LT(_zelSE_file_encrypt("plain.txt", "again.enc", c.key.c_str()), 0);
    EXPECT_NE(last_error().find(tail), std::string::npos) << last_error();
  }
  // A well-formed key of another tree is a wrong key, as it always was.
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("vault/mainindex", new_key_text().c_str()), -2);
  EXPECT_NE(last_error().find("the key does not match the container's key digest (-2)"), std::string::npos)
      << last_error();
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("vault/mainindex", key.c_str()), 0);
}

// A tree that does not load says what happened to it in the terms of the
// one who saved it: its manifest gone, a file added or removed, the folder
// the save was given loaded instead of the tree inside it.
TEST_F(LastErrorTest, ATreeThatDoesNotLoadSaysWhatHappened) {
  // Each case copies the saved tree afresh into t/mainindex, damages it, and expects -8 with a
  // text in the saver's terms, never "authentication failed". The manifest case checks only the
  // prefix, because the name of the first file is not fixed.
  ASSERT_EQ(zelSE_index_main_RAM(messages(3).c_str()), 0);
  const std::string key = new_key_text();
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("vault", key.c_str()), 0);
  const std::string segment = first_file("vault/mainindex", "cf.dat").string();
  ASSERT_FALSE(segment.empty());
  const struct {
    const char* name;
    std::function<void(const std::string& root)> damage;
    std::string said;  // after "<entry point>: "
  } cases[] = {
      {"manifest removed", [](const std::string& root) { fs::remove(root + "/tree.manifest"); },
       "\"t/mainindex/tree.manifest\": the tree's manifest is missing, and the files a save binds to it do not "
       "authenticate without it (the first: \"t/mainindex/"},
      {"a file added",
       [](const std::string& root) { write_file(root + "/extra.txt", std::string(100, 'x')); },
       "\"t/mainindex/extra.txt\": a file the save did not write (the tree's manifest does not list it) (-8)"},
      {"a file removed",
       [&](const std::string& root) { fs::remove(root + segment.substr(std::string("vault/mainindex").size())); },
       "\"t/mainindex" + segment.substr(std::string("vault/mainindex").size()) +
           "\": missing: the save wrote it (the tree's manifest lists it) (-8)"},
  };
  for (const auto& c : cases) {
    fs::remove_all("t");
    fs::create_directory("t");
    fs::copy("vault/mainindex", "t/mainindex", fs::copy_options::recursive);
    c.damage("t/mainindex");
    EXPECT_EQ(zelSE_validate_encrypted_index_healthy("t/mainindex", key.c_str()), -8) << c.name;
    EXPECT_EQ(last_error().rfind("zelSE_validate_encrypted_index_healthy: " + c.said, 0), 0u)
        << c.name << ": " << last_error();
    EXPECT_EQ(last_error().find("authentication failed"), std::string::npos) << last_error();
  }
  // Given the folder that holds the tree, the load fails with ZEL_SE_ERR_INDEX_FAILED and names
  // the path to load instead. The RAM index keeps its three messages after every failed load.
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("vault", key.c_str()), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(last_error(), "zelSE_deserialize_main_index_from_encrypted_folders: \"vault\": this folder holds a tree: "
                          "load vault/mainindex");
  // The main index stays as it was after each.
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 3);
}

// The main thread's error is set before the thread starts. The new thread sees none, and its own
// failure leaves the main thread's text as it was.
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
