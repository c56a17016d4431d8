// Encrypted trees bound to one save: mixing, swapping, adding or removing
// files, removing the manifest, and rolling a tree back to an earlier save,
// each through the load, the health check and vaultcheck; generation
// numbers; trees written before manifests existed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;

std::string batch(const std::string& id) {
  return "[{\"messageId\":\"" + id + "\",\"ingestionDate\":\"1700000000000\",\"text\":\"bound " + id + "\"}]";
}

// Relative paths of the regular files below `root`.
std::vector<std::string> files_of(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The first file below `root` whose relative path starts with `prefix`.
std::string first_file(const fs::path& root, const std::string& prefix) {
  for (const std::string& f : files_of(root))
    if (f.rfind(prefix, 0) == 0) return f;
  return "";
}

struct Verdict {
  std::string out;
  int status = -1;
};

Verdict vaultcheck(const std::string& tree, const std::string& key, const std::string& min_generation = "") {
  write_file("key.txt", key);
  std::string command = std::string("'") + VAULTCHECK_PATH + "'";
  if (!min_generation.empty()) command += " --min-generation " + min_generation;
  command += " '" + tree + "' - dict.bin < key.txt 2>/dev/null";
  Verdict v;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return v;
  char buffer[512];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) v.out.append(buffer, n);
  const int status = pclose(pipe);
  v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return v;
}

const std::string kCorrupted = "{\"status\":\"ERROR\", \"message\":\"CORRUPTED_INDEX\"}";

class TreeBindingTest : public LibraryTest {
 protected:
  // Saves the main index (after adding `id`) under `parent`; the tree's generation.
  int64_t save_with(const std::string& id, const std::string& parent) {
    EXPECT_EQ(zelSE_index_main_RAM(batch(id).c_str()), 0);
    EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders(parent.c_str(), key_.c_str()), 0);
    return zelSE_encrypted_tree_generation((parent + "/mainindex").c_str(), key_.c_str());
  }

  // Expects the tree at `root` refused as damaged by all three ways in, the
  // main index left as it was.
  void expect_damaged(const std::string& root, const std::string& what) {
    const int32_t count = zelSE_get_main_RAM_message_count();
    EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders(root.c_str(), key_.c_str()), -8) << what;
    EXPECT_EQ(zelSE_validate_encrypted_index_healthy(root.c_str(), key_.c_str()), -8) << what;
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), count) << what;
    const Verdict v = vaultcheck(root, key_);
    EXPECT_EQ(v.out, kCorrupted) << what;
    EXPECT_EQ(v.status, 248) << what;  // -8
  }

  std::string key_ = new_key_text();
};

TEST_F(TreeBindingTest, GenerationsCountSaves) {
  EXPECT_EQ(save_with("a", "P"), 1);
  EXPECT_EQ(save_with("b", "P"), 2);
  // Another place starts above what this process last saved or loaded.
  EXPECT_EQ(save_with("c", "Q"), 3);
  ASSERT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", key_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 2);
  // A new process (state cleared) goes on from the tree it replaces.
  zelSE_destroy();
  ASSERT_EQ(zelSE_init("dict.bin"), 0);
  EXPECT_EQ(save_with("d", "Q"), 4);
  EXPECT_EQ(zelSE_encrypted_tree_generation("nowhere", key_.c_str()), -105);
  EXPECT_EQ(zelSE_encrypted_tree_generation("Q/mainindex", new_key_text().c_str()), -2);
}

// Each attack on a saved tree, by someone who can write to the disk but has
// no key: the tree is refused, never loaded as it stands.
TEST_F(TreeBindingTest, MixedSwappedAddedOrRemovedFilesAreRefused) {
  save_with("a", "Old");            // an earlier save of the same index
  save_with("b", "Other");          // another tree under the same key
  save_with("c", "P");              // the tree attacked
  const std::string cf = first_file("P/mainindex", "seg_");
  const std::string segment = cf.substr(0, cf.find('/'));
  const std::string snapshot = first_file("P/mainindex", "snapshot_");
  const std::string schema = first_file("P/mainindex", "schema_");
  const struct {
    const char* what;
    std::function<void()> attack;
  } cases[] = {
      {"two files of the tree swapped",
       [&] {
         fs::rename("T/mainindex/" + snapshot, "T/swap");
         fs::rename("T/mainindex/" + schema, "T/mainindex/" + snapshot);
         fs::rename("T/swap", "T/mainindex/" + schema);
       }},
      {"a file from another tree of the same key",
       [&] {
         const std::string theirs = first_file("Other/mainindex", "snapshot_");
         fs::remove("T/mainindex/" + snapshot);
         fs::copy_file("Other/mainindex/" + theirs, "T/mainindex/" + snapshot);
       }},
      {"a file of an earlier save put back in place",
       [&] {
         const std::string old_schema = first_file("Old/mainindex", "schema_");
         fs::remove("T/mainindex/" + schema);
         fs::copy_file("Old/mainindex/" + old_schema, "T/mainindex/" + schema);
       }},
      {"a stale file of an earlier save beside the current ones",
       [&] {
         const std::string old_snapshot = first_file("Old/mainindex", "snapshot_");
         fs::copy_file("Old/mainindex/" + old_snapshot, "T/mainindex/snapshot_0.json");
       }},
      {"a file removed", [&] { fs::remove("T/mainindex/" + schema); }},
      {"a segment folder removed", [&] { fs::remove_all("T/mainindex/" + segment); }},
      {"a file added", [&] { fs::copy_file("T/mainindex/" + schema, "T/mainindex/" + segment + "/extra"); }},
      {"the manifest removed", [&] { fs::remove("T/mainindex/tree.manifest"); }},
      {"the manifest of another tree",
       [&] {
         fs::remove("T/mainindex/tree.manifest");
         fs::copy_file("Other/mainindex/tree.manifest", "T/mainindex/tree.manifest");
       }},
      {"a file cut short",
       [&] {
         std::string bytes = read_file("T/mainindex/" + cf);
         write_file("T/mainindex/" + cf, bytes.substr(0, bytes.size() - 1));
       }},
  };
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  for (const auto& c : cases) {
    fs::remove_all("T");
    fs::copy("P", "T", fs::copy_options::recursive);
    ASSERT_EQ(zelSE_validate_encrypted_index_healthy("T/mainindex", key_.c_str()), 0) << c.what;
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    c.attack();
    expect_damaged("T/mainindex", c.what);
  }
}

// A whole earlier save put back in place of the current one is a valid
// tree: only the host's anchor, the generation it kept, tells it apart.
TEST_F(TreeBindingTest, ARollbackIsRefusedAgainstTheAnchor) {
  ASSERT_EQ(save_with("a", "P"), 1);
  fs::copy("P/mainindex", "first", fs::copy_options::recursive);
  ASSERT_EQ(save_with("b", "P"), 2);
  const int64_t anchor = zelSE_encrypted_tree_generation("P/mainindex", key_.c_str());
  fs::remove_all("P/mainindex");
  fs::copy("first", "P/mainindex", fs::copy_options::recursive);
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);

  // Without the anchor it loads, with the earlier count.
  EXPECT_EQ(zelSE_validate_encrypted_index_healthy("P/mainindex", key_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);
  EXPECT_EQ(vaultcheck("P/mainindex", key_).out, "{\"status\":\"OK\", \"total\":1}");
  // With it, it is refused and the main index stays as it was.
  ASSERT_EQ(zelSE_index_main_RAM(batch("live").c_str()), 0);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders_since("P/mainindex", key_.c_str(), anchor),
            ZEL_SE_ERR_TREE_ROLLED_BACK);
  const char* error = zelSE_last_error();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("rolled back"), std::string::npos) << error;
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 2);
  const Verdict v = vaultcheck("P/mainindex", key_, std::to_string(anchor));
  EXPECT_EQ(v.out, kCorrupted);
  EXPECT_EQ(v.status, 99);  // -669
  // The anchor itself and older ones pass.
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders_since("P/mainindex", key_.c_str(), 1), 0);
  EXPECT_EQ(vaultcheck("P/mainindex", key_, "1").status, 0);
  EXPECT_EQ(vaultcheck("P/mainindex", key_, "many").status, 1);
}

// Trees written before manifests (here: converted from a plain folder) load
// as always, with generation 0, which any anchor refuses.
TEST_F(TreeBindingTest, TreesWithoutAManifestLoadAsBefore) {
  ASSERT_EQ(save_with("a", "P"), 1);
  ASSERT_EQ(zelSE_crypto_FS_index("P/mainindex", "plain", key_.c_str(), 0), 0);
  EXPECT_FALSE(fs::exists("plain/tree.manifest"));
  ASSERT_EQ(zelSE_crypto_FS_index("plain", "unbound", key_.c_str(), 1), 0);
  ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
  EXPECT_EQ(zelSE_encrypted_tree_generation("unbound", key_.c_str()), 0);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders("unbound", key_.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);
  EXPECT_EQ(vaultcheck("unbound", key_).status, 0);
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders_since("unbound", key_.c_str(), 1),
            ZEL_SE_ERR_TREE_ROLLED_BACK);
  // Saving what it loaded binds the new tree, numbered on from that tree.
  EXPECT_EQ(save_with("b", "Q"), 1);
}

}  // namespace
}  // namespace zelse::testing
