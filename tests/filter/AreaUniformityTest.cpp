// Tests of the area analyses: level uniformity, the uniform-area search and the structure weights.
#include "engine/filter/AreaUniformity.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

// The value a NoiseParameters slot holds until a measurement writes it; comparing with it tells a
// measured level from an untouched one.
constexpr float kUnset = NoiseParameters::unsetValue;

TEST(AreaAnalysisParametersTest, RecordAsSetUp) {
  const AreaAnalysisParameters &p = areaAnalysisParameters();
  EXPECT_EQ(p.directionSet, 3);
  EXPECT_EQ(p.levels, 2);
  EXPECT_EQ(p.window, 96);
  EXPECT_EQ(p.border, 12);
  EXPECT_EQ(p.searchParameterA, 16);
  EXPECT_EQ(p.searchParameterB, 0.33f);
  EXPECT_EQ(p.unreadValue, 0.0f);
  EXPECT_EQ(p.searchParameterC, 8);
  EXPECT_EQ(areaWindowTable[4][2], 160);
  EXPECT_EQ(areaBorderTable[4][4], 128);
}

// Each size is paired with the number of levels that can be measured on it. A long side does not
// make up for a short one: 3 x 100 measures none, while 12 x 12 still measures one.
TEST(MeasureAreaUniformityTest, MeasuresLevelsUntilTheRegionShrinks) {
  struct Case {
    int64_t w, h;
    int measuredLevels;
  };
  const Case cases[] = {{12, 12, 1}, {64, 64, 3}, {256, 40, 3}, {3, 100, 0}, {5, 11, 0}, {1, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::vector<float> plane = makeNoisePlane(c.w, c.h, 4.0f, 17);
    NoiseParameters out;
    measureAreaUniformity(plane.data(), c.w, c.h, out);
    // Five levels are checked though no case expects more than three, so levels 3 and 4 must stay
    // unset for every size.
    for (int l = 0; l < 5; ++l) {
      if (l < c.measuredLevels) {
        EXPECT_GT(out.levelNoise(l), out.levelMedianRms(l));
        EXPECT_GT(out.levelMeanRms(l), 0.0f);
        EXPECT_NE(out.levelRmsSpread(l, 0), kUnset);
      } else {
        EXPECT_EQ(out.levelNoise(l), kUnset) << l;
        EXPECT_EQ(out.levelMeanRms(l), kUnset) << l;
      }
    }
    // Nothing may be written from index 55 up; the assertion ends the test at the first stray
    // write and prints its index.
    for (int i = 55; i < NoiseParameters::kLevelValueCount; ++i)
      ASSERT_EQ(out.values[i], kUnset) << i;
  }
}

// Both measurements run on the same plane and must agree at three levels within 3 percent of the
// full one, so a level noise of 2.0 leaves 0.06 either way. Different margins take in different
// samples, which rules out asking for equality.
TEST(MeasureAreaUniformityTest, NoiseAmplitudeMatchesThePlaneMeasurement) {
  const std::vector<float> plane = makeNoisePlane(128, 128, 5.0f, 3);
  NoiseParameters area, full;
  measureAreaUniformity(plane.data(), 128, 128, area);
  GrowingMemoryStack stack;
  measurePlaneNoise(plane.data(), 128, 128, full, 3, 0, stack);
  // Only the margin differs (2 against 4).
  for (int l = 0; l < 3; ++l)
    EXPECT_NEAR(area.levelNoise(l), full.levelNoise(l), 0.03 * full.levelNoise(l)) << l;
}

// Output lists for one search. They start at 99, a value that is neither a valid result here nor
// the -1 of an unused slot, so a slot the search forgets to write shows up as a wrong value or a
// raised count.
struct Candidates {
  explicit Candidates(int64_t capacity)
      : xs(size_t(capacity), 99), ys(size_t(capacity), 99), means(size_t(capacity), 99.0f),
        deviations(size_t(capacity), 99.0f) {}
  std::vector<int64_t> xs, ys;
  std::vector<float> means, deviations;
  // Counts the leading slots with a non-negative x. Unused slots are marked -1 behind the used
  // ones, so the first negative x ends the list; a full list returns its capacity.
  int64_t found() const {
    int64_t k = 0;
    while (k < int64_t(xs.size()) && xs[size_t(k)] >= 0)
      ++k;
    return k;
  }
};

// Sizes the lists to bins * perBin slots, which the search has to respect by itself because it
// receives bare pointers and no capacity.
Candidates search(const std::vector<float> &plane, int64_t w, int64_t h, int64_t rx, int64_t ry, int64_t r0,
                  int64_t bins, int64_t perBin) {
  Candidates c(bins * perBin);
  findUniformAreaCandidates(plane.data(), w, h, rx, ry, r0, bins, perBin, c.xs.data(), c.ys.data(), c.means.data(),
                            c.deviations.data());
  return c;
}

// With equal means everywhere, all positions fall into one bin, which takes its 4 candidates and
// then closes. The first centre is the last one whose window fits: x = 64 - 1 - 4 = 59 and y = 48
// - 1 - 3 = 44. The next lies rx + 1 further left, at x = 54.
TEST(FindUniformAreaCandidatesTest, ZeroPlaneFillsOneBinThenStops) {
  const int64_t w = 64, h = 48, rx = 4, ry = 3;
  const Candidates c = search(std::vector<float>(w * h, 0.0f), w, h, rx, ry, 8, 16, 4);
  EXPECT_EQ(c.xs[0], w - 1 - rx);
  EXPECT_EQ(c.ys[0], h - 1 - ry);
  // Ties go to the largest y, then the largest x, outside the excluded window.
  EXPECT_EQ(c.xs[1], w - 1 - rx - (rx + 1)); // just left of the shut window
  EXPECT_EQ(c.ys[1], h - 1 - ry);
  ASSERT_EQ(c.found(), 4);
  // 16 bins of 4 give 64 slots, so the 60 behind the found ones must all carry the -1 marker in
  // each list.
  for (size_t k = 4; k < 64; ++k) {
    EXPECT_EQ(c.xs[k], -1);
    EXPECT_EQ(c.ys[k], -1);
    EXPECT_EQ(c.means[k], -1.0f);
    EXPECT_EQ(c.deviations[k], -1.0f);
  }
  EXPECT_EQ(c.means[0], 0.0f);
  EXPECT_EQ(c.deviations[0], 0.0f);
}

// Left half `left`, right half `right`; a 1 x 1 window keeps the local means exact.
std::vector<float> halves(int64_t w, int64_t h, float left, float right) {
  std::vector<float> plane(size_t(w * h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      plane[size_t(y * w + x)] = x < w / 2 ? left : right;
  return plane;
}

// Both halves are flat, so ties decide the order and the right half, having the larger x, is taken
// first. That fixes which bin closes first in each case.
TEST(FindUniformAreaCandidatesTest, BinEndsAreClosed) {
  // 32.0 lies in bin 2: its candidate shuts [32, 48] and the 16.5 half still gives one.
  Candidates c = search(halves(32, 16, 16.5f, 32.0f), 32, 16, 0, 0, 2, 16, 1);
  ASSERT_EQ(c.found(), 2);
  EXPECT_EQ(c.means[0], 32.0f);
  EXPECT_EQ(c.means[1], 16.5f);
  // Bin 1 filling up shuts its upper end 32.0 as well.
  c = search(halves(32, 16, 32.0f, 20.0f), 32, 16, 0, 0, 2, 16, 1);
  ASSERT_EQ(c.found(), 1);
  EXPECT_EQ(c.means[0], 20.0f);
}

// Four nearly flat patches sit in a strongly varying texture. With 4 bins, each 64 wide, the
// brightnesses 40, 100, 160 and 220 fall into different bins, and one candidate per bin must
// therefore yield each patch once.
TEST(FindUniformAreaCandidatesTest, FindsTheFlatPatchesOfATexturedPlane) {
  const int64_t w = 256, h = 256, patch = 64;
  GaussianNoise noise(5);
  std::vector<float> plane(size_t(w * h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      plane[size_t(y * w + x)] =
          128.0f + 60.0f * std::sin(float(x) / 3.0f) * std::cos(float(y) / 5.0f) + 2.0f * noise.next();
  const float brightness[4] = {40.0f, 100.0f, 160.0f, 220.0f};
  const int64_t px[4] = {16, 150, 30, 170}, py[4] = {20, 30, 160, 170};
  for (int i = 0; i < 4; ++i)
    for (int64_t y = py[i]; y < py[i] + patch; ++y)
      for (int64_t x = px[i]; x < px[i] + patch; ++x)
        plane[size_t(y * w + x)] = brightness[i] + 2.0f * noise.next();
  const Candidates c = search(plane, w, h, 8, 8, 8, 4, 1);
  ASSERT_EQ(c.found(), 4);
  std::set<int> patches;
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // A centre counts as inside only if its whole window is: with a radius of 8, x may run from px
    // + 8 to px + 55, whose window ends at px + 63, the last patch column.
    int inside = -1;
    for (int i = 0; i < 4; ++i)
      if (c.xs[k] >= px[i] + 8 && c.xs[k] < px[i] + patch - 8 && c.ys[k] >= py[i] + 8 && c.ys[k] < py[i] + patch - 8)
        inside = i;
    ASSERT_GE(inside, 0) << c.xs[k] << "," << c.ys[k];
    EXPECT_NEAR(c.means[k], brightness[inside], 2.0f);
    EXPECT_LT(c.deviations[k], 4.0f);
    patches.insert(inside);
  }
  EXPECT_EQ(patches.size(), 4u);
}

// The NaN sits at column 0 of row 5 and the infinity at column 20 of row 22. The search must still
// come to an end and return its lists.
TEST(FindUniformAreaCandidatesTest, NonFiniteSamplesEnd) {
  std::vector<float> plane = makeNoisePlane(40, 40, 3.0f, 2);
  plane[200] = std::numeric_limits<float>::quiet_NaN();
  plane[900] = std::numeric_limits<float>::infinity();
  const Candidates c = search(plane, 40, 40, 3, 3, 4, 8, 2);
  EXPECT_LE(c.found(), 16);
  // A window larger than the plane has no interior.
  EXPECT_EQ(search(plane, 40, 40, 25, 3, 4, 2, 2).found(), 0);
}

struct StructureResult {
  std::vector<float> weights, lowPass, residualRms;
};

// Runs the measurement with all weights preset to `start`, since weights are both input and
// output, while the other two planes are only filled. The stack depth must be back at 0
// afterwards, or scratch memory would pile up over repeated calls.
StructureResult structure(const std::vector<float> &plane, int64_t w, int64_t h, const NoiseParameters &noise,
                          float start) {
  StructureResult r{std::vector<float>(size_t(w * h), start), std::vector<float>(size_t(w * h)),
                    std::vector<float>(size_t(w * h))};
  GrowingMemoryStack stack;
  measureDirectionalStructure(plane.data(), r.weights.data(), r.lowPass.data(), r.residualRms.data(), w, h, noise,
                              stack);
  EXPECT_EQ(stack.depth(), 0);
  return r;
}

// The noise is measured on the plane without the edge, so the step added later is judged against
// the noise alone and does not inflate its own threshold.
TEST(MeasureDirectionalStructureTest, NoiseKeepsWeightsAndEdgesRemoveThem) {
  const int64_t w = 128, h = 96;
  const std::vector<float> noisePlane = makeNoisePlane(w, h, 4.0f, 31, 100.0f);
  NoiseParameters noise;
  GrowingMemoryStack stack;
  measurePlaneNoise(noisePlane.data(), w, h, noise, 2, 3, stack);

  const StructureResult flat = structure(noisePlane, w, h, noise, 1.0f);
  double sum = 0;
  for (float v : flat.weights) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    sum += v;
  }
  EXPECT_GT(sum / double(w * h), 0.8);
  EXPECT_NEAR(flat.lowPass[size_t(50 * w + 60)], 100.0f, 4.0f);
  EXPECT_GT(flat.residualRms[size_t(50 * w + 60)], 0.0f);

  std::vector<float> edge = noisePlane;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = w / 2; x < w; ++x)
      edge[size_t(y * w + x)] += 80.0f;
  const StructureResult edged = structure(edge, w, h, noise, 1.0f);
  double along = 0;
  // Averages the four columns 62 to 65 around the step at x = 64 over rows 8 to 87, 320 weights in
  // all. The outer rows are left out to keep the plane's border from influencing the result.
  for (int64_t y = 8; y < h - 8; ++y)
    for (int64_t x = w / 2 - 2; x < w / 2 + 2; ++x)
      along += edged.weights[size_t(y * w + x)];
  EXPECT_LT(along / double((h - 16) * 4), 0.1);

  // Weights are only ever multiplied: a start of 0.5 never rises.
  const StructureResult half = structure(edge, w, h, noise, 0.5f);
  for (float v : half.weights)
    ASSERT_LE(v, 0.5f);
}

TEST(MeasureDirectionalStructureTest, NonFiniteSamplesGiveNoRaisedWeights) {
  std::vector<float> plane = makeNoisePlane(48, 40, 4.0f, 6);
  NoiseParameters noise;
  GrowingMemoryStack stack;
  measurePlaneNoise(plane.data(), 48, 40, noise, 2, 3, stack);
  // The bad samples go in after the noise measurement, so the noise parameters come from finite
  // data only.
  plane[500] = std::numeric_limits<float>::quiet_NaN();
  plane[900] = std::numeric_limits<float>::infinity();
  const StructureResult r = structure(plane, 48, 40, noise, 1.0f);
  // The condition is written as a negated comparison because a NaN weight compares false and
  // passes; what is ruled out is a weight raised above its start of 1.
  for (float v : r.weights)
    ASSERT_FALSE(v > 1.0f);
}

using AreaUniformityDeathTest = testing::Test;

// Zero bins and zero candidates per bin are each refused. EXPECT_DEATH runs the call in a child
// process and matches the message on its error output, so the one-element arrays are never filled
// in this process.
TEST_F(AreaUniformityDeathTest, RefusesEmptyCandidateLists) {
  const std::vector<float> plane(64, 0.0f);
  int64_t xs[1], ys[1];
  float means[1], deviations[1];
  EXPECT_DEATH(findUniformAreaCandidates(plane.data(), 8, 8, 1, 1, 1, 0, 1, xs, ys, means, deviations),
               "candidate count out of range");
  EXPECT_DEATH(findUniformAreaCandidates(plane.data(), 8, 8, 1, 1, 1, 1, 0, xs, ys, means, deviations),
               "candidate count out of range");
}

} // namespace
