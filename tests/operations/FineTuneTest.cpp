// Fine-Tune: levels by area size, factors, update modes, clipping, stops and unusable profiles.
#include "engine/operations/NoiseEngine.h"

#include "engine/foundation/Image.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Built on first use and shared by the whole suite: the static's initialiser runs once, and later
// calls return the same object. The tests copy from it and don't change it.
const DeviceNoiseProfile &referenceProfile() {
  static const std::unique_ptr<DeviceNoiseProfile> profile = [] {
    auto p = std::make_unique<DeviceNoiseProfile>();
    NoiseEngine engine;
    // The engine gets only a raw pointer. The profile lives on the heap, so moving the unique_ptr
    // out on return leaves its address unchanged.
    engine.setProfile(p.get());
    Image sample;
    makeFlatPatchImage(sample, 256, 256, kSampleUInt8, 128.0f, 6.0f, 3);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
    // this lambda returns the profile.
    EXPECT_TRUE(engine.buildProfile(sample, true));
    return p;
  }();
  return *profile;
}

// Each test works on its own copy, so edits to levels or noise sets can't leak into another test
// through the shared reference.
struct Engine : EngineWithOwnProfile {
  Engine() { profile->copyFrom(referenceProfile()); }
};

} // namespace

TEST(FineTune, LevelsFollowTheAreaSize) {
  // The shorter side decides, not the pixel count: 20 x 300 and 70 x 90 hold about 6,000 pixels
  // each, yet expect one level and three.
  const struct {
    int64_t w, h;
    int levels;
  } cases[] = {{20, 300, 1}, {300, 300, 5}, {70, 90, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.w);
    Engine e;
    e.profile->levels.fineTuneState = 3;
    Image area;
    makeFlatPatchImage(area, c.w, c.h, kSampleUInt16, 100.0f, 6.0f, 5);
    GrowingMemoryStack stack;
    ASSERT_TRUE(e.engine->fineTune(area, &stack));
    // Everything taken from the caller's stack must be given back by the time the call returns.
    EXPECT_EQ(stack.depth(), 0);
    EXPECT_EQ(e.profile->levels.undoAvailable, 1);
    EXPECT_NEAR(readProgressCounter(e.engine.get()), 1.0f, 1e-5f);
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      const LevelMeasurement &r = e.profile->levels.live[p][3];
      EXPECT_EQ(r.measured, 1u);
      // Area and reference are made with the same 6.0, so the measured value should lie near 1.
      EXPECT_NEAR(r.value, 1.0f, 0.25f);
      double sum = 0.0;
      for (int i = 0; i < c.levels; ++i)
        sum += r.factors[i];
      // Factors are relative to their own mean over the measured levels, so value alone carries
      // the overall strength. Levels beyond the measured ones keep a neutral 1.
      EXPECT_NEAR(sum / c.levels, 1.0, 1e-5);
      for (int i = c.levels; i < 5; ++i)
        EXPECT_EQ(r.factors[i], 1.0f);
      if (c.levels == 1) {
        EXPECT_EQ(r.factors[0], 1.0f);
      }
    }
  }
}

TEST(FineTune, KeepLargerLeavesALargerTrustedRecordButTakesTheUndoCopy) {
  Engine e;
  e.profile->levels.fineTuneState = 0;
  for (auto &plane : e.profile->levels.live) {
    // Far above the roughly 1 this area would measure, so mode 0 has to keep the stored record.
    plane[3].value = 5.0f;
    plane[3].measured = 1;
  }
  const LevelMeasurements before = e.profile->levels;
  Image area;
  makeFlatPatchImage(area, 64, 64, kSampleUInt8, 100.0f, 6.0f, 6);
  ASSERT_TRUE(e.engine->fineTune(area, nullptr));
  EXPECT_EQ(std::memcmp(e.profile->levels.live, before.live, sizeof before.live), 0);
  EXPECT_EQ(e.profile->levels.undoAvailable, 1);
  // The undo copy holds the table as it was before the call, even when the call changes no live
  // record.
  EXPECT_EQ(std::memcmp(e.profile->levels.undoCopy, before.live, sizeof before.live), 0);
}

TEST(FineTune, ClippedPlaneIsStoredExcludedAndAveragingKeepsATrustedRecord) {
  // Plane 1 at the top of the range: more than a third of its samples sit in the last bin.
  FlatPatch patch;
  patch.width = patch.height = 64;
  patch.mean[0] = patch.mean[2] = 150.0f;
  patch.mean[1] = 255.0f;
  patch.sigma = 3.0f;
  Image area;
  makePatchImage(area, 64, 64, kSampleUInt8, {patch}, 8);
  {
    Engine e;
    e.profile->levels.fineTuneState = 3;
    ASSERT_TRUE(e.engine->fineTune(area, nullptr));
    // Records are filed by each plane's own brightness: 255 lands in entry 8, 150 in entry 5. The
    // clipped plane is still stored as measured, but marked excluded.
    EXPECT_EQ(e.profile->levels.live[1][8].excluded, 1);
    EXPECT_EQ(e.profile->levels.live[1][8].measured, 1u);
    EXPECT_EQ(e.profile->levels.live[0][5].excluded, 0);
    EXPECT_EQ(e.profile->levels.live[0][5].measured, 1u);
  }
  {
    Engine e;
    e.profile->levels.fineTuneState = 2;
    LevelMeasurement &trusted = e.profile->levels.live[1][8];
    trusted.value = 0.9f;
    trusted.measured = 2;
    const LevelMeasurement before = trusted;
    ASSERT_TRUE(e.engine->fineTune(area, nullptr));
    // A byte compare shows that mode 2 blended nothing from the clipped plane into the record.
    EXPECT_EQ(std::memcmp(&e.profile->levels.live[1][8], &before, sizeof before), 0);
  }
}

TEST(FineTune, StopAfterAPlaneLeavesTheTableUnchanged) {
  Image area;
  makeFlatPatchImage(area, 400, 400, kSampleFloat, 100.0f, 6.0f, 7);
  Engine e;
  const LevelMeasurements before = e.profile->levels;
  const uint32_t checksum = e.profile->checksum;
  bool ok = true;
  {
    // Each plane books a third: the stop lands at the check after the first plane.
    StopAtProgress stop(*e.engine, 0.3f);
    ok = e.engine->fineTune(area, nullptr);
    EXPECT_TRUE(stop.fired());
  }
  EXPECT_FALSE(ok);
  // The counter stays at one third, so planes 1 and 2 were never booked.
  EXPECT_NEAR(readProgressCounter(e.engine.get()), 1.0f / 3.0f, 1e-6f);
  // Covers the undo fields as well as the live records: the finished first plane must not reach
  // the table when the pass is stopped.
  EXPECT_EQ(std::memcmp(&e.profile->levels, &before, sizeof before), 0);
  EXPECT_EQ(e.profile->checksum, checksum);
}

TEST(FineTune, AreasUnder16PixelsAreRefused) {
  Engine e;
  const LevelMeasurements before = e.profile->levels;
  // The height of 200 is ample, so the width alone causes the refusal; 15 is the last width below
  // the limit.
  for (const int64_t w : {1, 8, 15}) {
    Image area;
    makeFlatPatchImage(area, w, 200, kSampleUInt8, 100.0f, 6.0f);
    EXPECT_FALSE(e.engine->fineTune(area, nullptr)) << w;
  }
  Image empty;
  EXPECT_FALSE(e.engine->fineTune(empty, nullptr));
  EXPECT_EQ(std::memcmp(&e.profile->levels, &before, sizeof before), 0);
}

TEST(FineTune, UnusableProfileValuesStayOutOfTheMean) {
  Image wide, narrow;
  makeFlatPatchImage(wide, 128, 128, kSampleUInt8, 100.0f, 6.0f, 9);
  makeFlatPatchImage(narrow, 20, 300, kSampleUInt8, 100.0f, 6.0f, 9);
  for (const float v : {0.0f, NoiseParameters::unsetValue, NAN}) {
    SCOPED_TRACE(v);
    // Four levels measured: level 0 of plane 1 has factor 1 and no part in the mean.
    Engine e;
    e.profile->levels.fineTuneState = 3;
    e.profile->noiseSets[1].values[0] = v;
    ASSERT_TRUE(e.engine->fineTune(wide, nullptr));
    const LevelMeasurement &r = e.profile->levels.live[1][3];
    EXPECT_EQ(r.measured, 1u);
    EXPECT_EQ(r.factors[0], 1.0f);
    EXPECT_TRUE(std::isfinite(r.value));
    // Divided by 3, not 4: the mean is taken over the usable levels 1 to 3 only.
    EXPECT_NEAR((r.factors[1] + r.factors[2] + r.factors[3]) / 3.0f, 1.0f, 1e-5f);

    // One level measured, and it is unusable: plane 1 stores nothing, the others do.
    Engine n;
    n.profile->levels.fineTuneState = 3;
    n.profile->noiseSets[1].values[0] = v;
    const LevelMeasurement old = n.profile->levels.live[1][3];
    ASSERT_TRUE(n.engine->fineTune(narrow, nullptr));
    // With its only level unusable, plane 1 has nothing to average, so its old record must survive
    // byte for byte while the call still succeeds.
    EXPECT_EQ(std::memcmp(&n.profile->levels.live[1][3], &old, sizeof old), 0);
    EXPECT_EQ(n.profile->levels.live[0][3].measured, 1u);
    EXPECT_EQ(n.profile->levels.live[2][3].measured, 1u);
  }
}
