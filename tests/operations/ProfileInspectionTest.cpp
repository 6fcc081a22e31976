// The profile page's inspection: frequency images, display levels and the noise-sample check.
#include "engine/operations/ProfileInspection.h"

#include "engine/filter/FrequencyComponents.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Runs the engine's inspection calls on synthetic images and compares the results with values
// worked out here by lower-level routines such as the component split, the row quantiles and the
// plane noise measurement. Each engine owns a profile whose colour mode is set on construction, 1
// by default, before an inspection call can read it. Thread counts are set by a scope that stays
// alive around the calls, and output images are kept outside it so that runs can be compared
// afterwards. Two small helpers view image planes as floats and compare them bit by bit, so they
// suit float images only.
struct Engine : EngineWithOwnProfile {
  explicit Engine(int32_t colorMode = 1) { profile->colorMode = colorMode; }
};

bool samePlanes(const Image &a, const Image &b, int planes) {
  // The byte count comes from the first image alone and assumes floats, so the caller has to make
  // sure that both images have the same size and type.
  const size_t bytes = size_t(a.width * a.height) * sizeof(float);
  // Grey results are compared with a count of 1, colour results with 3. Comparing bits is stricter
  // than ==, as 0.0 and -0.0 differ.
  for (int k = 0; k < planes; ++k)
    if (std::memcmp(a.planes[k], b.planes[k], bytes) != 0)
      return false;
  return true;
}

const float *floats(const Image &image, int k) {
  // This is a view into the image's own memory, not a copy; it ends when the image is freed or
  // allocated anew.
  return reinterpret_cast<const float *>(image.planes[k]);
}

// The thread sanitizer tree keeps the cases whose threads matter; the others measure for minutes there.
#ifdef ZI_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-result case: run in the other trees"
#else
#define SKIP_UNDER_TSAN() static_cast<void>(0)
#endif

TEST(FrequencyImages, SameBitsForOneAndManyProfileThreads) {
  Image source;
  makeSyntheticImage(source, 1000, 777, kSampleUInt16, false, false, 3);
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    // Declared outside the thread loop because both runs are needed after their engines are gone.
    Image out[2][3];
    const int64_t counts[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
      ProfileThreadsScope threads(counts[t]);
      Engine e;
      // The last argument asks for grey output, and mode 1 is paired with it here. That is why the
      // checks below expect the grey flag and compare a single plane for mode 1.
      ASSERT_TRUE(e.engine->computeFrequencyImages(source, &out[t][0], &out[t][1], &out[t][2], mode, mode == 1));
      EXPECT_NEAR(readProgressCounter(e.engine.get()), 1.0f, 1e-5f);
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(out[0][c].sampleType, kSampleFloat);
      EXPECT_EQ(out[0][c].gray, mode == 1);
      EXPECT_EQ(out[0][c].width, 1000);
      EXPECT_EQ(out[0][c].height, 777);
      EXPECT_TRUE(samePlanes(out[0][c], out[1][c], mode == 1 ? 1 : 3)) << c;
    }
  }
}

TEST(FrequencyImages, TilesMatchTheWholePlaneSplit) {
  SKIP_UNDER_TSAN();
  // Mode 0 (levels 0 to 2): a tile border of 64 holds all their context, so the tiled run equals the
  // split of the whole channel.
  ProfileThreadsScope threads(3);
  Image source;
  makeSyntheticImage(source, 600, 400, kSampleUInt8, false, false, 5);
  Engine e;
  Image y;
  // Null pointers leave out the other two channels, so only the first one is split.
  ASSERT_TRUE(e.engine->computeFrequencyImages(source, &y, nullptr, nullptr, 0, false));
  const int64_t n = 600 * 400;
  std::vector<float> p(3 * size_t(n)), components(3 * size_t(n));
  source.copyToFloatPlanes(&p[0], &p[size_t(n)], &p[2 * size_t(n)]);
  // The conversion works in place, its outputs being the same planes as its inputs. Afterwards the
  // first n floats are the channel that the split below reads.
  convertRgbToLumaChroma(&p[0], &p[size_t(n)], &p[2 * size_t(n)], &p[0], &p[size_t(n)], &p[2 * size_t(n)], n);
  GrowingMemoryStack stack;
  // The whole 600 x 400 plane goes through one call, without tiles. The three components land end
  // to end, so pixel i of component k is at k * n + i.
  extractFrequencyComponents(p.data(), components.data(), false, false, 600, 400, &stack);
  double worst = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int64_t i = 0; i < n; ++i)
      worst = std::max(worst, double(std::fabs(floats(y, k)[i] - components[size_t(k * n + i)])));
  // The largest difference over all three components is bounded, not the bits: the tiled run works
  // on other extents than the single split.
  EXPECT_LT(worst, 1e-3);
}

TEST(FrequencyImages, RequestedOutputsOnlySmallSourcesAndStops) {
  ProfileThreadsScope threads(2);
  Image source;
  makeSyntheticImage(source, 300, 200, kSampleUInt8, false, false, 2);
  Engine e;
  Image all[3];
  ASSERT_TRUE(e.engine->computeFrequencyImages(source, &all[0], &all[1], &all[2], 0, false));
  Image only;
  // The result must not depend on which outputs are asked for, so the second channel alone has to
  // equal the one from the full run.
  ASSERT_TRUE(e.engine->computeFrequencyImages(source, nullptr, &only, nullptr, 0, false));
  EXPECT_TRUE(samePlanes(only, all[1], 3));

  Image low, untouched[2];
  makeSyntheticImage(low, 300, 47, kSampleUInt8, false, false, 2);
  // A height of 47 is refused in mode 1. The refusal must come before the outputs are allocated,
  // which the two hasPixels checks show.
  EXPECT_FALSE(e.engine->computeFrequencyImages(low, &untouched[0], &untouched[1], nullptr, 1, false));
  EXPECT_FALSE(untouched[0].hasPixels);
  EXPECT_FALSE(untouched[1].hasPixels);

  Image big, stopped;
  makeSyntheticImage(big, 1600, 1200, kSampleUInt8, false, false, 4);
  StopAtProgress stop(*e.engine, 0.2f);
  EXPECT_FALSE(e.engine->computeFrequencyImages(big, &stopped, nullptr, nullptr, 0, false));
  // The stop is triggered by progress passing 0.2, so the counter ends above that. Staying under
  // 1.0 shows that the remaining work was given up.
  EXPECT_GT(readProgressCounter(e.engine.get()), 0.2f);
  EXPECT_LT(readProgressCounter(e.engine.get()), 1.0f);
}

TEST(DisplayLevels, ExpansionRule) {
  struct Case {
    float low, high;
    int k;
    float expectedLow, expectedHigh;
  } cases[] = {
      {100.0f, 110.0f, 1, 65.0f, 145.0f},
      {100.0f, 110.0f, 2, 25.0f, 185.0f},
      {50.0f, 50.009f, 1, 50.0045f, 50.0045f},
      {-2.0f, 2.0f, 1, -16.0f, 16.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.low);
    // expandLevels changes its arguments in place, so it gets copies and the table stays as
    // written.
    float low = c.low, high = c.high;
    // The range becomes its midpoint plus and minus 4 k times its width. For 100 to 110 and k = 1
    // that is 105 - 40 = 65 and 105 + 40 = 145; k = 2 doubles the reach to 80. A width of 0.009
    // counts as no spread, and both ends fall on the midpoint 50.0045.
    expandLevels(low, high, c.k);
    EXPECT_NEAR(low, c.expectedLow, 1e-4);
    EXPECT_NEAR(high, c.expectedHigh, 1e-4);
  }
}

/// A float image of three different seeded noise planes (plane p: mean 10 p, sigma 1 + p).
void makeLevelImage(Image &image, int64_t w, int64_t h) {
  image.allocate(w, h, kSampleFloat, false, false, false);
  for (int p = 0; p < 3; ++p) {
    const std::vector<float> plane = makeNoisePlane(w, h, 1.0f + float(p), uint32_t(11 + p), 10.0f * float(p));
    std::memcpy(image.planes[p], plane.data(), plane.size() * sizeof(float));
  }
}

TEST(DisplayLevels, QuantilesSpreadAndTailClamp) {
  Image image;
  makeLevelImage(image, 320, 240);
  const int64_t n = 320 * 240;
  // Kept to show at the end that finding the quantiles left the image's samples as they were.
  std::vector<uint8_t> before[3];
  for (int p = 0; p < 3; ++p)
    before[p].assign(image.planes[p], image.planes[p] + n * 4);
  float q[3][2];
  for (int p = 0; p < 3; ++p) {
    q[p][0] = rowQuantile(floats(image, p), false, 1, n, 0.3f);
    q[p][1] = rowQuantile(floats(image, p), false, 1, n, 0.7f);
  }
  const float q1 = rowQuantile(floats(image, 0), false, 1, n, 0.01f);
  const float q99 = rowQuantile(floats(image, 0), false, 1, n, 0.99f);
  for (const int64_t threads : {1, 4}) {
    ProfileThreadsScope scope(threads);
    Engine e;
    float low[3], high[3];
    // With false, each plane takes its 0.3 and 0.7 quantiles and expands them with k = 1.
    e.engine->computeLevels(image, low, high, false);
    for (int p = 0; p < 3; ++p) {
      float l = q[p][0], hi = q[p][1];
      expandLevels(l, hi, 1);
      EXPECT_FLOAT_EQ(low[p], l) << p;
      EXPECT_FLOAT_EQ(high[p], hi) << p;
    }
    e.engine->computeLevels(image, low, high, true);
    // With true, planes 1 and 2 are expanded with k = 2, while plane 0 keeps k = 1 and is then
    // clamped.
    for (int p = 1; p < 3; ++p) {
      float l = q[p][0], hi = q[p][1];
      expandLevels(l, hi, 2);
      EXPECT_FLOAT_EQ(low[p], l) << p;
      EXPECT_FLOAT_EQ(high[p], hi) << p;
    }
    // Plane 0 spread by 8 reaches past its 0.01 and 0.99 quantiles: clamped to them.
    float l0 = q[0][0], h0 = q[0][1];
    expandLevels(l0, h0, 1);
    // These two assertions make sure the clamp has something to do. For normal noise of sigma 1
    // the 0.3 and 0.7 quantiles are about -0.52 and 0.52, so the expanded range reaches about 4.2
    // either way, past the outer quantiles near 2.3.
    ASSERT_LT(l0, q1);
    ASSERT_GT(h0, q99);
    EXPECT_FLOAT_EQ(low[0], q1);
    EXPECT_FLOAT_EQ(high[0], q99);
  }
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(std::memcmp(before[p].data(), image.planes[p], size_t(n) * 4), 0) << p;

  // A constant plane has no spread: 0 and 0.
  Image constant;
  constant.allocate(64, 64, kSampleFloat, true, false, false);
  std::fill(reinterpret_cast<float *>(constant.planes[0]), reinterpret_cast<float *>(constant.planes[0]) + 64 * 64,
            42.0f);
  Engine e;
  float low[3], high[3];
  e.engine->computeLevels(constant, low, high, true);
  // Three pairs are written even though the image is grey and has one plane of its own.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(low[p], 0.0f);
    EXPECT_EQ(high[p], 0.0f);
  }
}

TEST(NoiseSampleCheck, SmallFlatAndGradientAreas) {
  SKIP_UNDER_TSAN();
  Engine e;
  uint8_t u[3];
  // A negative start value shows whether the call writes the amount at all, as the first case
  // expects exactly 0.
  float amount = -1.0f;
  {
    SCOPED_TRACE("15 x 400: too narrow to judge");
    Image area;
    makeFlatPatchImage(area, 15, 400, kSampleUInt8, 120.0f, 30.0f);
    e.engine->checkNoiseSample(area, u[0], u[1], u[2], amount);
    // With flags of 0 or 1, a sum of 3 means that all three are set: an area too narrow to judge
    // is not reported as uneven.
    EXPECT_EQ(u[0] + u[1] + u[2], 3);
    EXPECT_EQ(amount, 0.0f);
  }
  {
    SCOPED_TRACE("flat noisy patch");
    Image area;
    makeFlatPatchImage(area, 128, 128, kSampleUInt16, 120.0f, 5.0f);
    e.engine->checkNoiseSample(area, u[0], u[1], u[2], amount);
    EXPECT_EQ(u[0] + u[1] + u[2], 3);
    const int64_t n = 128 * 128;
    std::vector<float> p(3 * size_t(n));
    area.copyToFloatPlanes(&p[0], &p[size_t(n)], &p[2 * size_t(n)]);
    GrowingMemoryStack stack;
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) {
      NoiseParameters set;
      measurePlaneNoise(&p[size_t(c * n)], 128, 128, set, 5, 0, stack);
      // The expected amount is the root of the summed squares of the first five values of each
      // channel, 15 terms in all.
      for (int i = 0; i < 5; ++i)
        sum += double(set.values[i]) * set.values[i];
    }
    EXPECT_GT(amount, 0.0f);
    EXPECT_FLOAT_EQ(amount, float(std::sqrt(sum)));
  }
  {
    SCOPED_TRACE("strong gradient, its curvature growing across the area");
    Image area;
    area.allocate(128, 128, kSampleFloat, false, false, false);
    const std::vector<float> noise = makeNoisePlane(128, 128, 2.0f, 9, 0.0f);
    for (int p = 0; p < 3; ++p) {
      float *f = reinterpret_cast<float *>(area.planes[p]);
      // The fourth power keeps the left side nearly flat and bends ever faster: 20 at x = 0, about
      // 33 in the middle and 230 at x = 127. All three planes get the same noise of sigma 2.
      for (int64_t y = 0; y < 128; ++y)
        for (int64_t x = 0; x < 128; ++x)
          f[y * 128 + x] = 20.0f + 210.0f * std::pow(float(x) / 127.0f, 4.0f) + noise[size_t(y * 128 + x)];
    }
    e.engine->checkNoiseSample(area, u[0], u[1], u[2], amount);
    EXPECT_EQ(u[0], 0);
  }
}

} // namespace
