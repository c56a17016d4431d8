// The encrypted index tree through the C face: save, load, health check and
// the whole-tree converter.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;


std::string messages(const std::string& prefix, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + "{\"messageId\":\"" + prefix + std::to_string(i) +
         "\",\"ingestionDate\":\"17000000000" + (i < 10 ? "0" : "") + std::to_string(i) +
         "\",\"text\":\"vault " + prefix + "\",\"renderingBlob\":\"<p>" + prefix + "</p>\"}";
  return s + "]";
}

// Relative path -> bytes of every file below `root`.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

std::set<std::string> entries_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class EncryptedTreeTest : public LibraryTest {
 protected:
  std::string key_ = new_key_text();
};

TEST_F(EncryptedTreeTest, SaveAndLoadRestoreTheIndex) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("a", 12).c_str()), 0);
  const std::string before = search("vault", 0, 100, 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);

  // The tree mirrors the folder: real files only, no virtual ones, nothing staged.
  std::set<std::string> names;
  for (const std::string& e : entries_below("P/mainindex"))
    names.insert(e.find("seg_") == 0 ? "seg_*" + e.substr(e.find('/') == std::string::npos ? e.size() : e.find('/'))
                                     : e.substr(0, e.find('_')));
  EXPECT_EQ(names, (std::set<std::string>{"locks", "schema", "seg_*", "seg_*/cf.dat", "seg_*/cfmeta.json",
                                          "seg_*/segmeta.json", "snapshot", "tree.manifest"}));
  EXPECT_EQ(entries_below("P").size(), entries_below("P/mainindex").size() + 1);

  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  ASSERT_EQ(zelSE_get_main_RAM_message_count(), 0);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", key_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 12);
  EXPECT_EQ(search("vault", 0, 100, 0), before);
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("P/mainindex", key_.c_str()), 0);

  // Saved again from the loaded index, the files hold the same bytes.
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("Q", key_.c_str()), 0);
  ASSERT_EQ(zelSE_crypto_FS_index("P/mainindex", "plainP", key_.c_str(), 0), 0);
  ASSERT_EQ(zelSE_crypto_FS_index("Q/mainindex", "plainQ", key_.c_str(), 0), 0);
  EXPECT_EQ(files_below("plainP"), files_below("plainQ"));
  // A decrypted tree is a plain on-disk index.
  EXPECT_EQ(parse_total(zelSE_search("plainP", "plainP", "vault", "", "", 0, 1, 1)), 24);
}

// Messages numbered from `first`, dated in the order they come (as a
// history grows), with a few shared words.
std::string dated(int first, int n) {
  std::string s = "[";
  for (int i = first; i < first + n; ++i)
    s += std::string(i > first ? "," : "") + "{\"messageId\":\"m" + std::to_string(i) + "\",\"ingestionDate\":\"" +
         std::to_string(1700000000000LL + i) + "\",\"text\":\"vault w" + std::to_string(i % 5) + " n" +
         std::to_string(i) + "\",\"renderingBlob\":\"<p>" + std::to_string(i) + "</p>\"}";
  return s + "]";
}

// A main index grown batch by batch (optimised after each, so every merge
// keeps and extends the last one's columns and blocks) answers as the same
// messages indexed at once: before and after the encrypted tree, and after
// one more batch merged into the loaded index.
TEST_F(EncryptedTreeTest, IndexGrownBatchByBatchAnswersAsIfIndexedAtOnce) {
  auto answers = [&] {
    std::string out = std::to_string(zelSE_get_main_RAM_message_count()) + "\n";
    for (const char* q : {"vault", "w3", "vault w1", "n77"})
      for (int sort : {0, 1}) out += search(q, 0, 400, sort) + "\n";
    out += search("vault", 0, 50, 1, "1700000000100", "1700000000200");
    return out;
  };
  for (int b = 0; b < 64; ++b) ASSERT_EQ(zelSE_index_main_RAM(dated(b * 5, 5).c_str()), 0);
  const std::string grown = answers();
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  ASSERT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", key_.c_str()), 0);
  EXPECT_EQ(answers(), grown);
  ASSERT_EQ(zelSE_index_main_RAM(dated(320, 5).c_str()), 0);
  const std::string after = answers();

  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  ASSERT_EQ(zelSE_index_main_RAM(dated(0, 320).c_str()), 0);
  EXPECT_EQ(answers(), grown);
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  ASSERT_EQ(zelSE_index_main_RAM(dated(0, 325).c_str()), 0);
  EXPECT_EQ(answers(), after);
}

TEST_F(EncryptedTreeTest, SavingReplacesTheWholeTree) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("a", 5).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
  const auto first = entries_below("P/mainindex");
  // A cleared index starts its commits again; nothing of the first save may
  // survive to outrank it.
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  ASSERT_EQ(zelSE_index_main_RAM(messages("b", 2).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
  ASSERT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", key_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 2);
  EXPECT_EQ(entries_below("P").size(), entries_below("P/mainindex").size() + 1);
}

TEST_F(EncryptedTreeTest, FailuresLeaveThePreviousIndex) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("a", 3).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
  ASSERT_EQ(zelSE_index_main_RAM(messages("b", 4).c_str()), 0);  // now 7 in memory

  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", new_key_text().c_str()), -2);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("nowhere", key_.c_str()), -105);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders(nullptr, key_.c_str()), -105);
  fs::create_directory("empty");
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("empty", key_.c_str()), ZEL_SE_ERR_INDEX_FAILED);
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("P", key_.c_str()), ZEL_SE_ERR_INDEX_FAILED);  // P, not P/mainindex
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 7);

  // A stray file (a tree with a manifest holds only what it lists); then a
  // flipped byte in each container.
  fs::copy("P", "S", fs::copy_options::recursive);
  write_file("S/mainindex/.stray", "short");
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("S/mainindex", key_.c_str()), -8);
  for (const auto& [path, bytes] : files_below("P/mainindex")) {
    for (std::size_t at : {std::size_t{0}, std::size_t{40}, std::size_t{50}, bytes.size() - 1}) {
      fs::remove_all("F");
      fs::copy("P", "F", fs::copy_options::recursive);
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
      write_file("F/mainindex/" + path, damaged);
      // Damage anywhere, the key digest included, is a damaged tree: the
      // other containers match the key.
      EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("F/mainindex", key_.c_str()), -8)
          << path << " byte " << at;
    }
  }
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 7);
}

TEST_F(EncryptedTreeTest, KeyMismatchOnlyWhenNoContainerMatches) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("a", 3).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
  // Every digest damaged: nothing in the tree speaks for this key.
  fs::copy("P", "D", fs::copy_options::recursive);
  for (const auto& [path, bytes] : files_below("D/mainindex")) {
    std::string damaged = bytes;
    damaged[5] = static_cast<char>(damaged[5] ^ 0x01);
    write_file("D/mainindex/" + path, damaged);
  }
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("D/mainindex", key_.c_str()), -2);
  // A stray file of container size in a good tree is damage, not another key.
  fs::copy("P", "S", fs::copy_options::recursive);
  write_file("S/mainindex/stray", std::string(80, 's'));
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("S/mainindex", key_.c_str()), -8);

  // The right key without its padding opens the tree.
  std::string bare = key_;
  bare.pop_back();
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("P/mainindex", bare.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 3);
}

TEST_F(EncryptedTreeTest, InterruptedSaveKeepsThePreviousTree) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("a", 3).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
  ASSERT_EQ(zelSE_index_main_RAM(messages("b", 20).c_str()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past 200 bytes fail, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int32_t r = zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str());
    _exit(r < 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failing save reported success";
  EXPECT_EQ(entries_below("P").size(), entries_below("P/mainindex").size() + 1);  // nothing staged left
  ASSERT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", key_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 3);
}

// Whatever stands at P/mainindex that is not a folder of ours is refused
// with -5 and left exactly as it was: a link (whose target's files a swap
// would remove), a file, a link to a file.
TEST_F(EncryptedTreeTest, SavingOverALinkOrAFileIsRefused) {
  ASSERT_EQ(zelSE_index_main_RAM(messages("a", 3).c_str()), 0);
  fs::create_directories("vol/idx");
  fs::create_directories("P");
  write_file("vol/idx/KEEP_ME.txt", "x");
  fs::create_directory_symlink(fs::absolute("vol/idx"), "P/mainindex");
  EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), -5);
  EXPECT_EQ(read_file("vol/idx/KEEP_ME.txt"), "x");
  EXPECT_EQ(entries_below("vol"), (std::set<std::string>{"idx", "idx/KEEP_ME.txt"}));
  std::error_code not_a_link;
  EXPECT_EQ(fs::read_symlink("P/mainindex", not_a_link), fs::absolute("vol/idx"));

  fs::create_directories("Q");
  write_file("Q/mainindex", "the host's file");
  fs::permissions("Q/mainindex", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders("Q", key_.c_str()), -5);
  EXPECT_EQ(read_file("Q/mainindex"), "the host's file");
  EXPECT_EQ(fs::status("Q/mainindex").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directories("R");
  fs::create_symlink(fs::absolute("vol/idx/KEEP_ME.txt"), "R/mainindex");
  EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders("R", key_.c_str()), -5);
  EXPECT_EQ(read_file("vol/idx/KEEP_ME.txt"), "x");
  // Nothing staged is left in any of them.
  for (const char* p : {"P", "Q", "R"}) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"mainindex"}) << p;
  }
}

TEST_F(EncryptedTreeTest, ConverterRoundTripAndErrors) {
  fs::create_directories("plain/sub");
  write_file("plain/a.txt", "alpha");
  write_file("plain/sub/b.bin", std::string("\0b\xff", 3));
  write_file("plain/.hidden", "");
  EXPECT_EQ(zelSE_crypto_FS_index("plain", "enc", key_.c_str(), 1), 0);
  EXPECT_EQ(read_file("enc/a.txt").size(), 64u + 5u);
  EXPECT_EQ(zelSE_crypto_FS_index("enc", "back", key_.c_str(), 0), 0);
  EXPECT_EQ(files_below("back"), files_below("plain"));
  EXPECT_EQ(zelSE_crypto_FS_index("enc", "wrong", new_key_text().c_str(), 0), -2);
  EXPECT_EQ(zelSE_crypto_FS_index("missing", "x", key_.c_str(), 1), -105);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(zelSE_crypto_FS_index("plain", nullptr, key_.c_str(), 1), -101);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\ninput folder is null\n");
}

TEST(EncryptedTreeUninitialisedTest, AnswersNotInitialised) {
  EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", "k"), ZEL_SE_ERR_NOT_INITIALIZED);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P", "k"), ZEL_SE_ERR_NOT_INITIALIZED);
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("P", "k"), ZEL_SE_ERR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace zelse::testing
