// The fuzz targets' index bundles: framing, name safety, and re-sealing,
// which is what lets damaged bytes of an index reach its decoders.
#include "fuzz/support/index_bundle.h"

#include <gtest/gtest.h>

#include "engine/index/snapshot.h"
#include "engine/util/checksum.h"
#include "engine/util/json.h"
#include "fuzz/support/fuzz_env.h"
#include "tests/library/library_fixture.h"

namespace zelse::fuzz {
namespace {

TEST(IndexBundleTest, FramingAndNames) {
  const IndexFiles files = {{"snapshot_1.json", "{}"}, {"seg_1/cf.dat", std::string("\0\1\2", 3)}, {"empty", ""}};
  const std::string bundle = write_bundle(files);
  EXPECT_EQ(parse_bundle(reinterpret_cast<const std::uint8_t*>(bundle.data()), bundle.size()), files);
  // A record cut short keeps what is there.
  const std::string cut = bundle.substr(0, bundle.size() - 1);
  const IndexFiles partial = parse_bundle(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size());
  EXPECT_EQ(partial.size(), files.size());

  for (const char* bad : {"", ".", "..", "../x", "/abs", "a//b", "a/b/c", "seg_1/..", "sp ace", "a\\b", "a/"})
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
  for (const char* good : {"snapshot_12.json", "seg_3/cf.dat", "seg_3/deletions_4.bin", "x-y.z"})
    EXPECT_TRUE(is_safe_relative_path(good)) << good;
}

class ResealTest : public zelse::testing::LibraryTest {};

// Every component of every segment damaged, then re-sealed: every footer,
// every checksum the snapshot lists and the snapshot's own check out again.
TEST_F(ResealTest, DamagedIndexChecksOutAgain) {
  ASSERT_EQ(zelSE_index_realtime("idx", sample_messages(0).c_str()), 0);
  ASSERT_EQ(zelSE_index_realtime("idx", sample_messages(1).c_str()), 0);
  ASSERT_EQ(zelSE_delete_messages("idx", "design", nullptr, nullptr), 0);
  IndexFiles files = read_index_files("idx");
  unpack_segments(files);
  int damaged = 0;
  for (auto& [path, bytes] : files)
    if (path.find("seg_") == 0 && path.find(".json") == std::string::npos && bytes.size() > 8) {
      bytes[bytes.size() / 2] ^= 0x5a;
      ++damaged;
    }
  ASSERT_GE(damaged, 7);  // the seven components of a segment at least

  reseal_index(files);
  std::string snapshot_text;  // the one snapshot a commit leaves
  for (const auto& [path, bytes] : files)
    if (path.rfind("snapshot_", 0) == 0) snapshot_text = bytes;
  const engine::Snapshot snapshot = engine::Snapshot::Load(snapshot_text, "snapshot");
  ASSERT_FALSE(snapshot.checksums.empty());
  for (const auto& [path, hex] : snapshot.checksums) EXPECT_EQ(engine::checksum_hex(files.at(path)), hex) << path;
  for (const engine::SegmentEntry& segment : snapshot.segments) {
    const std::string& data = files.at(segment.name + "/cf.dat");
    engine::JsonPtr meta(cJSON_Parse(files.at(segment.name + "/cfmeta.json").c_str()));
    const cJSON* spans = cJSON_GetObjectItemCaseSensitive(meta.get(), "files");
    ASSERT_TRUE(cJSON_IsObject(spans));
    for (const cJSON* span = spans->child; span != nullptr; span = span->next) {
      const auto offset = static_cast<std::size_t>(cJSON_GetObjectItemCaseSensitive(span, "offset")->valuedouble);
      const auto length = static_cast<std::size_t>(cJSON_GetObjectItemCaseSensitive(span, "length")->valuedouble);
      EXPECT_NO_THROW(engine::unseal(std::string_view(data).substr(offset, length), span->string)) << span->string;
    }
  }
}

}  // namespace
}  // namespace zelse::fuzz
