// ImageWithLevels: levels start and return to "not computed" and travel with copies.
#include "task/ImageWithLevels.h"

#include <gtest/gtest.h>

namespace {

// Reads back through getLevels and compares exactly. That works because the tests write small
// whole numbers, which a float holds without rounding.
void expectLevels(const ImageWithLevels &image, float value) {
  float low[3];
  float high[3];
  image.getLevels(low, high);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(low[c], value);
    EXPECT_EQ(high[c], value);
  }
}

// Writes the fields directly, giving each channel and each bound its own number. Base 5 yields
// lows 5, 6, 7 and highs 105, 106, 107, so swapped channels or swapped bounds would show.
void setLevels(ImageWithLevels &image, float base) {
  for (int c = 0; c < 3; ++c) {
    image.lowLevels[c] = base + static_cast<float>(c);
    image.highLevels[c] = base + 100.0f + static_cast<float>(c);
  }
}

TEST(ImageWithLevels, ConstructedReleasedAndReallocatedReportNotComputed) {
  ImageWithLevels image;
  expectLevels(image, -999.0f);
  ASSERT_TRUE(image.allocate(8, 4, kSampleUInt8, false, false, true));
  setLevels(image, 1.0f);
  image.release();
  expectLevels(image, -999.0f);
  // Reallocation at another size goes through the virtual release.
  ASSERT_TRUE(image.allocate(8, 4, kSampleUInt8, false, false, true));
  setLevels(image, 1.0f);
  // A call through the base type reaches the override by virtual dispatch alone. Without it the
  // lows would still read 1, 2, 3 here.
  Image &asImage = image;
  asImage.release();
  expectLevels(image, -999.0f);
}

TEST(ImageWithLevels, GetLevelsSkipsNullOutputs) {
  ImageWithLevels image;
  // No pixels are allocated, so reading levels must not depend on them.
  setLevels(image, 5.0f);
  float high[3] = {};
  image.getLevels(nullptr, high);
  // 5 + 100 + 2 for the third channel.
  EXPECT_EQ(high[2], 107.0f);
  float low[3] = {};
  image.getLevels(low, nullptr);
  EXPECT_EQ(low[1], 6.0f);
}

TEST(ImageWithLevels, CopyFromCopiesPixelsAndLevels) {
  ImageWithLevels source;
  ASSERT_TRUE(source.allocate(6, 3, kSampleUInt16, false, false, true));
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 18; ++i)
      reinterpret_cast<uint16_t *>(source.planes[p])[i] = static_cast<uint16_t>(p * 1000 + i);
  // Runs after the last pixel write and before the copy, so that both images are compared on final
  // content.
  source.updateChecksum();
  setLevels(source, 10.0f);

  ImageWithLevels copy;
  copy.copyFrom(source);
  ASSERT_TRUE(copy.hasPixels);
  EXPECT_EQ(copy.width, 6);
  EXPECT_EQ(copy.height, 3);
  // The last sample of the last plane, 2 * 1000 + 17, shows that the copy reaches the end of all
  // three planes.
  EXPECT_EQ(reinterpret_cast<uint16_t *>(copy.planes[2])[17], 2017);
  EXPECT_EQ(copy.contentStamp, source.contentStamp);
  float low[3];
  float high[3];
  copy.getLevels(low, high);
  EXPECT_EQ(low[0], 10.0f);
  EXPECT_EQ(high[2], 112.0f);
}

TEST(ImageWithLevels, CopyFromEmptyGivesEmptyImageWithTheOthersLevels) {
  ImageWithLevels target;
  // The target starts with pixels and levels of its own, so the checks below prove that old
  // content is dropped, not that it was never there.
  ASSERT_TRUE(target.allocate(4, 4, kSampleUInt8, true, false, true));
  setLevels(target, 3.0f);

  ImageWithLevels emptyNeverComputed;
  target.copyFrom(emptyNeverComputed);
  EXPECT_FALSE(target.hasPixels);
  expectLevels(target, -999.0f);

  ImageWithLevels emptyWithLevels;
  setLevels(emptyWithLevels, 20.0f);
  target.copyFrom(emptyWithLevels);
  EXPECT_FALSE(target.hasPixels);
  float low[3];
  target.getLevels(low, nullptr);
  EXPECT_EQ(low[0], 20.0f);
}

} // namespace
