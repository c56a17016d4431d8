// Deletion files: the stored bitset of a segment's deleted documents.
#include <gtest/gtest.h>

#include "engine/index/seg_reader.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// A sealed deletion file: the document count, then `words` zero words.
std::string deletion_file(std::uint32_t count, std::size_t words) {
  ByteWriter out;
  out.put_fixed32(count);
  for (std::size_t i = 0; i < words; ++i) out.put_fixed64(0);
  std::string bytes = out.take();
  seal(bytes);
  return bytes;
}

TEST(DeletionsTest, RoundTrip) {
  Deletions d(130);
  d.Set(0);
  d.Set(129);
  const Deletions back = Deletions::Load(d.Serialize(), "del");
  EXPECT_EQ(back.Doc_Count(), 130u);
  EXPECT_EQ(back.Count(), 2u);
  EXPECT_TRUE(back.Get(129));
  EXPECT_FALSE(back.Get(128));
}

// The count must match the words present: a damaged count is refused
// before anything is allocated for it (0xFFFFFFFF used to wrap to no words
// at all and load, leaving every lookup outside the bitset).
TEST(DeletionsTest, CountsThatDisagreeWithTheFileAreRefused) {
  struct Case {
    std::uint32_t count;
    std::size_t words;
  };
  for (const Case& c : {Case{0xffffffffu, 0}, Case{0xffffffc1u, 0}, Case{0x7fffffffu, 0}, Case{100, 1},
                        Case{100, 3}, Case{64, 2}})
    EXPECT_THROW(Deletions::Load(deletion_file(c.count, c.words), "del"), CorruptionError)
        << c.count << " with " << c.words << " words";
  EXPECT_EQ(Deletions::Load(deletion_file(64, 1), "del").Doc_Count(), 64u);
  EXPECT_EQ(Deletions::Load(deletion_file(0, 0), "del").Doc_Count(), 0u);
}

}  // namespace
}  // namespace engine
