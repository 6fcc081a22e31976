// Tests of the noise parameter set: index formulas, marks, byte-order swap and mark upgrade.
#include "engine/profiles/NoiseParameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using NP = NoiseParameters;

// Views the set as raw bytes, because several tests check fixed byte offsets that cross from the
// level values into the SAD block.
const uint8_t *bytesOf(const NoiseParameters &p) {
  return reinterpret_cast<const uint8_t *>(&p);
}

// Stores i + 0.25 at float index i, across the level values and the SAD block alike. These values
// are exact in a float, so whatever an accessor returns names the index it read.
NoiseParameters filledWithIndexValues() {
  NoiseParameters p;
  for (int i = 0; i < NP::kFloatCount; ++i) {
    const float value = static_cast<float>(i) + 0.25f;
    std::memcpy(reinterpret_cast<uint8_t *>(&p) + 4 * i, &value, 4);
  }
  return p;
}

// Counts how often each index formula reaches a place. One hit everywhere means that the groups
// neither overlap nor leave a gap.
TEST(NoiseParametersTest, IndexFormulasCoverTheLevelValuesExactlyOnce) {
  std::vector<int> hits(NP::kLevelValueCount, 0);
  const auto hit = [&hits](int index) {
    // A failed ASSERT leaves the lambda, so an index out of range is never used on the vector.
    ASSERT_GE(index, 0);
    ASSERT_LT(index, NP::kLevelValueCount);
    ++hits[index];
  };
  for (int level = 0; level < NP::kLevelCount; ++level) {
    hit(NP::levelMeanRmsIndex(level));
    hit(NP::levelNoiseIndex(level));
    hit(NP::levelMedianRmsIndex(level));
    for (int k = 0; k < NP::kSpreadSteps; ++k)
      hit(NP::levelRmsSpreadIndex(level, k));
    for (int set = 0; set < NP::kSetCount; ++set) {
      hit(NP::residualNoiseIndex(set, level));
      hit(NP::smoothingResidualNoiseIndex(set, level));
      for (int dir = 0; dir < NP::kDirectionCount; ++dir) {
        hit(NP::directionNoiseAIndex(set, level, dir));
        hit(NP::directionNoiseBIndex(set, level, dir));
        hit(NP::directionNoiseCIndex(set, level, dir));
      }
    }
  }
  for (int i = 0; i < NP::kLevelValueCount; ++i)
    EXPECT_EQ(hits[i], 1) << "index " << i;
}

TEST(NoiseParametersTest, AccessorsReadTheirIndices) {
  const NoiseParameters p = filledWithIndexValues();
  EXPECT_EQ(p.levelNoise(2), 7.25f);
  EXPECT_EQ(p.levelRmsSpread(4, 7), 54.25f);
  EXPECT_EQ(p.residualNoise(4, 4), 79.25f);
  // The group starts at 80. Set 1 adds 80, level 2 adds 2 * 16 and direction 3 adds 3, which gives
  // index 195.
  EXPECT_EQ(p.directionNoiseA(1, 2, 3), 80 + 80 + 32 + 3 + 0.25f);
  EXPECT_EQ(p.smoothingResidualNoise(0, 1), 481.25f);
  EXPECT_EQ(p.directionNoiseB(3, 0, 15), 505 + 240 + 15 + 0.25f);
  EXPECT_EQ(p.directionNoiseC(4, 4, 15), 1304.25f);
  // The SAD block starts right after index 1304.
  EXPECT_EQ(p.sad.patternStrengths[0][0], 1305.25f);
  EXPECT_EQ(p.sad.ratioUpperQuantiles[1][4], 2004.25f);
}

// Two marks are in use: -1000000 for the level values up to index 1304, and -1 for the SAD floats
// after them.
TEST(NoiseParametersTest, ClearMarksEverythingAsNotMeasured) {
  NoiseParameters p = filledWithIndexValues();
  p.clear();
  EXPECT_EQ(p.values[0], NP::unsetValue);
  EXPECT_EQ(p.values[54], -1000000.0f);
  EXPECT_EQ(p.values[1304], -1000000.0f);
  float first;
  float last;
  std::memcpy(&first, bytesOf(p) + 4 * 1305, 4);
  std::memcpy(&last, bytesOf(p) + 4 * 2004, 4);
  EXPECT_EQ(first, -1.0f);
  EXPECT_EQ(last, -1.0f);
  // This range is floats 1345 to 1984 with all bits set, which is not the bit pattern of -1.0f, so
  // a loop that stored -1.0f everywhere would fail here.
  for (int b = 5380; b <= 7939; ++b)
    ASSERT_EQ(bytesOf(p)[b], 0xFF) << "byte " << b;
  for (const float median : p.sad.ratioMedians[0])
    EXPECT_EQ(median, -1.0f);
}

TEST(NoiseParametersTest, SwapByteOrderTouchesOnlyTheLevelValues) {
  const NoiseParameters original = filledWithIndexValues();
  NoiseParameters p = original;
  p.swapByteOrder();
  for (int i : {0, 700, 1304}) {
    SCOPED_TRACE(i);
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(bytesOf(p)[4 * i + b], bytesOf(original)[4 * i + 3 - b]);
  }
  // Byte 5220 is 4 * 1305, the start of the SAD block. The 2800 bytes from there on must stay as
  // they were.
  EXPECT_EQ(0, std::memcmp(bytesOf(p) + 5220, bytesOf(original) + 5220, 8020 - 5220));
  p.swapByteOrder();
  // Swapping twice restores the set. The comparison is by bytes, since swapped floats may have
  // become NaN.
  EXPECT_EQ(0, std::memcmp(&p, &original, sizeof p));
}

// Only level values that are exactly -1 become the new mark; close neighbours are real values and
// stay. Index 1305 keeps its -1, which is still the mark in the SAD block.
TEST(NoiseParametersTest, UpgradeUnsetMarksReplacesOnlyAnExactOldMark) {
  NoiseParameters p = filledWithIndexValues();
  p.values[0] = -1.0f;
  p.values[1] = -0.999999f;
  p.values[2] = -1.000001f;
  p.values[1304] = -1.0f;
  p.sad.patternStrengths[0][0] = -1.0f; // index 1305
  p.upgradeUnsetMarks();
  EXPECT_EQ(p.values[0], NP::unsetValue);
  EXPECT_EQ(p.values[1], -0.999999f);
  EXPECT_EQ(p.values[2], -1.000001f);
  EXPECT_EQ(p.values[1304], NP::unsetValue);
  EXPECT_EQ(p.values[3], 3.25f);
  EXPECT_EQ(p.sad.patternStrengths[0][0], -1.0f);
}

} // namespace
