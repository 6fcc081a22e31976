// Auto Profile and the uniform-area search on small images: size limits, the calibration size,
// stops, bad samples and the brightness-noise curve.
#include "engine/operations/FlatAreaSearch.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"
#include "tests/support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Engine = EngineWithOwnProfile;

/// The profile's own bytes (the record without its EXIF block) and its sample planes.
std::vector<uint8_t> profileBytes(const DeviceNoiseProfile &p) {
  const auto *b = reinterpret_cast<const uint8_t *>(&p);
  std::vector<uint8_t> out(b + offsetof(DeviceNoiseProfile, sampleWidth), b + offsetof(DeviceNoiseProfile, exifBlock));
  for (int k = 0; k < 3; ++k)
    if (p.samplePlanes[k] && p.samplePlaneSizes[k] > 0)
      out.insert(out.end(), p.samplePlanes[k], p.samplePlanes[k] + p.samplePlaneSizes[k]);
  return out;
}

bool noiseSetsFinite(const DeviceNoiseProfile &p) {
  for (const NoiseParameters &set : p.noiseSets)
    for (float v : set.values)
      if (!std::isfinite(v))
        return false;
  return true;
}

// The thread sanitizer tree keeps the cases whose threads matter; the others measure for minutes there.
#ifdef ZI_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-result case: run in the other trees"
#else
#define SKIP_UNDER_TSAN() static_cast<void>(0)
#endif

TEST(AutoProfile, SmallImages) {
  SKIP_UNDER_TSAN();
  ProfileThreadsScope threads(2);
  {
    SCOPED_TRACE("64 x 64 noise: sizes 64 and 48, any area under 128");
    Engine e;
    Image image;
    makeFlatPatchImage(image, 64, 64, kSampleUInt16, 120.0f, 5.0f);
    int64_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(e.engine->findFlatArea(image, false, x, y, w, h), kFlatAreaTooSmall);
    EXPECT_TRUE(w == 64 || w == 48) << w;
    EXPECT_EQ(h, w);
    EXPECT_FLOAT_EQ(readProgressCounter(e.engine.get()), 1.0f);
    EXPECT_EQ(e.engine->autoProfile(image), 8);
    EXPECT_EQ(e.profile->built, 1);
  }
  {
    SCOPED_TRACE("50 x 50: nothing built");
    Engine e;
    Image image;
    makeFlatPatchImage(image, 50, 50, kSampleUInt8, 120.0f, 5.0f);
    const std::vector<uint8_t> before = profileBytes(*e.profile);
    EXPECT_EQ(e.engine->autoProfile(image), 4);
    EXPECT_EQ(e.profile->built, 0);
    EXPECT_EQ(profileBytes(*e.profile), before);
  }
  {
    SCOPED_TRACE("no size fits: code 1, outputs untouched");
    Engine e;
    Image image;
    makeFlatPatchImage(image, 47, 400, kSampleUInt8, 120.0f, 5.0f);
    int64_t x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(e.engine->findFlatArea(image, false, x, y, w, h), kFlatAreaNone);
    EXPECT_EQ(w, -1);
    EXPECT_FLOAT_EQ(readProgressCounter(e.engine.get()), 1.0f);
  }
}

TEST(AutoProfile, CalibrationSizeIsAShareOfTheWidth) {
  SKIP_UNDER_TSAN();
  ProfileThreadsScope threads(2);
  Engine e;
  Image image;
  int64_t x = -1, y = -1, w = -1, h = -1;
  // 0.18 x 355 = 63.9: under 64.
  makeFlatPatchImage(image, 355, 200, kSampleUInt8, 120.0f, 5.0f);
  EXPECT_EQ(e.engine->findFlatArea(image, true, x, y, w, h), kFlatAreaNone);
  EXPECT_EQ(w, -1);
  makeFlatPatchImage(image, 356, 200, kSampleUInt8, 120.0f, 5.0f);
  EXPECT_EQ(e.engine->findFlatArea(image, true, x, y, w, h), kFlatAreaTooSmall);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_GE(x, 0);
  EXPECT_LE(x + w, 356);
}

TEST(AutoProfile, BadSamplesGiveACodeAndNoNaN) {
  SKIP_UNDER_TSAN();
  ProfileThreadsScope threads(2);
  {
    SCOPED_TRACE("constant: every plane clipped, no candidate");
    Engine e;
    Image image;
    image.allocate(300, 200, kSampleUInt8, false, false, false);
    for (int p = 0; p < 3; ++p)
      std::memset(image.planes[p], 77, 300 * 200);
    int64_t x, y, w, h;
    EXPECT_EQ(e.engine->findFlatArea(image, false, x, y, w, h), kFlatAreaNone);
    EXPECT_EQ(e.engine->autoProfile(image), 4);
    EXPECT_EQ(e.profile->built, 0);
  }
  {
    SCOPED_TRACE("float with NaN and negative samples");
    Engine e;
    Image image;
    makeFlatPatchImage(image, 300, 200, kSampleFloat, 120.0f, 5.0f);
    for (int p = 0; p < 3; ++p) {
      float *f = reinterpret_cast<float *>(image.planes[p]);
      for (int64_t i = 0; i < 300 * 200; i += 97)
        f[i] = (i / 97) % 2 ? std::numeric_limits<float>::quiet_NaN() : -40.0f;
    }
    const int32_t result = e.engine->autoProfile(image);
    EXPECT_TRUE(result == 1 || result == 2 || result == 4 || result == 8 || result == 16 || result == 32) << result;
    if (e.profile->built) {
      EXPECT_TRUE(noiseSetsFinite(*e.profile));
    }
  }
}

// The stop check stops a run at its first check once the progress passes the threshold.
TEST(AutoProfile, StopsLeaveTheProfileUnchanged) {
  ProfileThreadsScope threads(2);
  Image image;
  makeSceneImage(image, 640, 480, kSampleUInt8);
  // During the curve (progress under 0.8), then in the candidate loop (from 0.9).
  for (const float threshold : {0.01f, 0.9f}) {
    SCOPED_TRACE(threshold);
    {
      Engine e;
      int64_t x = -1, y = -1, w = -1, h = -1;
      StopAtProgress stop(*e.engine, threshold);
      EXPECT_EQ(e.engine->findFlatArea(image, false, x, y, w, h), kFlatAreaCancelled);
      EXPECT_EQ(w, -1);
      EXPECT_GT(readProgressCounter(e.engine.get()), threshold);
      EXPECT_LT(readProgressCounter(e.engine.get()), 1.0f);
    }
    {
      Engine e;
      const std::vector<uint8_t> before = profileBytes(*e.profile);
      StopAtProgress stop(*e.engine, threshold);
      EXPECT_EQ(e.engine->autoProfile(image), 2);
      EXPECT_EQ(profileBytes(*e.profile), before);
    }
  }
}

TEST(AutoProfile, StopDuringTheCandidatePassAtEightThreads) {
  // Every size's candidates are measured in one pass; the progress passes 0.9 at the first one
  // measured, and the runners test for the stop before each candidate they take: with more
  // candidates than runners, some runner takes one after the first is measured.
  ProfileThreadsScope threads(8);
  Image image;
  makeSceneImage(image, 640, 480, kSampleUInt16);
  int64_t x = -1, y = -1, w = -1, h = -1;
  {
    Engine whole;
    FlatAreaReport report;
    findFlatArea(*whole.engine, image, false, x, y, w, h, &report);
    ASSERT_GT(report.candidates, 8);
  }
  Engine e;
  x = y = w = h = -1;
  {
    StopAtProgress stop(*e.engine, 0.9f);
    EXPECT_EQ(e.engine->findFlatArea(image, false, x, y, w, h), kFlatAreaCancelled);
  }
  EXPECT_EQ(w, -1);
  EXPECT_GT(readProgressCounter(e.engine.get()), 0.9f);
  EXPECT_LT(readProgressCounter(e.engine.get()), 1.0f);
}

TEST(AutoProfile, SameAreaForOneAndManyProfileThreads) {
  Image image;
  makeSceneImage(image, 112, 84, kSampleUInt16);
  // 1 and 4 threads measure one and two candidates at a time.
  const int64_t counts[2] = {1, 4};
  FlatAreaReport reports[2];
  for (int t = 0; t < 2; ++t) {
    ProfileThreadsScope threads(counts[t]);
    Engine e;
    int64_t x = 0, y = 0, w = 0, h = 0;
    findFlatArea(*e.engine, image, false, x, y, w, h, &reports[t]);
  }
  ASSERT_NE(reports[0].code, kFlatAreaNone);
  const FlatAreaReport &one = reports[0], &four = reports[1];
  EXPECT_EQ(four.code, one.code);
  EXPECT_EQ(four.area.x, one.area.x);
  EXPECT_EQ(four.area.y, one.area.y);
  EXPECT_EQ(four.area.width, one.area.width);
  EXPECT_EQ(four.area.height, one.area.height);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(four.scores[c], one.scores[c]) << c;
}

// The search measures only what its scores read, and the build reuses the search's scratch: Auto
// Profile's profile must still be the one a build of the found area makes afresh, in every colour
// model, on one runner and on several.
TEST(AutoProfile, ProfileIsAFreshBuildOfTheFoundArea) {
  SKIP_UNDER_TSAN();
  struct Case {
    int32_t model;
    SampleType type;
    int64_t threads;
  };
  const Case cases[] = {
      {0, kSampleUInt16, 1},
      {1, kSampleUInt16, 4},
      {2, kSampleFloat, 2},
      {1, kSampleUInt8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    SCOPED_TRACE(c.threads);
    Image image;
    makeSceneImage(image, 128, 96, c.type);
    ProfileThreadsScope threads(c.threads);
    Engine searched, fresh;
    searched.profile->colorMode = c.model;
    fresh.profile->colorMode = c.model;
    FlatAreaReport report;
    const int32_t result = autoProfile(*searched.engine, image, false, &report);
    ASSERT_TRUE(result == 1 || result == 8 || result == 16 || result == 32) << result;
    Image area;
    image.copyRectTo(report.area.x, report.area.y, report.area.width, report.area.height, area, image.sampleType);
    ASSERT_TRUE(fresh.engine->buildProfile(area, true));
    EXPECT_TRUE(profileBytes(*searched.profile) == profileBytes(*fresh.profile));
    EXPECT_EQ(std::memcmp(searched.profile->noiseSets, fresh.profile->noiseSets, sizeof fresh.profile->noiseSets), 0);
  }
}

// Candidates whose score provably cannot win are left partly unmeasured; the loop must choose as the
// one that measures every candidate, whatever the thread count and so whichever finish first.
TEST(AutoProfile, PrunedCandidateLoopChoosesAsTheFullLoop) {
  struct Case {
    const char *name;
    SampleType type;
    bool clipped;
    bool noPatch;
    bool calibration;
    int64_t width;
  };
  // Small scenes: every candidate is measured once per thread count.
  const Case cases[] = {
      {"patch 16-bit", kSampleUInt16, false, false, false, 200},
      {"texture 8-bit", kSampleUInt8, false, true, false, 160},
      {"clipped float", kSampleFloat, true, false, false, 160},
      {"patch calibration", kSampleUInt16, false, false, true, 360},
  };
  int64_t pruned = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SceneOptions options;
    options.clipped = c.clipped;
    options.noPatch = c.noPatch;
    Image image;
    makeSceneImage(image, c.width, c.width * 3 / 4, c.type, options);
    FlatAreaReport full;
    {
      ProfileThreadsScope threads(2);
      Engine e;
      int64_t x = 0, y = 0, w = 0, h = 0;
      findFlatArea(*e.engine, image, c.calibration, x, y, w, h, &full, true);
    }
    EXPECT_EQ(full.prunedCandidates, 0);
    ASSERT_GT(full.candidates, 1);
    for (int64_t threadCount : {1, 2, 8}) {
      SCOPED_TRACE(threadCount);
      ProfileThreadsScope threads(threadCount);
      Engine e;
      int64_t x = 0, y = 0, w = 0, h = 0;
      FlatAreaReport report;
      EXPECT_EQ(findFlatArea(*e.engine, image, c.calibration, x, y, w, h, &report), full.code);
      EXPECT_EQ(report.area.x, full.area.x);
      EXPECT_EQ(report.area.y, full.area.y);
      EXPECT_EQ(report.area.width, full.area.width);
      EXPECT_EQ(report.area.height, full.area.height);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(report.scores[k], full.scores[k]) << k;
      EXPECT_EQ(report.candidates, full.candidates);
      EXPECT_LE(report.measuredPlanes, full.measuredPlanes);
      pruned += report.prunedCandidates;
    }
  }
  // The cases exercise the pruning, not only the full measurement.
  EXPECT_GT(pruned, 0);
}

TEST(AutoProfile, CurveOfFlatNoiseIsFlatAndThreadCountFree) {
  Image image;
  makeFlatPatchImage(image, 400, 300, kSampleUInt16, 100.0f, 6.0f);
  double values[2][3];
  const int64_t counts[2] = {1, 3};
  for (int t = 0; t < 2; ++t) {
    ProfileThreadsScope threads(counts[t]);
    Engine e;
    e.engine->progressWeight = 0.8f;
    LinearInterpolator<double> curve;
    ASSERT_TRUE(e.engine->measureBrightnessNoiseCurve(image, curve));
    // The whole image is measured: the progress reaches the weight.
    EXPECT_NEAR(readProgressCounter(e.engine.get()), 0.8f, 1e-4f);
    // Only bin 3 (96..127) holds samples: the curve is flat at its level.
    values[t][0] = curve.evaluate(16.0);
    values[t][1] = curve.evaluate(100.0);
    values[t][2] = curve.evaluate(250.0);
    EXPECT_GT(values[t][1], 0.0);
    EXPECT_NEAR(values[t][0], values[t][1], 1e-9);
    EXPECT_NEAR(values[t][2], values[t][1], 1e-9);
  }
  EXPECT_EQ(std::memcmp(values[0], values[1], sizeof values[0]), 0);

  // Twice the noise, twice the level.
  Image noisier;
  makeFlatPatchImage(noisier, 400, 300, kSampleUInt16, 100.0f, 12.0f);
  Engine e;
  LinearInterpolator<double> curve;
  ASSERT_TRUE(e.engine->measureBrightnessNoiseCurve(noisier, curve));
  EXPECT_NEAR(curve.evaluate(100.0) / values[0][1], 2.0, 0.2);
}

} // namespace
