// The measured test profile: noise sets from measurePlaneNoise, neutral level records.
#include "tests/support/FilterRunDoubles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(MeasuredProfileTest, SetsScaleWithSigmaAndRepeatBitwise) {
  auto a = std::make_unique<DeviceNoiseProfile>();
  auto b = std::make_unique<DeviceNoiseProfile>();
  auto doubled = std::make_unique<DeviceNoiseProfile>();
  makeMeasuredProfile(*a, 4.0f, 1, 64);
  makeMeasuredProfile(*b, 4.0f, 1, 64);
  makeMeasuredProfile(*doubled, 8.0f, 1, 64);
  EXPECT_EQ(a->colorMode, 1);
  EXPECT_EQ(a->built, 1);
  EXPECT_EQ(a->checksum, b->checksum);
  EXPECT_EQ(std::memcmp(a->noiseSets, b->noiseSets, sizeof a->noiseSets), 0);
  // The filter reads sets 3 to 5; noise measured on a plane twice as noisy is twice as large.
  for (int k = 3; k < 6; ++k) {
    SCOPED_TRACE(k);
    const float base = a->noiseSets[k].levelNoise(0);
    EXPECT_GT(base, 0.5f);
    EXPECT_NEAR(doubled->noiseSets[k].levelNoise(0) / base, 2.0f, 0.02f);
  }
  for (const auto &channel : a->levels.live)
    for (const LevelMeasurement &r : channel)
      EXPECT_EQ(r.value, 1.0f);
}
