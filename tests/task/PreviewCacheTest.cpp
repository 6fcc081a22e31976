// The preview's stage cache on its own: look-up by the whole key, age, eviction and byte limit.
#include "task/PreviewCache.h"

#include "engine/foundation/Image.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Two keys made with the same checksum differ in rect[0] and rect[1] alone, since everything but
// `n` and the checksum is fixed: n = 1 gives the rectangle {1, 2, 40, 30}, n = 2 gives {2, 4, 40,
// 30}.
PreviewCacheKey keyOf(int n, uint32_t checksum) {
  PreviewCacheKey key;
  key.sourceStamp = 77;
  key.frameIndex = 5;
  key.profileChecksum = 1234;
  key.parametersChecksum = 5678;
  key.channel = 0;
  key.rect[0] = n;
  key.rect[1] = 2 * n;
  key.rect[2] = 40;
  key.rect[3] = 30;
  key.descriptionChecksum = checksum;
  return key;
}

// Derives the checksum from `n` (1 gives 1001), so different entries differ in checksum as well as
// in rectangle unless a test forces a collision through the other overload.
PreviewCacheKey keyOf(int n) {
  return keyOf(n, 1000u + static_cast<uint32_t>(n));
}

/// Inserts entry `n` with empty images and `bytes` counted for them.
void insertSized(PreviewStageCache &cache, int n, int64_t bytes) {
  // The byte count is handed in rather than measured, so a test can claim 600 MiB without
  // allocating any pixels.
  cache.insert(keyOf(n), std::make_unique<Image>(), std::make_unique<Image>(), RunState(), bytes);
}

} // namespace

TEST(PreviewStageCacheTest, LooksUpByTheWholeKeyNotTheChecksumAlone) {
  PreviewStageCache cache;
  EXPECT_EQ(cache.find(keyOf(1)), -1);
  insertSized(cache, 1, 100);
  EXPECT_GE(cache.find(keyOf(1)), 0);
  // Another rectangle, setting or channel whose description happens to give the same checksum.
  PreviewCacheKey collision = keyOf(2, keyOf(1).descriptionChecksum);
  EXPECT_EQ(cache.find(collision), -1);
  collision = keyOf(1);
  // Flipping the lowest bit turns 5678 into 5679 while the description checksum stays 1001, so a
  // look-up that compared checksums alone would wrongly hit entry 1.
  collision.parametersChecksum ^= 1;
  EXPECT_EQ(cache.find(collision), -1);
  collision = keyOf(1);
  collision.channel = 3;
  EXPECT_EQ(cache.find(collision), -1);
  // The colliding result gets an entry of its own and both are found.
  cache.insert(keyOf(2, keyOf(1).descriptionChecksum), nullptr, nullptr, RunState(), 10);
  EXPECT_EQ(cache.usedCount(), 2);
  EXPECT_NE(cache.find(keyOf(1)), cache.find(keyOf(2, keyOf(1).descriptionChecksum)));
}

TEST(PreviewStageCacheTest, TheThirtyThirdResultEvictsTheLeastRecentlyUsed) {
  struct Case {
    const char *name;
    int touched; ///< entry hit before the 33rd store, -1 none
    int evicted;
  };
  // Entry 0 is the oldest after the fill. Touching it makes entry 1 the oldest; touching entry 7
  // leaves 0 the oldest, as with no hit at all.
  const Case cases[] = {{"no hits", -1, 0}, {"first entry hit", 0, 1}, {"middle entry hit", 7, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PreviewStageCache cache;
    for (int n = 0; n < PreviewStageCache::kEntryCount; ++n)
      insertSized(cache, n, kMiB);
    // 32 entries of 1 MiB stay far below the 512 MiB limit, so the eviction that follows is forced
    // by the number of entries and not by bytes.
    EXPECT_EQ(cache.usedCount(), 32);
    EXPECT_EQ(cache.totalBytes(), 32 * kMiB);
    if (c.touched >= 0) {
      const int index = cache.find(keyOf(c.touched));
      cache.touch(index);
      // The age is a sequence number, not a duration: the entry touched last carries the newest
      // number, and the smallest one marks the next to go.
      EXPECT_EQ(cache.age(index), cache.lastSequence());
    }
    // Key 100 lies outside the filled range 0 to 31, so this is a new result. One MiB leaves and
    // one enters, which keeps the total at 32 MiB.
    insertSized(cache, 100, kMiB);
    EXPECT_EQ(cache.usedCount(), 32);
    EXPECT_EQ(cache.totalBytes(), 32 * kMiB);
    EXPECT_EQ(cache.find(keyOf(c.evicted)), -1);
    EXPECT_GE(cache.find(keyOf(100)), 0);
    for (int n = 0; n < PreviewStageCache::kEntryCount; ++n) {
      const bool kept = cache.find(keyOf(n)) >= 0;
      EXPECT_EQ(kept, n != c.evicted) << n;
    }
  }
}

TEST(PreviewStageCacheTest, ByteLimitEvictsOldestButKeepsALoneOversizedResult) {
  {
    SCOPED_TRACE("600 MiB into an empty cache");
    PreviewStageCache cache;
    insertSized(cache, 1, 600 * kMiB);
    EXPECT_EQ(cache.usedCount(), 1);
    EXPECT_GE(cache.find(keyOf(1)), 0);
    EXPECT_EQ(cache.totalBytes(), 600 * kMiB);
    // The next result cannot stay beside it, but a lone entry is never evicted for it.
    insertSized(cache, 2, 10 * kMiB);
    EXPECT_EQ(cache.usedCount(), 2);
    // Two entries are present now, 600 + 10 MiB, so the oldest can go. What remains is 10 + 10 =
    // 20 MiB.
    insertSized(cache, 3, 10 * kMiB);
    EXPECT_EQ(cache.find(keyOf(1)), -1);
    EXPECT_EQ(cache.usedCount(), 2);
    EXPECT_EQ(cache.totalBytes(), 20 * kMiB);
  }
  {
    SCOPED_TRACE("limit reached exactly and passed");
    PreviewStageCache cache;
    for (int n = 0; n < 4; ++n)
      insertSized(cache, n, 128 * kMiB);
    // 4 x 128 MiB equals the limit, and all four entries stay: the limit itself is still allowed.
    EXPECT_EQ(cache.totalBytes(), PreviewStageCache::kByteLimit);
    EXPECT_EQ(cache.usedCount(), 4);
    insertSized(cache, 4, 200 * kMiB);
    // Two oldest out: 3 x 128 + 200 would pass the limit, 2 x 128 + 200 does not.
    EXPECT_EQ(cache.find(keyOf(0)), -1);
    EXPECT_EQ(cache.find(keyOf(1)), -1);
    EXPECT_GE(cache.find(keyOf(2)), 0);
    EXPECT_EQ(cache.usedCount(), 3);
    EXPECT_EQ(cache.totalBytes(), 456 * kMiB);
  }
}

TEST(PreviewStageCacheTest, StoreCopiesTheImagesAndCountsTheirBytes) {
  PreviewStageCache cache;
  Image filtered;
  filtered.allocate(40, 30, kSampleUInt8, false, false, false);
  // Each plane gets its own slope, so mixed-up planes would show: plane 1 at index 5 holds 5 x (1
  // + 3) = 20, and index 0 of any plane holds 0.
  for (int p = 0; p < 3; ++p)
    for (int64_t i = 0; i < 40 * 30; ++i)
      filtered.planes[p][i] = static_cast<uint8_t>(i * (p + 3));
  filtered.updateChecksum();
  Image component;
  component.allocate(40, 30, kSampleFloat, false, false, false);
  RunState state;
  state.countdown = 7;
  cache.store(keyOf(1), component, filtered, state);
  // Changes the caller's image after the store. The cached sample must still read 0, which it
  // would not if the cache shared the pixels.
  filtered.planes[0][0] ^= 0xff;
  const int index = cache.find(keyOf(1));
  ASSERT_GE(index, 0);
  const Image *stored = cache.image(index, PreviewStageCache::kFilteredSlot);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->width, 40);
  EXPECT_EQ(stored->planes[0][0], 0);
  EXPECT_EQ(stored->planes[1][5], 20);
  // Each entry has two images, so slot 2 is past the end and gives null.
  EXPECT_EQ(cache.image(index, 2), nullptr);
  EXPECT_EQ(cache.runState(index).countdown, 7);
  // Three 8-bit planes take 3600 bytes and three float planes 14400, so 18000 bytes are counted.
  EXPECT_EQ(cache.totalBytes(), 40 * 30 * 3 + 40 * 30 * 4 * 3);
  cache.clear();
  EXPECT_EQ(cache.usedCount(), 0);
  EXPECT_EQ(cache.totalBytes(), 0);
}
