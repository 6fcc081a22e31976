// Tests of the plane noise measurement: region, robust statistics, marks, derived levels, scaling.
#include "engine/filter/PlaneNoiseMeasurement.h"

#include "engine/filter/DirectionalLines.h"
#include "engine/filter/PlaneHelpers.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/ProcessorEstimates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Compare with this mark before reading a sign: a derived value is stored negated, so the sign by
// itself does not separate measured values from absent ones.
constexpr float kUnset = NoiseParameters::unsetValue;

// Levels range from 1 to 5. A setArg of -1 measures every direction set, 0 the level values alone
// and 1 to 4 a single set. Each call gets a new stack, so results cannot depend on memory kept
// from an earlier plane; tests of reuse pass their own stack.
NoiseParameters measure(const std::vector<float> &plane, int64_t w, int64_t h, int64_t levels, int64_t setArg) {
  GrowingMemoryStack stack;
  NoiseParameters out;
  measurePlaneNoise(plane.data(), w, h, out, levels, setArg, stack);
  return out;
}

NoiseParameters clearedRecord() {
  NoiseParameters r;
  r.clear();
  return r;
}

struct RegionCase {
  int64_t w, h, margin, minBlocks;
  int64_t colMargin, rowMargin, cols, rows;
  bool reduced, tooSmall;
};

// The region needs 8 * minBlocks samples. A margin is first clipped to (side - 1) / 2, then both
// shrink by 1 until the region is large enough or no margin is left. For 8 x 8 and 4 blocks,
// margin 3 leaves 2 x 2 = 4 samples, margin 2 leaves 16 and margin 1 leaves 36, which reaches 32.
TEST(InnerRegionTest, TableOfSizes) {
  const RegionCase cases[] = {
      {256, 256, 4, 4, 4, 4, 248, 248, false, false},
      {16, 16, 4, 8, 4, 4, 8, 8, false, false},   // exactly 64 samples: measured
      {16, 16, 4, 9, 3, 3, 10, 10, true, false},  // one short: both margins drop
      {8, 8, 4, 4, 1, 1, 6, 6, true, false},      // clipped to 3, then shrunk to 1
      {9, 20, 4, 4, 3, 3, 3, 14, true, false},    // 1 x 12 < 32: shrinks once
      {40, 10, 4, 16, 3, 3, 34, 4, true, false},
      {2, 2, 4, 4, 0, 0, 2, 2, true, true},
      {1, 1, 0, 0, 0, 0, 1, 1, false, false},
      {1, 64, 2, 4, 0, 2, 1, 60, true, false},    // a one-column plane can only lose its margin
  };
  for (const RegionCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " margin " << c.margin << " min " << c.minBlocks);
    const MeasureRegion r = innerRegion(c.w, c.h, c.margin, c.minBlocks);
    EXPECT_EQ(r.colMargin, c.colMargin);
    EXPECT_EQ(r.rowMargin, c.rowMargin);
    EXPECT_EQ(r.cols, c.cols);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.area, c.cols * c.rows);
    // Clipping counts as a reduction as well, as in the 1 x 64 case, where no shrinking follows.
    // The flag tooSmall means that the region falls short even with no margin left.
    EXPECT_EQ(r.reduced != 0, c.reduced);
    EXPECT_EQ(r.tooSmall != 0, c.tooSmall);
  }
}

TEST(InnerRegionTest, CopyRegionPacksTheInterior) {
  std::vector<float> plane(7 * 5);
  for (size_t i = 0; i < plane.size(); ++i)
    plane[i] = float(i);
  // The fields not set here stay zero, area among them, so the copy has to work from the margins,
  // cols and rows. The first sample taken is 1 * 7 + 2 = 9, and each row begins 7 further on in
  // the plane but 3 further on in the output.
  MeasureRegion r{};
  r.colMargin = 2;
  r.rowMargin = 1;
  r.cols = 3;
  r.rows = 3;
  std::vector<float> out(9, -1.0f);
  copyRegion(plane.data(), 7, r, out.data(), sizeof(float));
  EXPECT_EQ(out, (std::vector<float>{9, 10, 11, 16, 17, 18, 23, 24, 25}));
}

// Shared by the quantile tests, so it holds whatever the test before left behind; a test has to
// write the range it passes before anything reads it.
alignas(16) float g_values[10000];

TEST(QuantileEstimateTest, SmallSampleFloorAndEdges) {
  // 20 values: 5 blocks of 4, so the floor uses f[5] = 1.082.
  double m = 0, s = 0;
  for (int i = 0; i < 20; ++i) {
    g_values[i] = float(i * i % 7) + 0.5f * float(i);
    m += g_values[i];
  }
  m /= 20;
  for (int i = 0; i < 20; ++i)
    s += (g_values[i] - m) * (g_values[i] - m);
  s = std::sqrt(s / 20);
  // 2.326 is the 0.99 quantile of the standard normal distribution, and the factor 0.9999 leaves
  // room for float arithmetic. For the median the normal quantile is 0, which reduces the floor to
  // the mean.
  EXPECT_GE(quantileEstimate(g_values, 4, 20, 0.99f), float(m + 2.326 * 1.082 * s) * 0.9999f);
  EXPECT_GE(medianEstimate(g_values, 4, 20), float(m) * 0.9999f);
  EXPECT_EQ(quantileEstimate(g_values, 4, 20, 1.0f), *std::max_element(g_values, g_values + 20));

  std::fill(g_values, g_values + 50, 3.0f);
  EXPECT_EQ(quantileEstimate(g_values, 4, 50, 0.99f), 0.0f); // no spread
}

TEST(QuantileEstimateTest, MatchesSortedQuantileOnLargeSamples) {
  GaussianNoise noise(11);
  for (float &v : g_values)
    v = 10.0f + 2.0f * noise.next();
  std::vector<float> sorted(g_values, g_values + 10000);
  std::sort(sorted.begin(), sorted.end());
  // 0.99 of 10000 samples puts the quantile at index 9900. It lies near 10 + 2.33 * 2 = 14.7, so
  // the tolerance of one percent is about 0.15, well below the deviation of 2.
  EXPECT_NEAR(quantileEstimate(g_values, 4, 10000, 0.99f), sorted[9900], 0.01 * sorted[9900]);
  EXPECT_NEAR(medianEstimate(g_values, 4, 10000), sorted[5000], 0.01 * sorted[5000]);
}

TEST(QuantileEstimateTest, NonFiniteValuesEnd) {
  GaussianNoise noise(3);
  for (int i = 0; i < 100; ++i)
    g_values[i] = noise.next();
  // The estimate over values with a NaN and an infinity is the one over the finite values alone.
  std::vector<float> finite(g_values, g_values + 100);
  finite.erase(finite.begin() + 7, finite.begin() + 9);
  g_values[7] = std::numeric_limits<float>::quiet_NaN();
  g_values[8] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(quantileEstimate(g_values, 4, 100, 0.99f), quantileEstimate(finite.data(), 4, 98, 0.99f));
  EXPECT_EQ(medianEstimate(g_values, 4, 100), medianEstimate(finite.data(), 4, 98));
  EXPECT_TRUE(std::isfinite(quantileEstimate(g_values, 4, 30, 0.99f))); // the refined small-sample path
  g_values[7] = 0.0f;
  EXPECT_TRUE(std::isfinite(quantileEstimate(g_values, 4, 100, 0.99f)));
  // Nothing finite: no spread to measure.
  std::fill(g_values, g_values + 100, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(quantileEstimate(g_values, 4, 100, 0.99f), 0.0f);
}

TEST(RelativeRmsSpreadTest, StepsAndKeptEntries) {
  alignas(16) float region[64];
  alignas(16) float scratch[64];
  // Checkerboard of 1 and 3: deviation 1 over mean 2, then flat after one 2 x 2 averaging.
  for (int i = 0; i < 64; ++i)
    region[i] = ((i % 8) + (i / 8)) % 2 == 0 ? 1.0f : 3.0f;
  // The -7 marks entries the call leaves alone. Each 2 x 2 block holds two 1s and two 3s, so
  // averaging gives 2 throughout and the spread drops from 0.5 to 0. The sides go 8, 4, 2 and end
  // there, so three of the eight entries are written.
  float out[8];
  std::fill(out, out + 8, -7.0f);
  relativeRmsSpread(region, scratch, out, 8, 8);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.0f); // 4 x 4
  EXPECT_FLOAT_EQ(out[2], 0.0f); // 2 x 2
  for (int k = 3; k < 8; ++k)
    EXPECT_EQ(out[k], -7.0f) << k; // 1 x 1: not computed

  // The spread is deviation over mean, so with a mean of 0 there is no ratio to store and the
  // entries keep what they held.
  std::fill(region, region + 64, 0.0f);
  std::fill(out, out + 8, -7.0f);
  relativeRmsSpread(region, scratch, out, 8, 8); // mean 0: nothing
  for (float v : out)
    EXPECT_EQ(v, -7.0f);
}

TEST(DerivedValueTest, KeepsMarkAndNegates) {
  // The ratio applies to the magnitude and the result is negated, so deriving from a value that is
  // itself derived, -4 with ratio 0.75, gives -3 and keeps the sign that says derived.
  EXPECT_EQ(derivedValue(kUnset, 0.5f), kUnset);
  EXPECT_EQ(derivedValue(4.0f, 0.5f), -2.0f);
  EXPECT_EQ(derivedValue(-4.0f, 0.75f), -3.0f);
}

TEST(MeasurePlaneNoiseTest, ZeroPlaneReadsTheOffsetEverywhere) {
  const int64_t n = 256;
  // The offset keeps a measurement of exact zero positive, so the sign still tells measured from
  // derived where the plane has no noise.
  const NoiseParameters out = measure(std::vector<float>(n * n, 0.0f), n, n, 5, -1);
  int measured = 0;
  for (int i = 0; i < NoiseParameters::kLevelValueCount; ++i) {
    const float v = out.values[i];
    if (v == kUnset)
      continue;
    // Derived values carry the ratio 1 of equal levels.
    EXPECT_EQ(std::fabs(v), kMeasuredOffset) << i;
    measured += v > 0.0f;
  }
  EXPECT_GT(measured, 400);
  for (int l = 0; l < 5; ++l) {
    EXPECT_EQ(out.levelNoise(l), kMeasuredOffset);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(out.levelRmsSpread(l, k), kUnset);
  }
  // The arguments are set, level and direction index; 256 halved four times gives the 16 of level
  // 4.
  EXPECT_EQ(out.directionNoiseC(4, 0, 15), kMeasuredOffset);
  EXPECT_EQ(out.directionNoiseC(4, 4, 0), -kMeasuredOffset); // 16 x 16 is too small for scale C
}

// Local RMS of the level-0 detail over R1, from plain loops.
float sortedLevelNoise(const std::vector<float> &plane, int64_t w, int64_t h) {
  auto at = [&](const std::vector<float> &p, int64_t x, int64_t y) {
    return p[size_t(std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1))];
  };
  std::vector<float> box(size_t(w * h)), half(size_t(w * h / 4)), up(size_t(w * h)), detail(size_t(w * h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      float s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          s += at(plane, x + dx, y + dy);
      box[size_t(y * w + x)] = s / 9.0f;
    }
  // half holds w * h / 4 samples and both odd flags below are false, so this reference is for
  // planes with even sides. The plane is blurred, halved and doubled, and what that loses is the
  // detail.
  downsamplePlane2x(box.data(), half.data(), w, h);
  upsamplePlane2x(half.data(), up.data(), w / 2, h / 2, false, false);
  for (size_t i = 0; i < detail.size(); ++i)
    detail[i] = plane[i] - up[i];
  std::vector<float> rms;
  // The margin of 4 keeps the 3 x 3 window inside, so it needs no clamping. A 256 x 256 plane
  // gives 248 * 248 = 61504 values, and the quantile is read at index 60888.
  for (int64_t y = 4; y < h - 4; ++y)
    for (int64_t x = 4; x < w - 4; ++x) {
      double s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const float v = detail[size_t((y + dy) * w + x + dx)];
          s += double(v) * v;
        }
      rms.push_back(float(std::sqrt(s / 9.0)));
    }
  std::sort(rms.begin(), rms.end());
  return rms[size_t(0.99 * double(rms.size()))];
}

TEST(MeasurePlaneNoiseTest, ScalesWithTheNoiseAmplitude) {
  const int64_t n = 256;
  const std::vector<float> plane1 = makeNoisePlane(n, n, 4.0f, 1234, 0.0f);
  // The same seed with twice the amplitude and mean 0 gives the first plane times two, so measured
  // and derived noise values must double alike.
  const std::vector<float> plane2 = makeNoisePlane(n, n, 8.0f, 1234, 0.0f);
  const NoiseParameters a = measure(plane1, n, n, 5, -1);
  const NoiseParameters b = measure(plane2, n, n, 5, -1);
  // The approximate kernels' estimates do not scale exactly: Intel's (up to 1.5 x 2^-12 off) move
  // the quantiles of the coarse levels' few samples by up to 1.6e-3 here.
  const double tolerance = processorEstimatesAreIntels() ? 2e-3 : 1e-4;
  int compared = 0;
  for (int i = 0; i < NoiseParameters::kLevelValueCount; ++i) {
    ASSERT_EQ(a.values[i] == kUnset, b.values[i] == kUnset) << i;
    if (a.values[i] == kUnset)
      continue;
    // Indices 15 to 54 hold eight spreads for each of five levels. They are ratios of deviation to
    // mean, from which the amplitude cancels.
    const bool spread = i >= 15 && i < 55; // relative values: unchanged
    const double expected = spread ? a.values[i] : 2.0 * a.values[i];
    EXPECT_NEAR(b.values[i], expected, tolerance * std::fabs(expected) + 1e-6) << "index " << i;
    ++compared;
  }
  EXPECT_GT(compared, 500);
  EXPECT_LT(a.directionNoiseC(4, 4, 3), 0.0f); // derived values take part
  // These must not depend on the amplitude. Doubling a float changes its exponent and leaves its
  // digits alone, so bytes rather than near values are compared.
  EXPECT_EQ(std::memcmp(a.sad.patternStrengths, b.sad.patternStrengths, sizeof a.sad.patternStrengths), 0);
  EXPECT_EQ(std::memcmp(a.sad.patternOffsets, b.sad.patternOffsets, sizeof a.sad.patternOffsets), 0);
  EXPECT_EQ(std::memcmp(a.sad.ratioMedians, b.sad.ratioMedians, sizeof a.sad.ratioMedians), 0);
  EXPECT_EQ(std::memcmp(a.sad.ratioUpperQuantiles, b.sad.ratioUpperQuantiles, sizeof a.sad.ratioUpperQuantiles), 0);
  EXPECT_NE(a.sad.ratioMedians[0][0], -1.0f); // the block-matching pass ran

  const float reference = sortedLevelNoise(plane1, n, n);
  EXPECT_NEAR(a.levelNoise(0), reference, 0.01 * reference);
  EXPECT_GT(a.levelNoise(0), a.levelMedianRms(0));
  EXPECT_GT(a.levelMedianRms(0), 0.0f);
}

TEST(MeasurePlaneNoiseTest, SmallPlaneDerivesTheCoarserLevels) {
  const std::vector<float> plane = makeNoisePlane(16, 16, 4.0f, 5, 50.0f);
  const NoiseParameters out = measure(plane, 16, 16, 5, -1);
  const float l0 = out.levelNoise(0);
  ASSERT_GT(l0, 0.0f);
  // Averaging four independent samples halves their deviation, hence 0.5 per level: level 1 is
  // -0.5 * l0 and level 4 is -l0 / 16. The minus marks them as derived. The spreads are ratios and
  // are copied as they stand.
  float factor = 0.5f;
  for (int l = 1; l < 5; ++l, factor *= 0.5f) {
    SCOPED_TRACE(l);
    EXPECT_FLOAT_EQ(out.levelNoise(l), -factor * l0);
    EXPECT_FLOAT_EQ(out.levelMeanRms(l), -factor * out.levelMeanRms(0));
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(out.levelRmsSpread(l, k), out.levelRmsSpread(0, k));
  }
  EXPECT_NE(out.levelRmsSpread(0, 0), kUnset);
  // Scale A of set 1 fits 16 x 16 at level 0 only.
  EXPECT_GT(out.directionNoiseA(1, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(out.directionNoiseA(1, 1, 0), -0.5f * out.directionNoiseA(1, 0, 0));
}

TEST(MeasurePlaneNoiseTest, SetZeroMeasuresOnlyTheLevelValues) {
  const std::vector<float> plane = makeNoisePlane(64, 48, 3.0f, 9);
  const NoiseParameters out = measure(plane, 64, 48, 3, 0);
  const NoiseParameters cleared = clearedRecord();
  // The first 55 entries are the level values; the direction sets fill the rest.
  for (int i = 55; i < NoiseParameters::kLevelValueCount; ++i)
    EXPECT_EQ(out.values[i], kUnset) << i;
  EXPECT_EQ(std::memcmp(&out.sad, &cleared.sad, sizeof out.sad), 0);
  EXPECT_GT(out.levelNoise(2), 0.0f);
  EXPECT_EQ(out.levelNoise(3), kUnset); // not asked for
}

TEST(MeasurePlaneNoiseTest, SetTwoMeasuresScaleAOnTheSixteenSquareLevel) {
  const std::vector<float> plane = makeNoisePlane(32, 32, 4.0f, 21);
  const NoiseParameters out = measure(plane, 32, 32, 2, 2);
  for (int j = 0; j < 16; ++j) {
    SCOPED_TRACE(j);
    // Set 2 has eight directions, so the upper half of the sixteen slots stays unset.
    if (j < 8) {
      EXPECT_GT(out.directionNoiseA(2, 1, j), 0.0f);
      EXPECT_GT(out.directionNoiseA(2, 0, j), 0.0f);
    } else {
      EXPECT_EQ(out.directionNoiseA(2, 1, j), kUnset);
    }
  }
  EXPECT_GT(out.smoothingResidualNoise(2, 1), 0.0f);
  // A margin of 4 on each side leaves 8 x 8 = 64 samples; the value is derived from level 0
  // instead and so is negative.
  EXPECT_LT(out.residualNoise(2, 1), 0.0f); // 16 x 16 with margin 4 holds fewer than 128 samples
  EXPECT_EQ(out.directionNoiseA(1, 0, 0), kUnset);
  EXPECT_EQ(out.directionNoiseB(3, 0, 0), kUnset);
}

TEST(MeasurePlaneNoiseTest, SweepOverSmallPlanes) {
  GrowingMemoryStack stack;
  NoiseParameters out;
  const int64_t others[] = {1, 2, 5, 9, 17, 30};
  int round = 0;
  for (int64_t a = 1; a <= 64; ++a)
    for (int64_t b : others)
      for (int flip = 0; flip < 2; ++flip, ++round) {
        const int64_t w = flip ? b : a;
        const int64_t h = flip ? a : b;
        // The level count changes fastest and the set moves on after five planes, so the 30 pairs
        // of 1 to 5 levels and sets -1 to 4 come round once in 30 planes.
        const int64_t levels = 1 + round % 5;
        const int64_t setArg = round / 5 % 6 - 1;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " levels " << levels << " set " << setArg);
        const std::vector<float> plane = makeNoisePlane(w, h, 2.0f, uint32_t(round + 1));
        measurePlaneNoise(plane.data(), w, h, out, levels, setArg, stack);
        for (int i = 0; i < NoiseParameters::kLevelValueCount; ++i)
          ASSERT_TRUE(std::isfinite(out.values[i])) << i;
      }
  // Every level count with every set on the smallest planes and one that fits all scales.
  for (int64_t size : {1, 2, 5, 44})
    for (int64_t levels = 1; levels <= 5; ++levels)
      for (int64_t setArg = -1; setArg <= 4; ++setArg) {
        const std::vector<float> plane = makeNoisePlane(size, size + 1, 2.0f, 77);
        measurePlaneNoise(plane.data(), size, size + 1, out, levels, setArg, stack);
      }
  // Depth 0 shows that each call returned what it took from the stack, whatever the plane size.
  EXPECT_EQ(stack.depth(), 0);
}

TEST(MeasurePlaneNoiseTest, NonFiniteSamplesEnd) {
  std::vector<float> plane = makeNoisePlane(64, 64, 4.0f, 8);
  plane[100] = std::numeric_limits<float>::quiet_NaN();
  plane[2000] = std::numeric_limits<float>::infinity();
  plane[3000] = -std::numeric_limits<float>::infinity();
  const NoiseParameters out = measure(plane, 64, 64, 5, -1);
  // Every value is a finite measurement or marked as not measured; the quantiles still measure.
  for (int i = 0; i < NoiseParameters::kLevelValueCount; ++i)
    ASSERT_TRUE(std::isfinite(out.values[i])) << i;
  for (const float *v = &out.sad.patternStrengths[0][0]; v != &out.sad.patternStrengths[0][0] + 40; ++v)
    ASSERT_TRUE(std::isfinite(*v));
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(std::isfinite(out.sad.ratioMedians[0][k]) && std::isfinite(out.sad.ratioMedians[1][k]));
    ASSERT_TRUE(std::isfinite(out.sad.ratioUpperQuantiles[0][k]) && std::isfinite(out.sad.ratioUpperQuantiles[1][k]));
  }
  EXPECT_GT(out.levelNoise(0), 0.0f);
}

TEST(MeasurePlaneNoiseTest, LevelStatisticsAloneEqualTheWholeMeasurements) {
  enum Kind { kNoise, kZero, kNonFinite };
  struct Case {
    int64_t width, height, levels;
    Kind kind;
  };
  // Every level measured, coarse levels derived from finer ones, one level, a zero plane (its
  // ratios divide by the offset alone) and non-finite samples.
  const Case cases[] = {{512, 512, 5, kNoise}, {300, 170, 5, kNoise}, {44, 45, 5, kNoise}, {96, 20, 3, kNoise},
                        {5, 7, 5, kNoise},     {64, 64, 1, kNoise},   {64, 64, 5, kZero},  {64, 64, 5, kNonFinite}};
  GrowingMemoryStack stack;
  const NoiseParameters cleared = clearedRecord();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levels << " kind " << c.kind);
    std::vector<float> plane = makeNoisePlane(c.width, c.height, 3.0f, uint32_t(c.width * 7 + c.height));
    if (c.kind == kZero)
      std::fill(plane.begin(), plane.end(), 0.0f);
    if (c.kind == kNonFinite) {
      // Sample 2000 needs a plane of at least 2001 samples, so a smaller size must not be given
      // kNonFinite.
      plane[100] = std::numeric_limits<float>::quiet_NaN();
      plane[2000] = std::numeric_limits<float>::infinity();
    }
    const NoiseParameters whole = measure(plane, c.width, c.height, c.levels, -1);
    NoiseParameters alone;
    measurePlaneLevelStatistics(plane.data(), c.width, c.height, alone, c.levels, stack);
    // Bytes are compared, so the short path has to sum in the same order as the whole measurement.
    EXPECT_EQ(std::memcmp(alone.values, whole.values, kLevelStatisticsCount * sizeof(float)), 0);
    // Runs from the end of the level statistics to the end of the record, the sad part included.
    // The length counts on values being the first member.
    EXPECT_EQ(std::memcmp(alone.values + kLevelStatisticsCount, cleared.values + kLevelStatisticsCount,
                          sizeof alone - kLevelStatisticsCount * sizeof(float)),
              0);
  }
  EXPECT_EQ(stack.depth(), 0);
}

TEST(MeasurePlaneNoiseTest, MergedPartsEqualTheWholeMeasurement) {
  struct Case {
    int64_t width, height, levels, setArg;
    bool nonFinite;
  };
  // Every scale measured, coarse levels derived, one set alone, non-finite samples.
  const Case cases[] = {{64, 64, 5, -1, false}, {44, 45, 5, -1, false}, {96, 20, 3, -1, false},
                        {64, 64, 5, 4, false},  {64, 64, 4, 2, false},  {64, 64, 5, -1, true}};
  GrowingMemoryStack stack;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levels << " set " << c.setArg);
    std::vector<float> plane = makeNoisePlane(c.width, c.height, 3.0f, uint32_t(c.width + c.setArg));
    if (c.nonFinite) {
      plane[100] = std::numeric_limits<float>::quiet_NaN();
      plane[2000] = std::numeric_limits<float>::infinity();
    }
    const NoiseParameters whole = measure(plane, c.width, c.height, c.levels, c.setArg);
    PlaneNoisePart parts[kMaxPlaneNoiseParts];
    const int count = planeNoiseParts(c.setArg, parts);
    EXPECT_EQ(count, c.setArg < 0 ? kMaxPlaneNoiseParts : c.setArg == 4 ? 4 : 1);
    NoiseParameters merged, part;
    // merged starts cleared because a merge brings in one part's own values and leaves the others
    // as they are.
    merged.clear();
    // Merged in reverse: no part may overwrite what another one measured.
    for (int k = count - 1; k >= 0; --k) {
      measurePlaneNoisePart(plane.data(), c.width, c.height, part, c.levels, parts[k], stack);
      mergePlaneNoisePart(part, parts[k], merged);
    }
    EXPECT_EQ(std::memcmp(&merged, &whole, sizeof whole), 0);
  }
  EXPECT_EQ(stack.depth(), 0);
}

TEST(MeasurePlaneNoiseTest, BlockMatchingPiecesEqualTheWholeMeasurement) {
  enum Kind { kNoise, kLattice, kRamp, kFlat };
  struct Case {
    int64_t width, height, levels;
    Kind kind;
  };
  // Tiled and untiled level 0, odd sides, a lattice the pattern search finds, structure, no spread.
  const Case cases[] = {{97, 91, 5, kNoise}, {63, 45, 5, kNoise}, {161, 131, 4, kLattice},
                        {99, 89, 5, kRamp},  {90, 93, 3, kFlat}};
  GrowingMemoryStack stack;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << int(c.kind));
    std::vector<float> plane = makeNoisePlane(c.width, c.height, 3.0f, uint32_t(c.width * 7 + c.kind));
    for (int64_t y = 0; y < c.height; ++y)
      for (int64_t x = 0; x < c.width; ++x) {
        float &v = plane[size_t(y * c.width + x)];
        // The sine repeats every 7 columns and the cosine every 6 rows, since 2 pi / 0.8975979 is
        // 7 and 2 pi / 1.0471976 is 6.
        if (c.kind == kLattice)
          v += 4.0f * (std::sin(float(x) * 0.8975979f) + std::cos(float(y) * 1.0471976f));
        else if (c.kind == kRamp)
          v += 0.5f * float(x) + 0.25f * float(y);
        else if (c.kind == kFlat)
          v = 17.0f;
      }
    const NoiseParameters whole = measure(plane, c.width, c.height, c.levels, 4);
    // These checks make sure that block matching ran and that the lattice was found, since two
    // records left unset would also compare equal.
    if (c.kind != kFlat) {
      ASSERT_NE(whole.sad.ratioMedians[1][0], -1.0f);
    }
    if (c.kind == kLattice) {
      ASSERT_GT(whole.sad.patternStrengths[0][0], 0.0f);
    }
    PlaneNoisePart parts[kMaxPlaneNoiseParts];
    const int count = planeNoiseParts(4, parts);
    NoiseParameters merged, part;
    merged.clear();
    // Every order: each piece brings only its own values.
    for (int k = 0; k < count; ++k) {
      // 3 and 4 share no factor, so the four pieces come in the order 2, 1, 0, 3, each exactly
      // once. With a count divisible by 3 this step would repeat some pieces and miss others.
      const int which = (k * 3 + 2) % count;
      measurePlaneNoisePart(plane.data(), c.width, c.height, part, c.levels, parts[which], stack);
      mergePlaneNoisePart(part, parts[which], merged);
    }
    EXPECT_EQ(std::memcmp(&merged.sad, &whole.sad, sizeof whole.sad), 0);
    EXPECT_EQ(std::memcmp(&merged, &whole, sizeof whole), 0);
  }
  EXPECT_EQ(stack.depth(), 0);
}

// Test planes of several kinds: noise, a lattice the pattern search finds, structure, no spread,
// and noise with non-finite samples.
enum PlaneKind { kNoise, kLattice, kRamp, kFlat, kNonFinite };

std::vector<float> makeKindPlane(PlaneKind kind, int64_t w, int64_t h, uint32_t seed) {
  std::vector<float> plane = makeNoisePlane(w, h, 3.0f, seed);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      float &v = plane[size_t(y * w + x)];
      if (kind == kLattice)
        v += 4.0f * (std::sin(float(x) * 0.8975979f) + std::cos(float(y) * 1.0471976f));
      else if (kind == kRamp)
        v += 0.5f * float(x) + 0.25f * float(y);
      else if (kind == kFlat)
        v = 17.0f;
    }
  if (kind == kNonFinite) {
    // Row 1 at column 3, the middle of the plane, and the start of the last row but one. For 64 x
    // 64 these are samples 67, 2048 and 3968.
    plane[size_t(w + 3)] = std::numeric_limits<float>::quiet_NaN();
    plane[size_t(w * h / 2)] = std::numeric_limits<float>::infinity();
    plane[size_t(w * h - 2 * w)] = -std::numeric_limits<float>::infinity();
  }
  return plane;
}

// 64-bit FNV-1a over the bytes of the record. A moved or added field changes the hash just as a
// changed value does, and so does a 0 that turns into -0.
uint64_t recordHash(const NoiseParameters &p) {
  const auto *b = reinterpret_cast<const unsigned char *>(&p);
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (size_t i = 0; i < sizeof p; ++i)
    hash = (hash ^ b[i]) * 0x100000001B3ULL;
  return hash;
}

// Kind and width also make the seed of the plane, width * 7 + kind, so reordering the enumerators
// or changing a width changes the plane and with it the expected hashes. Where the two hashes of a
// row are equal, the choice of estimates does not affect the record.
struct KindCase {
  PlaneKind kind;
  int64_t width, height, levels, setArg;
  uint64_t hash;      // of the whole measurement's record
  uint64_t intelHash; // the same with Intel's reciprocal estimates
};

// Odd and even sides, coarse levels derived, single sets and all of them, tiled and untiled level 0.
const KindCase kKindCases[] = {
    {kNoise, 97, 91, 5, -1, 0x5621aca42a9de908, 0xd66be1a0a1fb6ea0},
    {kNoise, 44, 45, 5, -1, 0x85474946a4f29671, 0x59c4fa75837eedbc},
    {kNoise, 96, 20, 3, -1, 0xfb0219f7da21cfe6, 0xda2f5154f3f9a5c3},
    {kLattice, 161, 131, 4, -1, 0x3c201789c354012f, 0x8498746b4e51ab1e},
    {kRamp, 99, 89, 5, -1, 0x63914b3687e4ff82, 0xbedfbb7204ffd0da},
    {kFlat, 90, 93, 3, -1, 0x9f827b615d586676, 0x9f827b615d586676},
    {kNonFinite, 64, 64, 5, -1, 0xfb254808af3c76b7, 0x11807c386563cad6},
    {kNonFinite, 63, 71, 5, 4, 0x8d09cff93ea2d363, 0x8d09cff93ea2d363},
    {kNoise, 64, 64, 4, 2, 0x35e5fb6f9ae08a0d, 0x2e6a2ad9b299c50f},
    {kRamp, 128, 65, 5, 3, 0xd14438757422061a, 0x2ae5178ea0f8a83e},
    {kNoise, 9, 30, 5, -1, 0xbc4fceaff15021b2, 0xbc4fceaff15021b2},
    {kLattice, 75, 129, 2, 1, 0xebd080f51d5bf836, 0xc1ebbe481c5fe336},
};

TEST(MeasurePlaneNoiseTest, RecordsKeepTheirBytes) {
  // The records as this measurement has always given them: a change of any value or of the order
  // of any sum shows here.
  GrowingMemoryStack stack;
  for (const KindCase &c : kKindCases) {
    const std::vector<float> plane = makeKindPlane(c.kind, c.width, c.height, uint32_t(c.width * 7 + c.kind));
    NoiseParameters whole;
    measurePlaneNoise(plane.data(), c.width, c.height, whole, c.levels, c.setArg, stack);
    EXPECT_EQ(recordHash(whole), estimateStamp(c.hash, c.intelHash))
        << c.width << "x" << c.height << " kind " << int(c.kind) << std::hex << " 0x" << recordHash(whole);
  }
}

TEST(MeasurePlaneNoiseTest, PartsFromOneSharedRecordEqualTheWholeMeasurement) {
  GrowingMemoryStack stack;
  uint32_t shuffle = 12345;
  for (const KindCase &c : kKindCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << int(c.kind) << " levels " << c.levels
                                    << " set " << c.setArg);
    const std::vector<float> plane = makeKindPlane(c.kind, c.width, c.height, uint32_t(c.width * 7 + c.kind));
    NoiseParameters whole;
    measurePlaneNoise(plane.data(), c.width, c.height, whole, c.levels, c.setArg, stack);
    // The caller supplies the memory, counted in floats. What is prepared in it serves the parts
    // in the loop below, so the storage has to live as long as they run.
    std::vector<float> storage(size_t(planeNoiseSharedFloats(c.width, c.height, c.levels)));
    PlaneNoiseShared shared;
    preparePlaneNoiseShared(plane.data(), c.width, c.height, c.levels, storage.data(), shared, stack);
    const std::vector<float> prepared = storage;
    PlaneNoisePart parts[kMaxPlaneNoiseParts];
    const int count = planeNoiseParts(c.setArg, parts);
    // Merged in a shuffled order: no part may overwrite what another one measured.
    for (int k = count - 1; k > 0; --k) {
      // A linear congruential step drives a Fisher-Yates shuffle: element k swaps with one of 0 to
      // k. The low bits of such a generator repeat quickly, so the upper ones are used. The state
      // carries on from case to case and starts from a fixed value, so a run repeats the same
      // orders.
      shuffle = shuffle * 1103515245u + 12345u;
      std::swap(parts[k], parts[(shuffle >> 16) % uint32_t(k + 1)]);
    }
    NoiseParameters merged, part, alone;
    merged.clear();
    for (int k = 0; k < count; ++k) {
      measurePlaneNoisePart(shared, part, parts[k], stack);
      // Builds the part from the plane itself, without the shared record; both ways must agree
      // byte for byte before the merge is tested.
      measurePlaneNoisePart(plane.data(), c.width, c.height, alone, c.levels, parts[k], stack);
      EXPECT_EQ(std::memcmp(&part, &alone, sizeof part), 0) << k;
      mergePlaneNoisePart(part, parts[k], merged);
    }
    EXPECT_EQ(std::memcmp(&merged.sad, &whole.sad, sizeof whole.sad), 0);
    EXPECT_EQ(std::memcmp(&merged, &whole, sizeof whole), 0);
    // The parts only read the record.
    EXPECT_EQ(std::memcmp(storage.data(), prepared.data(), storage.size() * sizeof(float)), 0);
  }
  EXPECT_EQ(stack.depth(), 0);
  // The levels are kept at their own sizes: a 512 x 512 plane at 5 levels takes under 3 MB.
  EXPECT_LT(planeNoiseSharedFloats(512, 512, 5) * int64_t(sizeof(float)), 3 << 20);
}

TEST(MeasurePlaneNoiseTest, BlockMatchingPiecesComeFirst) {
  PlaneNoisePart parts[kMaxPlaneNoiseParts];
  const int count = planeNoiseParts(-1, parts);
  ASSERT_EQ(count, kMaxPlaneNoiseParts);
  // The longest pieces are taken first, so no runner starts one when the others are nearly done.
  EXPECT_TRUE(parts[0].set == 4 && parts[0].scale == 2 && parts[0].piece == PlaneNoisePart::kLevel0Statistics);
  // The first two parts name the same set and scale and differ in piece: the level-0 statistics of
  // that scale are a piece of their own.
  EXPECT_TRUE(parts[1].set == 4 && parts[1].scale == 2 && parts[1].piece == 0);
  for (int k = 2; k < count; ++k)
    EXPECT_EQ(parts[k].piece, 0) << k;
}

TEST(MeasurePlaneNoiseTest, SecondCallOfTheSameSizeAllocatesNothing) {
  CountingHostAllocator::install();
  // 64 x 48 still runs every scale and the block-matching pass at level 0.
  const std::vector<float> plane = makeNoisePlane(64, 48, 4.0f, 4);
  GrowingMemoryStack stack;
  NoiseParameters first, second;
  measurePlaneNoise(plane.data(), 64, 48, first, 5, -1, stack);
  // The first call may allocate while the stack grows. Counting starts after it, so the counts
  // cover the second call, which has to manage with the memory kept in the stack.
  CountingHostAllocator::reset();
  measurePlaneNoise(plane.data(), 64, 48, second, 5, -1, stack);
  EXPECT_NE(second.sad.ratioMedians[0][0], -1.0f);
  EXPECT_EQ(CountingHostAllocator::counts().allocations, 0);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_EQ(stack.depth(), 0);
}

using MeasurePlaneNoiseDeathTest = testing::Test;

TEST_F(MeasurePlaneNoiseDeathTest, RefusesWhatTheLinesCannotHoldAndBadArguments) {
  // One step more than a line can hold. The plane has w * 32 samples so that it serves both as w x
  // 32 and as 32 x w.
  const int64_t w = DirectionalLines::kMaxSteps + 1;
  const std::vector<float> plane(size_t(w * 32), 1.0f);
  // EXPECT_DEATH runs its statement in a child process, so the calls that die leave this stack and
  // record untouched for the last call.
  GrowingMemoryStack stack;
  NoiseParameters out;
  // Set 2's atan(1/2) runs along the rows; set 1's pi/4 along the columns of a tall plane.
  EXPECT_DEATH(measurePlaneNoise(plane.data(), w, 32, out, 1, 2, stack), "Directional lines steps overflow!");
  EXPECT_DEATH(measurePlaneNoise(plane.data(), 32, w, out, 1, 1, stack), "Directional lines steps overflow!");
  // The refused arguments lie one beyond each end of the ranges, 1 to 5 for levels and -1 to 4 for
  // sets.
  EXPECT_DEATH(measurePlaneNoise(plane.data(), 32, 32, out, 0, 1, stack), "levels out of range");
  EXPECT_DEATH(measurePlaneNoise(plane.data(), 32, 32, out, 6, 1, stack), "levels out of range");
  EXPECT_DEATH(measurePlaneNoise(plane.data(), 32, 32, out, 2, 5, stack), "direction set out of range");
  EXPECT_DEATH(measurePlaneNoise(plane.data(), 32, 32, out, 2, -2, stack), "direction set out of range");
  // Set 0 has no slanted lines: a wide plane is fine.
  measurePlaneNoise(plane.data(), w, 32, out, 1, 0, stack);
  EXPECT_GT(out.levelNoise(0), -1.0f);
}

} // namespace
