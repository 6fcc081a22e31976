// The pure rules of the uniform-area search on hand-made inputs: sizes, placement, score, result
// order, the noise-level score, the curve completion and the block averages.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/foundation/PolynomialFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr float kUnset = NoiseParameters::unsetValue;

/// A set with level values 0..4 as given (the rest cleared).
std::unique_ptr<NoiseParameters> levelSet(const std::vector<float> &levels) {
  auto set = std::make_unique<NoiseParameters>();
  set->clear();
  for (size_t i = 0; i < levels.size(); ++i)
    set->values[i] = levels[i];
  return set;
}

TEST(FlatAreaRules, SizeClassesAndReduction) {
  const int64_t *sizes = nullptr;
  const float *weights = nullptr;
  struct Case {
    int64_t pixels;
    int count;
    int64_t first;
    float firstWeight, lastWeight;
  } cases[] = {{2621440, 6, 320, 1.0f, 6.0f},
               {2621441, 7, 512, 1.0f, 8.0f},
               {10485760, 7, 512, 1.0f, 8.0f},
               {10485761, 7, 512, 1.15f, 10.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pixels);
    ASSERT_EQ(flatAreaSizeClass(c.pixels, sizes, weights), c.count);
    EXPECT_EQ(sizes[0], c.first);
    EXPECT_EQ(sizes[c.count - 1], 48);
    EXPECT_FLOAT_EQ(weights[0], c.firstWeight);
    EXPECT_FLOAT_EQ(weights[c.count - 1], c.lastWeight);
  }
  // 4000 x 3000 / 8 = 500 x 375 = 187,500 pixels: no further reduction.
  EXPECT_EQ(flatAreaReduction(4000, 3000), 8);
  // 6000 x 4000: 750 x 500 at 8 is too many; 9 gives 666 x 444 = 295,704; 10 gives 600 x 400.
  EXPECT_EQ(flatAreaReduction(6000, 4000), 10);
  // A long thin image stops at the first factor that brings a reduced side under 5.
  EXPECT_EQ(flatAreaReduction(100000000, 40), 9);
}

TEST(FlatAreaRules, PlacementClampsAndCapKeepsTheCentre) {
  struct Case {
    int64_t cx, cy, f, s, w, h;
    AreaRect expected;
  } cases[] = {
      {100, 100, 8, 320, 4000, 3000, {640, 640, 320, 320}},
      // Left and top edges: clamped to 0.
      {5, 2, 8, 320, 4000, 3000, {0, 0, 320, 320}},
      // Right and bottom edges: moved back inside.
      {499, 374, 8, 512, 4000, 3000, {3488, 2488, 512, 512}},
      // Calibration size above the height: the full height from 0.
      {300, 30, 8, 720, 4000, 500, {2040, 0, 720, 500}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.s);
    const AreaRect a = placeCandidateArea(c.cx, c.cy, c.f, c.s, c.w, c.h);
    EXPECT_EQ(a.x, c.expected.x);
    EXPECT_EQ(a.y, c.expected.y);
    EXPECT_EQ(a.width, c.expected.width);
    EXPECT_EQ(a.height, c.expected.height);
  }
  // The 4000 x 3000 calibration candidate of 720 is reported as 512 x 512, 104 further in.
  const AreaRect capped = capFlatArea({1000, 900, 720, 720});
  EXPECT_EQ(capped.x, 1104);
  EXPECT_EQ(capped.y, 1004);
  EXPECT_EQ(capped.width, 512);
  EXPECT_EQ(capped.height, 512);
  const AreaRect small = capFlatArea({7, 9, 512, 100});
  EXPECT_EQ(small.x, 7);
  EXPECT_EQ(small.width, 512);
  EXPECT_EQ(small.height, 100);
}

TEST(FlatAreaRules, ResultOrder) {
  const AreaRect big{0, 0, 512, 512}, narrow{0, 0, 127, 512}, flat{0, 0, 512, 127};
  EXPECT_EQ(flatAreaResult(false, true, false, big), kFlatAreaNone);
  // Not noise-like is reported before clipped.
  EXPECT_EQ(flatAreaResult(true, false, true, big), kFlatAreaNotNoiseLike);
  EXPECT_EQ(flatAreaResult(true, true, true, big), kFlatAreaClipped);
  EXPECT_EQ(flatAreaResult(true, true, true, narrow), kFlatAreaClipped);
  EXPECT_EQ(flatAreaResult(true, true, false, big), kFlatAreaFound);
  EXPECT_EQ(flatAreaResult(true, true, false, {0, 0, 128, 128}), kFlatAreaFound);
  EXPECT_EQ(flatAreaResult(true, true, false, narrow), kFlatAreaTooSmall);
  EXPECT_EQ(flatAreaResult(true, true, false, flat), kFlatAreaTooSmall);
}

/// The score written out term by term.
double expectedScore(const std::vector<float> &t, float weight, int nClip, const float s[3], float mean, double e,
                     bool clipFlag) {
  double a = 0.0, b = 0.0;
  const int n = int(t.size());
  for (int i = 0; i < n; ++i) {
    a += std::pow(2.0, i) * t[size_t(i)];
    if (i > 0)
      b += double(t[size_t(i - 1)]) / t[size_t(i)];
  }
  return weight * (4 * nClip + 1) * s[0] * s[1] * s[2] * (std::fabs(mean - 96.0) * 0.001953125 + 1.0) *
         (a / (n - 1) / e) * (clipFlag ? 2.0 : 1.0) * (1.0 + 2.0 * std::max(0.0, 2.0 - b / (n - 1)));
}

TEST(FlatAreaRules, ScoreFollowsTheFormula) {
  // Plane sets with levels 0..4; t_i is the sum of the three magnitudes.
  auto s0 = levelSet({2.0f, 1.2f, 0.6f, 0.4f, 0.3f});
  auto s1 = levelSet({-1.0f, 0.5f, 0.25f, 0.1f, 0.05f});
  auto s2 = levelSet({1.0f, 0.3f, 0.15f, 0.1f, 0.05f});
  FlatAreaCandidate c;
  c.sets[0] = s0.get();
  c.sets[1] = s1.get();
  c.sets[2] = s2.get();
  c.scores[0] = 1.2f;
  c.scores[1] = 1.0f;
  c.scores[2] = 1.5f;
  c.mean = 140.0f;
  c.curveNoise = 1.7;
  c.weight = 1.25f;
  c.clipFractions[0] = 0.2f;
  const float s[3] = {1.2f, 1.0f, 1.5f};
  double score = 0.0;
  ASSERT_TRUE(flatAreaScore(c, score));
  EXPECT_NEAR(score, expectedScore({4.0f, 2.0f, 1.0f, 0.6f, 0.4f}, 1.25f, 0, s, 140.0f, 1.7, true), 1e-6 * score); // t from float magnitudes

  // One plane above 0.33: (4 + 1) and the clip flag; levels stop at the first unmeasured one.
  c.clipFractions[1] = 0.5f;
  s2->values[3] = kUnset;
  ASSERT_TRUE(flatAreaScore(c, score));
  EXPECT_NEAR(score, expectedScore({4.0f, 2.0f, 1.0f}, 1.25f, 1, s, 140.0f, 1.7, true), 1e-6 * score); // t from float magnitudes
}

TEST(FlatAreaRules, CandidatesThatCannotBeChosen) {
  auto good = levelSet({1.0f, 0.5f, 0.25f, 0.12f, 0.06f});
  auto oneLevel = levelSet({1.0f, kUnset, 0.25f, 0.12f, 0.06f});
  FlatAreaCandidate c;
  c.sets[0] = c.sets[1] = c.sets[2] = good.get();
  double score = -1.0;
  c.curveNoise = 0.9e-6;
  EXPECT_FALSE(flatAreaScore(c, score));
  c.curveNoise = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(flatAreaScore(c, score));
  c.curveNoise = 1.0;
  c.sets[1] = oneLevel.get();
  EXPECT_FALSE(flatAreaScore(c, score));
  EXPECT_EQ(score, -1.0);
}

TEST(FlatAreaRules, NonFiniteScoresNeverWin) {
  // All-zero levels: 0 / 0 in the spread term makes the score NaN, never below the start.
  auto zeros = levelSet({0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
  {
    FlatAreaCandidate c;
    c.sets[0] = c.sets[1] = c.sets[2] = zeros.get();
    double score = 0.0;
    ASSERT_TRUE(flatAreaScore(c, score));
    EXPECT_TRUE(std::isnan(score));
    EXPECT_FALSE(score < 10000.0);
  }
  // A zero v(10 + k) makes the noise-level score infinite, and the candidate's score with it.
  auto set = std::make_unique<NoiseParameters>();
  set->clear();
  set->values[6] = 1.0f;
  set->values[11] = 0.0f;
  const float infinite = noiseLevelScore(*set, true);
  EXPECT_TRUE(std::isinf(infinite));
  auto levels = levelSet({1.0f, 0.5f, 0.25f, 0.12f, 0.06f});
  FlatAreaCandidate c;
  c.sets[0] = c.sets[1] = c.sets[2] = levels.get();
  c.scores[0] = infinite;
  double score = 0.0;
  ASSERT_TRUE(flatAreaScore(c, score));
  EXPECT_FALSE(score < 10000.0);
}

// The bound from the first planes of a candidate never exceeds its score (it is the score with all
// three), on fixed-seed random candidates with unset levels, zero levels, clipping and NaN-free values.
TEST(FlatAreaRules, ScoreLowerBoundNeverExceedsTheScore) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int bounded = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    SCOPED_TRACE(trial);
    std::unique_ptr<NoiseParameters> sets[3];
    FlatAreaCandidate c;
    for (int k = 0; k < 3; ++k) {
      std::vector<float> levels(5);
      for (float &v : levels) {
        const float r = unit(random);
        v = r < 0.05f ? kUnset : r < 0.1f ? 0.0f : (unit(random) - 0.2f) * 4.0f;
      }
      sets[k] = levelSet(levels);
      c.sets[k] = sets[k].get();
      c.scores[k] = 1.0f + (unit(random) < 0.5f ? 0.0f : unit(random) * 3.0f);
      c.clipFractions[k] = unit(random) < 0.7f ? 0.0f : unit(random) * 0.5f;
    }
    c.mean = unit(random) * 255.0f;
    c.curveNoise = unit(random) < 0.02f ? 1e-7 : 0.01 + unit(random) * 8.0;
    c.weight = 1.0f + unit(random) * 9.0f;
    double score = 0.0;
    const bool scored = flatAreaScore(c, score);
    for (int planes = 0; planes <= 3; ++planes) {
      SCOPED_TRACE(planes);
      double bound = -1.0;
      if (!flatAreaScoreLowerBound(c, planes, bound)) {
        EXPECT_FALSE(scored); // ruled out only where the score itself rules the candidate out
        continue;
      }
      if (!scored || std::isnan(score))
        continue;
      EXPECT_LE(bound, score);
      if (planes == 3) {
        EXPECT_EQ(bound, score);
      }
      ++bounded;
    }
  }
  EXPECT_GT(bounded, 4000);
}

TEST(FlatAreaRules, NoiseLevelScore) {
  auto set = std::make_unique<NoiseParameters>();
  set->clear();
  // No level noise at the start level: 1.0, whatever else the set holds.
  set->values[7] = 5.0f;
  set->values[12] = 1.0f;
  EXPECT_EQ(noiseLevelScore(*set, true), 1.0f); // v(6) unset
  set->values[6] = 0.000009f;
  EXPECT_EQ(noiseLevelScore(*set, true), 1.0f);
  set->values[7] = 0.000009f;
  EXPECT_EQ(noiseLevelScore(*set, false), 1.0f);

  // Flag set: levels 1 and 2 (v(8) ends the loop). Level 1: ratio |2 / 1| / 1.8 = 1.111; spread
  // values v(24..) with divisors 0.3, 0.18, ...: 0.45 / 0.3 = 1.5, then a negative one stops g.
  set->clear();
  set->values[6] = 2.0f;
  set->values[11] = 1.0f;
  set->values[24] = 0.45f;
  set->values[25] = -1.0f;
  set->values[26] = 100.0f; // after the negative value: not read
  set->values[7] = 1.0f;
  set->values[12] = -1.0f; // |1 / -1| / 1.8 = 0.556 -> g = 1
  EXPECT_NEAR(noiseLevelScore(*set, true), (1.5f + 1.0f) / 2.0f, 1e-6);
  // Flag clear starts at level 2 with d0 0.6 and h 2.7: only level 2 counts.
  set->values[32] = 0.9f; // v(16 + 8 x 2) / 0.6 = 1.5
  set->values[33] = 0.54f; // / 0.36 = 1.5
  set->values[34] = 0.3888f; // / 0.216 = 1.8
  EXPECT_NEAR(noiseLevelScore(*set, false), 1.8f, 1e-5);
}

struct CurveCase {
  const char *name;
  double sums[kCurveBins];
  int64_t counts[kCurveBins];
  int64_t minCount;
};

TEST(FlatAreaRules, CurveWithoutOrWithOneValidBinIsFlat) {
  const CurveCase cases[] = {
      {"none", {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, 2},
      {"non-positive levels", {0, -3, 0, 0, 0, 0, 0, 0}, {5, 5, 5, 5, 5, 5, 5, 5}, 2},
      {"NaN", {std::nan(""), 0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, 2},
  };
  for (const CurveCase &c : cases) {
    SCOPED_TRACE(c.name);
    double levels[kCurveBins];
    completeBrightnessCurve(c.sums, c.counts, c.minCount, levels);
    for (double v : levels)
      EXPECT_EQ(v, 1.0);
  }
  const double sums[kCurveBins] = {0, 0, 0, 12.0, 0, 0, 0, 0};
  const int64_t counts[kCurveBins] = {0, 0, 0, 4, 1, 0, 0, 0};
  double levels[kCurveBins];
  completeBrightnessCurve(sums, counts, 2, levels);
  for (double v : levels)
    EXPECT_EQ(v, 3.0);
}

/// Runs the completion on levels given directly (count 10 each where the level is above 0).
std::vector<double> complete(const std::vector<double> &raw) {
  double sums[kCurveBins];
  int64_t counts[kCurveBins];
  for (int i = 0; i < kCurveBins; ++i) {
    counts[i] = raw[size_t(i)] > 0.0 ? 10 : 0;
    sums[i] = raw[size_t(i)] * 10.0;
  }
  double levels[kCurveBins];
  completeBrightnessCurve(sums, counts, 10, levels);
  return std::vector<double>(levels, levels + kCurveBins);
}

/// The smoothing that keeps both ends.
std::vector<double> smooth(const std::vector<double> &v) {
  std::vector<double> out = v;
  for (int i = 1; i < kCurveBins - 1; ++i)
    out[size_t(i)] = ((v[size_t(i - 1)] + v[size_t(i + 1)]) * 0.5 + v[size_t(i)]) * 0.5;
  return out;
}

void expectLevels(const std::vector<double> &actual, const std::vector<double> &expected) {
  for (int i = 0; i < kCurveBins; ++i)
    EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], 1e-9) << "bin " << i;
}

TEST(FlatAreaRules, CurveCompletion) {
  {
    SCOPED_TRACE("all valid: smoothing only, both ends kept");
    const std::vector<double> raw = {1, 3, 2, 5, 4, 6, 2, 8};
    expectLevels(complete(raw), smooth(raw));
  }
  {
    SCOPED_TRACE("gaps between: the quadratic through all valid bins (here exact)");
    // y = 1 + 0.5 x + 0.25 x^2 at the valid bins 0, 1, 3, 6, 7.
    auto q = [](double x) { return 1.0 + 0.5 * x + 0.25 * x * x; };
    const std::vector<double> raw = {q(0), q(1), 0, q(3), 0, 0, q(6), q(7)};
    std::vector<double> filled(kCurveBins);
    for (int i = 0; i < kCurveBins; ++i)
      filled[size_t(i)] = q(i);
    expectLevels(complete(raw), smooth(filled));
  }
  {
    SCOPED_TRACE("two valid bins: the line between them, constants outside (first 2, last 5 -> first >= 2, last >= 5)");
    const std::vector<double> raw = {0, 0, 2, 0, 0, 5, 0, 0};
    // Between: line 2 + (x - 2). Below first = 2 (not < 2): constant 2. Above last = 5 (>= 5): the line
    // through the last two valid bins, 5 + (x - 5).
    expectLevels(complete(raw), smooth({2, 2, 2, 3, 4, 5, 6, 7}));
  }
  {
    SCOPED_TRACE("first < 2: the line through the first three valid bins; last < 5: constant");
    const std::vector<double> raw = {0, 4, 5, 6, 0, 0, 0, 0};
    expectLevels(complete(raw), smooth({3, 4, 5, 6, 6, 6, 6, 6}));
  }
  {
    SCOPED_TRACE("non-positive fits take the neighbour");
    // The line through bins 1..3 falls below 0 at bin 0; above, the line through 5..7 rises.
    const std::vector<double> raw = {0, 1, 5, 9, 0, 9, 5, 1};
    const std::vector<double> out = complete(raw);
    // Bin 0 would be -3: it takes bin 1's level. Bin 4 between: the quadratic through all six.
    std::vector<double> filled = {1, 1, 5, 9, 0, 9, 5, 1};
    const double x[6] = {1, 2, 3, 5, 6, 7};
    const double y[6] = {1, 5, 9, 9, 5, 1};
    double c[3];
    fitPolynomial(x, y, 6, c, 3);
    filled[4] = evaluatePolynomial(c, 3, 4.0);
    ASSERT_GT(filled[4], 0.0);
    expectLevels(out, smooth(filled));
  }
}

TEST(FlatAreaRules, BlockAveragesIgnoreLeftovers) {
  // 5 x 3 source, factor 2: 2 x 1 means; the last column and row are ignored.
  const uint8_t b8[15] = {1, 3, 5, 7, 200, 5, 7, 9, 11, 200, 100, 100, 100, 100, 100};
  float out[2];
  blockAverage8BitPlane(b8, out, 5, 3, 2);
  EXPECT_FLOAT_EQ(out[0], 4.0f);
  EXPECT_FLOAT_EQ(out[1], 8.0f);
  uint16_t b16[15];
  float f32[15];
  for (int i = 0; i < 15; ++i) {
    b16[i] = uint16_t(b8[i] * 257);
    f32[i] = float(b8[i]) + 0.5f;
  }
  blockAverage16BitPlane(b16, out, 5, 3, 2);
  EXPECT_FLOAT_EQ(out[0], 4.0f);
  EXPECT_FLOAT_EQ(out[1], 8.0f);
  blockAverageFloatPlane(f32, out, 5, 3, 2);
  EXPECT_FLOAT_EQ(out[0], 4.5f);
  EXPECT_FLOAT_EQ(out[1], 8.5f);
  // Factor 1 copies; a factor larger than the plane writes nothing.
  float one[15];
  blockAverageFloatPlane(f32, one, 5, 3, 1);
  EXPECT_FLOAT_EQ(one[14], 100.5f);
  float untouched = -7.0f;
  blockAverage8BitPlane(b8, &untouched, 5, 3, 6);
  EXPECT_EQ(untouched, -7.0f);
}

} // namespace
