// The cache shape every process-wide cache of the engine takes, and its owner.
#include "engine/util/lru_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/util/process_caches.h"

namespace engine {
namespace {

TEST(LruCacheTest, LetsGoOfTheLeastRecentlyUsedByCountAndBytes) {
  LruCache<std::string, int> cache(3, 100);
  cache.Put("a", 1, 10);
  cache.Put("b", 2, 10);
  cache.Put("c", 3, 10);
  EXPECT_EQ(cache.Find("a"), 1);  // a is now the most recently used
  cache.Put("d", 4, 10);          // full by count: b goes
  EXPECT_FALSE(cache.Contains("b"));
  EXPECT_TRUE(cache.Contains("a"));
  cache.Put("e", 5, 75);  // 105 bytes with the other three: c goes (a and d were used later)
  EXPECT_FALSE(cache.Contains("c"));
  EXPECT_TRUE(cache.Contains("a") && cache.Contains("d") && cache.Contains("e"));
  cache.Put("big", 6, 101);  // larger than the whole cache: not kept, nothing lost
  EXPECT_FALSE(cache.Contains("big"));
  EXPECT_EQ(cache.Size(), 3u);
  cache.Put("a", 7, 10);  // replaced, not added
  EXPECT_EQ(cache.Find("a"), 7);
  EXPECT_EQ(cache.Size(), 3u);
  cache.Erase_If([](const std::string& key, int) { return key != "e"; });
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Find("d"), std::nullopt);
}

TEST(ProcessCachesTest, ClearEmptiesEveryCacheItOwns) {
  auto& first = ProcessCaches::Get().Own(std::make_unique<LruCache<int, int>>(8));
  auto& second = ProcessCaches::Get().Own(std::make_unique<LruCache<std::string, std::string>>(8));
  first.Put(1, 1);
  second.Put("x", "y");
  ProcessCaches::Get().Clear();
  EXPECT_EQ(first.Size(), 0u);
  EXPECT_EQ(second.Size(), 0u);
}

}  // namespace
}  // namespace engine
