// What a tree's manifest promises about each file, checked against a
// manifest changed and sealed again under the tree's key and binding, so
// that nothing but the manifest's own claim is wrong.
#include "storage/tree_manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "storage/container.h"
#include "storage/crypto.h"
#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

// `plain` sealed as a manifest's container under `key`.
std::string seal_manifest(const std::string& plain, const DecodedKey& key) {
  std::string out;
  ContainerSink sink{[] { return true; },
                     [&](const unsigned char* data, std::size_t n) {
                       out.append(reinterpret_cast<const char*>(data), n);
                       return true;
                     },
                     [&](const unsigned char* tag) {
                       if (tag == nullptr) return false;
                       std::memcpy(out.data() + kTagOffset, tag, kTagSize);
                       return true;
                     }};
  EXPECT_GT(encrypt_pieces({plain}, key, sink, manifest_binding()), 0);
  return out;
}

class TreeManifestTest : public LibraryTest {};

// A file shorter or longer than its manifest lists is refused, although
// the file itself authenticates as the one its save wrote at its place.
TEST_F(TreeManifestTest, ASizeThatDoesNotMatchTheFileIsRefused) {
  const std::string key_text = new_key_text();
  const DecodedKey key(key_text.c_str());
  ASSERT_EQ(zelSE_index_main_RAM(R"([{"messageId":"a","ingestionDate":"1700000000000","text":"sized"}])"), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("saved", key_text.c_str()), 0);
  const std::string root = "saved/mainindex";
  std::optional<TreeManifest> manifest;
  ASSERT_EQ(read_manifest(root, key, &manifest), 0);
  ASSERT_TRUE(manifest.has_value());
  ASSERT_FALSE(manifest->files.empty());
  for (const int delta : {+1, -1}) {
    SCOPED_TRACE(delta);
    TreeManifest changed = *manifest;
    changed.files.begin()->second.size += delta;
    write_file((root + "/" + kManifestName).c_str(), seal_manifest(changed.Dump(), key));
    EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders(root.c_str(), key_text.c_str()), -8);
    EXPECT_EQ(zelSE_validate_encrypted_index_healthy(root.c_str(), key_text.c_str()), -8);
  }
  // The manifest sealed again unchanged loads: the refusals above are the size's.
  write_file((root + "/" + kManifestName).c_str(), seal_manifest(manifest->Dump(), key));
  EXPECT_EQ(zelSE_deserialize_main_index_from_encrypted_folders(root.c_str(), key_text.c_str()), 0);
  EXPECT_EQ(zelSE_get_main_RAM_message_count(), 1);
}

}  // namespace
}  // namespace zelse::testing
