// Tests of Image: allocation and plane reuse, ownership, copies and discarding.
#include "engine/foundation/Image.h"

#include "engine/foundation/SystemAllocatorSeam.h"
#include "tests/foundation/ImageTestPatterns.h"
#include "tests/support/CountingHostAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

/// Every test counts the host callbacks from zero; the callbacks stay installed for the process.
class ImageTest : public testing::Test {
protected:
  // The reset follows the install, so whatever the process-wide counters gathered in earlier tests
  // is gone before the test body runs.
  void SetUp() override {
    CountingHostAllocator::install();
    CountingHostAllocator::reset();
  }
  static HostAllocatorCounts counts() { return CountingHostAllocator::counts(); }
};

using ImageDeathTest = ImageTest;

/// Counts the releases that reach it through the virtual table.
class CountingReleaseImage final : public Image {
public:
  // Counts first, then forwards, so the planes are still really released. The base destructor
  // cannot reach this override, because by then the derived part is gone; only calls made during
  // the object's life are counted.
  void release() override {
    ++releases;
    Image::release();
  }
  int releases = 0;
};

// Failing system allocator: the host callbacks refuse as well, so memory cannot be had. The first
// `g_systemSuccesses` calls still succeed, for partial failures.
int g_systemSuccesses = 0;
// Zeroed by the NoMemory constructor, so it covers one failing scope at a time.
int64_t g_systemFrees = 0;
// The post-decrement tests the old value: starting from 2, the calls see 2 and 1 and get blocks,
// then see 0 and get null. The counter runs on below zero, so later calls keep failing.
void *failingSystemAllocate(uint64_t size) {
  return g_systemSuccesses-- > 0 ? std::malloc(size) : nullptr;
}
// Pairs with the malloc above and counts each call, a null pointer included, so a test comparing
// the count with the blocks handed out also notices needless frees.
void countingSystemFree(void *raw) {
  ++g_systemFrees;
  std::free(raw);
}

/// Makes every allocation fail after `successes` system blocks while it lives.
class NoMemory {
public:
  // The counters are set before the functions are swapped in, so the first system call already
  // sees them. The 1000 refusals far exceed the four blocks the test asks for. The counters are
  // globals, so two live instances would overwrite each other's budget.
  explicit NoMemory(int successes) {
    g_systemSuccesses = successes;
    g_systemFrees = 0;
    CountingHostAllocator::refuseNextAllocations(1000);
    m_previous = setSystemAllocator({failingSystemAllocate, countingSystemFree});
  }
  // Blocks obtained inside the scope must be given back before this runs, or their release goes to
  // the restored functions and is missing from g_systemFrees.
  ~NoMemory() {
    setSystemAllocator(m_previous);
    CountingHostAllocator::refuseNextAllocations(0);
  }

private:
  SystemAllocatorFns m_previous;
};

} // namespace

TEST_F(ImageTest, ConstructedEmpty) {
  Image image;
  EXPECT_FALSE(image.hasPixels);
  EXPECT_EQ(image.planes[0], nullptr);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.contentStamp, 0u);
  EXPECT_EQ(image.dataSize(), 0);
}

// Planes are kept within 90..100 % on both sides for the same layout and transfer flag, else
// allocated anew (three host allocations, three frees).
TEST_F(ImageTest, PlaneReuseTable) {
  struct Case {
    int64_t width, height;
    SampleType type;
    bool gray, alpha, transfer, reused;
  };
  // The sides are judged one by one, not by area: 900 x 900 is only 81 % of the pixels but sits at
  // 90 % on both sides and is reused. 899 is 89.9 % and 1001 is 100.1 %, so one such side is
  // enough to refuse. The last four rows keep a fitting size and change just the flag, type, grey
  // or alpha.
  const Case cases[] = {
      {1000, 1000, kSampleUInt16, false, false, false, true},  {900, 900, kSampleUInt16, false, false, false, true},
      {900, 1000, kSampleUInt16, false, false, false, true},   {899, 900, kSampleUInt16, false, false, false, false},
      {900, 899, kSampleUInt16, false, false, false, false},   {1001, 1000, kSampleUInt16, false, false, false, false},
      {1000, 1001, kSampleUInt16, false, false, false, false}, {900, 900, kSampleUInt16, false, false, true, false},
      {900, 900, kSampleUInt8, false, false, false, false},    {900, 900, kSampleUInt16, true, false, false, false},
      {900, 900, kSampleUInt16, false, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type << " gray " << c.gray
                                    << " alpha " << c.alpha << " transfer " << c.transfer);
    // A fresh image per row, since a refused row replaces the planes the next one would be
    // measured against.
    Image image;
    ASSERT_TRUE(image.allocate(1000, 1000, kSampleUInt16, false, false, false));
    uint8_t *const old[3] = {image.planes[0], image.planes[1], image.planes[2]};
    // Reset after the first allocation, so the counts below belong to the second one alone.
    CountingHostAllocator::reset();
    // Set between the two allocations, so the existing planes were made under the old setting and
    // a changed flag has to count as a mismatch.
    image.setUseTransferMemory(c.transfer);
    ASSERT_TRUE(image.allocate(c.width, c.height, c.type, c.gray, c.alpha, false));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (c.reused) {
      EXPECT_EQ(image.planes[0], old[0]);
      EXPECT_EQ(image.planes[1], old[1]);
      EXPECT_EQ(image.planes[2], old[2]);
      EXPECT_EQ(counts().allocations, 0);
      // The size follows the new geometry, not the larger block kept: 900 x 900 x 2 x 3 gives
      // 4,860,000 bytes although the planes were made for 6,000,000.
      EXPECT_EQ(image.dataSize(), c.width * c.height * 2 * 3);
    } else {
      // The first image was colour without alpha, hence always three frees. The new count depends
      // on the row: one block for grey, four for colour with alpha.
      EXPECT_EQ(counts().frees, 3);
      EXPECT_EQ(counts().allocations, (c.gray ? 1 : 3) + (c.alpha ? 1 : 0));
      EXPECT_EQ(image.transferMemoryInUse, c.transfer);
    }
  }
}

// Re-allocating an image that wraps someone else's buffers must not keep them: the writes would
// land in the owner's memory.
TEST_F(ImageTest, AttachedPlanesAreNeverReusedNorFreed) {
  std::vector<uint8_t> owner[3] = {std::vector<uint8_t>(100 * 100, 0xAB), std::vector<uint8_t>(100 * 100, 0xAB),
                                   std::vector<uint8_t>(100 * 100, 0xAB)};
  Image image;
  image.attachPlanes(owner[0].data(), owner[1].data(), owner[2].data(), nullptr, 100, 100, kSampleUInt8, false);
  EXPECT_TRUE(image.hasPixels);
  EXPECT_TRUE(image.externalPlanes);
  EXPECT_EQ(image.dataSize(), 30000);
  // 95 of 100 lies within the reuse range and type and layout match, so only the external mark can
  // force new planes here.
  ASSERT_TRUE(image.allocate(95, 95, kSampleUInt8, false, false, false));
  EXPECT_FALSE(image.externalPlanes);
  EXPECT_EQ(counts().allocations, 3);
  EXPECT_EQ(counts().frees, 0);
  for (int p = 0; p < 3; ++p) {
    EXPECT_NE(image.planes[p], owner[p].data());
    // Overwrites the whole new plane with zeros; the owner's 0xAB must survive that.
    std::memset(image.planes[p], 0, 95 * 95);
    EXPECT_EQ(owner[p][0], 0xAB);
  }

  // One buffer serves as all three colour planes of a grey image, with a separate one for alpha.
  // The counters have not been reset since the start of the test, so the frees below are totals.
  image.attachPlanes(owner[0].data(), owner[0].data(), owner[0].data(), owner[1].data(), 100, 100, kSampleUInt8, true);
  EXPECT_EQ(counts().frees, 3); // the owned planes went, the attached ones stay
  image.release();
  EXPECT_EQ(counts().frees, 3);
  EXPECT_FALSE(image.hasPixels);
  EXPECT_FALSE(image.externalPlanes);
  EXPECT_EQ(image.planes[0], nullptr);
  EXPECT_EQ(image.alpha, nullptr);
  EXPECT_EQ(image.width, 0);
}

TEST_F(ImageTest, GreyImageSharesOneBufferFreedOnce) {
  {
    Image image;
    ASSERT_TRUE(image.allocate(10, 10, kSampleUInt8, true, true, false));
    // A shared grey plane counts once: 10 x 10 bytes of grey plus 10 x 10 of alpha is 200, not
    // 400.
    EXPECT_EQ(image.dataSize(), 200);
    EXPECT_EQ(image.planes[0], image.planes[1]);
    EXPECT_EQ(image.planes[0], image.planes[2]);
    EXPECT_NE(image.alpha, nullptr);
    EXPECT_EQ(counts().allocations, 2);
    // Three plane pointers hold the same address, so release must free it once; two frees cover
    // the grey buffer and alpha.
    image.release();
    EXPECT_EQ(counts().frees, 2);
    ASSERT_TRUE(image.allocate(10, 10, kSampleUInt8, true, false, false));
  }
  EXPECT_EQ(counts().frees, 3); // the destructor frees the second buffer, once
}

TEST_F(ImageTest, AllocateReleasesThroughTheVirtualTable) {
  CountingReleaseImage image;
  ASSERT_TRUE(image.allocate(100, 100, kSampleFloat, false, false, false));
  EXPECT_EQ(image.releases, 0); // nothing to release yet
  ASSERT_TRUE(image.allocate(95, 95, kSampleFloat, false, false, false));
  EXPECT_EQ(image.releases, 0); // reused
  // Twice the old width is beyond the kept planes, so they must be released before new ones are
  // made.
  ASSERT_TRUE(image.allocate(200, 100, kSampleFloat, false, false, false));
  EXPECT_EQ(image.releases, 1);
  Image source;
  // Grey and 10 x 10, so neither layout nor size fits the destination, and copyFrom has to release
  // its planes through the override.
  ASSERT_TRUE(source.allocate(10, 10, kSampleFloat, true, false, false));
  image.copyFrom(source);
  EXPECT_EQ(image.releases, 2);
}

TEST_F(ImageTest, MayFailWithoutMemoryLeavesTheImageEmpty) {
  // Colour with alpha needs four blocks, so 0 to 3 successes make the failure fall on each of them
  // in turn.
  for (int successes : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << successes << " blocks before memory runs out");
    Image image;
    {
      // The image outlives this scope, so it must hold no block when the normal allocator returns.
      // The free count is checked inside, while the counting function is still installed.
      NoMemory noMemory(successes);
      EXPECT_FALSE(image.allocate(64, 64, kSampleUInt16, false, true, true));
      // The blocks it got are given back.
      EXPECT_EQ(g_systemFrees, successes);
    }
    EXPECT_FALSE(image.hasPixels);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    for (uint8_t *p : image.planes)
      EXPECT_EQ(p, nullptr);
    EXPECT_EQ(image.alpha, nullptr);
    EXPECT_EQ(image.dataSize(), 0);
  }
}

// A negative side, an overflowing size or an unknown type never makes a short block.
TEST_F(ImageTest, BadGeometryFailsWithMayFail) {
  // Doubling this value wraps a signed 64-bit product to -2.
  const int64_t huge = std::numeric_limits<int64_t>::max();
  // The type is a plain integer so that rows can hold values outside the enumeration, such as -1.
  // The rows with shifts give 2^62 and 2^61 pixels, which still fit in 64 signed bits, so looking
  // for a wrapped pixel count alone would let them through.
  struct Case {
    int64_t width, height;
    int32_t type;
  } const cases[] = {{-1, 10, 0},
                     {10, -1, 0},
                     {huge, 2, 0},
                     {int64_t{1} << 31, int64_t{1} << 31, 2},
                     {int64_t{1} << 40, int64_t{1} << 21, 0},
                     {10, 10, 3},
                     {10, 10, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type);
    Image image;
    // Starts from valid planes to show that a refused request also gives up the old ones: three
    // frees, no allocation.
    ASSERT_TRUE(image.allocate(16, 16, kSampleUInt8, false, false, false));
    CountingHostAllocator::reset();
    EXPECT_FALSE(image.allocate(c.width, c.height, static_cast<SampleType>(c.type), false, false, true));
    EXPECT_FALSE(image.hasPixels);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(counts().allocations, 0);
    EXPECT_EQ(counts().frees, 3);
  }
}

// EXPECT_DEATH runs its statement in a child process, so the image here stays untouched between
// the two checks.
TEST_F(ImageDeathTest, BadGeometryWithoutMayFailIsFatal) {
  Image image;
  EXPECT_DEATH(image.allocate(-5, 5, kSampleUInt8, false, false, false), "Image size out of range");
  // 2^62 x 4 is 2^64, which wraps to 0 in 64 bits; an unchecked product would look like an empty
  // image.
  EXPECT_DEATH(image.allocate(int64_t{1} << 62, 4, kSampleFloat, false, false, false), "Image size out of range");
}

TEST_F(ImageTest, CopyFromCopiesPixelsAndIdentity) {
  Image source;
  ASSERT_TRUE(source.allocate(7, 5, kSampleUInt16, false, true, false));
  fillPattern(source);
  // fillPattern writes the colour planes only, so alpha gets its own bytes: 7 x 5 samples of 2
  // bytes, 70 per plane.
  std::memset(source.alpha, 0x5A, 7 * 5 * 2);
  source.updateChecksum();
  source.fieldMode = 2;
  source.gammaMode = 1;
  Image copy;
  copy.copyFrom(source);
  ASSERT_TRUE(copy.hasPixels);
  EXPECT_EQ(copy.width, 7);
  EXPECT_EQ(copy.sampleType, kSampleUInt16);
  for (int p = 0; p < 3; ++p) {
    EXPECT_NE(copy.planes[p], source.planes[p]);
    EXPECT_EQ(std::memcmp(copy.planes[p], source.planes[p], 70), 0);
  }
  EXPECT_EQ(std::memcmp(copy.alpha, source.alpha, 70), 0);
  EXPECT_EQ(copy.contentStamp, source.contentStamp);
  EXPECT_EQ(copy.fieldMode, 2);
  EXPECT_EQ(copy.gammaMode, 1);
  EXPECT_EQ(copy.rangeStamp, 0u); // the range cache is not copied
  // Copying onto itself must not release the planes first, as they are also the source.
  copy.copyFrom(copy);
  EXPECT_EQ(std::memcmp(copy.planes[2], source.planes[2], 70), 0);
}

// Without pixels in the source the destination lets go of its planes (freed, not leaked) but keeps
// its geometry.
TEST_F(ImageTest, CopyFromEmptyImageFreesPlanesAndKeepsSize) {
  Image dest;
  ASSERT_TRUE(dest.allocate(30, 20, kSampleFloat, false, true, false));
  CountingHostAllocator::reset();
  Image empty;
  // A nonzero stamp shows that it is copied even when there are no pixels to copy.
  empty.contentStamp = 77;
  dest.copyFrom(empty);
  EXPECT_EQ(counts().frees, 4);
  EXPECT_FALSE(dest.hasPixels);
  EXPECT_EQ(dest.planes[0], nullptr);
  EXPECT_EQ(dest.alpha, nullptr);
  EXPECT_EQ(dest.width, 30);
  EXPECT_EQ(dest.height, 20);
  EXPECT_EQ(dest.sampleType, kSampleFloat);
  EXPECT_EQ(dest.contentStamp, 77u);
  EXPECT_EQ(dest.dataSize(), 0);
}

// Only release clears the discarded mark; allocating a discarded image keeps it.
TEST_F(ImageTest, DiscardPixelsKeepsGeometry) {
  Image image;
  ASSERT_TRUE(image.allocate(12, 8, kSampleUInt8, false, false, false));
  fillPattern(image);
  image.discardPixels();
  EXPECT_EQ(counts().frees, 3);
  EXPECT_TRUE(image.pixelsDiscarded);
  EXPECT_FALSE(image.hasPixels);
  EXPECT_EQ(image.width, 12);
  EXPECT_EQ(image.height, 8);
  // The -1 is a sentinel: without pixels, getMeanValues must leave its outputs as they were.
  float mean[3] = {-1, -1, -1};
  image.getMeanValues(&mean[0], &mean[1], &mean[2]);
  EXPECT_EQ(mean[0], -1.0f);
  // The geometry was kept but the planes are gone, so this has to allocate again despite the equal
  // size.
  ASSERT_TRUE(image.allocate(12, 8, kSampleUInt8, false, false, false));
  EXPECT_TRUE(image.pixelsDiscarded);
  image.release();
  EXPECT_FALSE(image.pixelsDiscarded);

  std::vector<uint8_t> owner(16, 3);
  image.attachPlanes(owner.data(), owner.data(), owner.data(), nullptr, 4, 4, kSampleUInt8, true);
  // Discarding an attached image sets the mark without dropping the planes, so here hasPixels and
  // pixelsDiscarded are both true, unlike in the owned case above.
  image.discardPixels();
  EXPECT_TRUE(image.hasPixels); // attached planes stay
  EXPECT_TRUE(image.pixelsDiscarded);
}
