// Dori Dida-Zavo: planted noise ratios, block counts per mode, scaling, undo, stops and bad profiles.
#include "engine/operations/NoiseEngine.h"

#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/ProfileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

/// A profile built from a 128 x 128 patch at brightness 128, sigma 6, shared by the tests.
const DeviceNoiseProfile &referenceProfile() {
  // The build runs once, on the first call, and later calls return the same object. A failure
  // inside it is reported in whichever test called first.
  static const std::unique_ptr<DeviceNoiseProfile> profile = [] {
    auto p = std::make_unique<DeviceNoiseProfile>();
    // The engine ends with this lambda while the profile lives on, so the profile is owned here
    // and the engine is only given a pointer.
    NoiseEngine engine;
    engine.setProfile(p.get());
    Image sample;
    makeFlatPatchImage(sample, 128, 128, kSampleUInt8, 128.0f, 6.0f, 3);
    EXPECT_TRUE(engine.buildProfile(sample, true));
    return p;
  }();
  return *profile;
}

// The thread sanitizer tree keeps the cases whose threads matter; the others take minutes there.
#ifdef ZI_TSAN_BUILD
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "single-result case: run in the other trees"
#else
#define SKIP_UNDER_TSAN() static_cast<void>(0)
#endif

struct Engine : EngineWithOwnProfile {
  // Each test works on a copy, because many of them change levels, noise sets or tolerances and
  // the reference is shared.
  Engine() { profile->copyFrom(referenceProfile()); }
};

// Entry i belongs to level i + 1, since the grid has no band for level 0 or level 8.
constexpr float kPlanted[kGridLevels] = {0.6f, 1.0f, 1.4f, 0.8f, 1.0f, 1.2f, 0.7f};

/// Seven bands of two block columns and eight block rows: 16 blocks per brightness level.
void makePlantedGrid(Image &image) {
  // The reference was built at sigma 6, so a band with sigma 6 times the ratio should measure as
  // that ratio: 0.6 is planted as sigma 3.6.
  float sigmas[kGridLevels];
  for (int i = 0; i < kGridLevels; ++i)
    sigmas[i] = 6.0f * kPlanted[i];
  makeGridImage(image, 7 * 64, 256, kSampleUInt8, sigmas, 9);
}

bool sameLive(const LevelMeasurements &a, const LevelMeasurements &b) {
  // Only the live entries are compared; the undo copy and the table's own flags are left out.
  return std::memcmp(a.live, b.live, sizeof a.live) == 0;
}

} // namespace

TEST(PrepareProfile, MeasuresPlantedNoiseRatiosInBothModes) {
  SKIP_UNDER_TSAN();
  Image image;
  makePlantedGrid(image);
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Engine e;
    // Trusted, but no block reaches brightness 256: scaled by the mean change.
    e.profile->levels.live[0][8].value = 2.0f;
    e.profile->levels.live[0][8].measured = 1;
    const LevelMeasurements before = e.profile->levels;
    ASSERT_TRUE(e.engine->prepareProfile(image, mode, nullptr));
    const LevelMeasurements &t = e.profile->levels;
    EXPECT_EQ(t.undoAvailable, 1);
    // The undo copy must be the table from before the run, including the 2.0 set above, not the
    // new measurements.
    EXPECT_EQ(std::memcmp(t.undoCopy, before.live, sizeof t.undoCopy), 0);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kGridLevels; ++i) {
        SCOPED_TRACE(c * 10 + i);
        // Band 0 has brightness 32 and is level 1, hence the shift by one.
        const LevelMeasurement &r = t.live[c][i + 1];
        EXPECT_EQ(r.measured, 1u);
        EXPECT_EQ(r.assigned, 0);
        EXPECT_NEAR(r.value, kPlanted[i], 0.1f * kPlanted[i]);
        EXPECT_TRUE(std::isfinite(r.value));
      }
    // Plane 0's mean change comes from level 4 alone, the only measured level measured again.
    const float g = t.live[0][4].value / 1.0f;
    // Level 4 was planted at 0.8, so g is about 0.8 and the untouched level goes from 2.0 to about
    // 1.6. The same multiplication is repeated here, so the floats must agree exactly.
    EXPECT_EQ(t.live[0][8].value, 2.0f * g);
    // A scaled value is no longer a measurement: it is marked as assigned and its measured count
    // goes back to 0.
    EXPECT_EQ(t.live[0][8].assigned, 1);
    EXPECT_EQ(t.live[0][8].measured, 0u);
    EXPECT_EQ(readProgressCounter(e.engine.get()) > 0.999f, true);
  }
}

TEST(PrepareProfile, OneAndManyThreadsGiveTheSameTable) {
  Image image;
  makePlantedGrid(image);
  std::vector<LevelMeasurements> tables;
  // The table is stored after each run because the profile goes away with its engine.
  for (const int64_t threads : {1, 2, 8}) {
    ProfileThreadsScope scope(threads);
    Engine e;
    ASSERT_TRUE(e.engine->prepareProfile(image, 0, nullptr));
    tables.push_back(e.profile->levels);
  }
  EXPECT_TRUE(sameLive(tables[0], tables[1]));
  EXPECT_TRUE(sameLive(tables[0], tables[2]));
}

TEST(PrepareProfile, FiveBlocksMeasureALevelInMode0Only) {
  SKIP_UNDER_TSAN();
  // One row of blocks: five at brightness 96 (level 3), 24 at 192 (level 6), of which mode 1's
  // stricter tolerances keep more than eight.
  std::vector<FlatPatch> patches(2);
  // The first patch leaves x at its default and ends at column 160, where the second begins.
  // Together they fill 5 + 24 = 29 blocks, the full width of the image.
  patches[0].width = 5 * 32;
  patches[0].height = 32;
  patches[0].mean[0] = patches[0].mean[1] = patches[0].mean[2] = 96.0f;
  patches[1].x = 5 * 32;
  patches[1].width = 24 * 32;
  patches[1].height = 32;
  patches[1].mean[0] = patches[1].mean[1] = patches[1].mean[2] = 192.0f;
  Image image;
  makePatchImage(image, 29 * 32, 32, kSampleUInt16, patches, 4);
  for (const int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Engine e;
    ASSERT_TRUE(e.engine->prepareProfile(image, mode, nullptr));
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(c);
      // Five blocks lie between the two minimums: mode 0 takes a level from four values, mode 1
      // needs eight.
      EXPECT_EQ(e.profile->levels.live[c][3].measured, mode == 0 ? 1u : 0u);
      EXPECT_EQ(e.profile->levels.live[c][6].measured, 1u) ;
      EXPECT_NEAR(e.profile->levels.live[c][6].value, 1.0f, 0.1f);
      // Level 4 is trusted from the build but has no blocks in this image. It is not rescaled,
      // since levels 3 and 6 were unmeasured before and so give no ratio between a new and an old
      // value.
      EXPECT_EQ(e.profile->levels.live[c][4].measured, 1u) << "the built level stays";
    }
    if (mode == 0) {
      EXPECT_NEAR(e.profile->levels.live[1][3].value, 1.0f, 0.1f);
    }
  }
}

TEST(PrepareProfile, GreyImagesMeasureEveryPlane) {
  SKIP_UNDER_TSAN();
  FlatPatch patch;
  patch.width = 16 * 32;
  patch.height = 32;
  // Only the first mean is set, as a grey image has one plane. That plane has to serve all three
  // channels of the table; 160 / 32 gives level 5.
  patch.mean[0] = 160.0f;
  Image image;
  makePatchImage(image, 16 * 32, 32, kSampleUInt8, {patch}, 6, true);
  Engine e;
  ASSERT_TRUE(e.engine->prepareProfile(image, 0, nullptr));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(e.profile->levels.live[c][5].measured, 1u) << c;
    EXPECT_NEAR(e.profile->levels.live[c][5].value, 1.0f, 0.1f) << c;
  }
}

TEST(PrepareProfile, ImagesWithoutBlocksOnlyCompleteTheTable) {
  SKIP_UNDER_TSAN();
  for (const int64_t w : {0, 16, 31}) {
    SCOPED_TRACE(w);
    Engine e;
    // A second measured level next to the built level 4 gives the completion more than one point
    // to work from.
    e.profile->levels.live[2][6].value = 1.5f;
    e.profile->levels.live[2][6].measured = 1;
    LevelMeasurements expected = e.profile->levels;
    // The order matters: the undo copy has to hold the table as it was before the completion fills
    // in levels.
    expected.saveUndoCopy();
    for (int c = 0; c < 3; ++c)
      expected.autoCompleteChannel(c, false);
    // At width 0 the image is never allocated, so an image without pixels takes the same path as
    // one too narrow for a 32-pixel block. Both are expected to return true.
    Image image;
    if (w > 0)
      makeFlatPatchImage(image, w, 300, kSampleFloat, 100.0f, 6.0f);
    ASSERT_TRUE(e.engine->prepareProfile(image, 0, nullptr));
    EXPECT_EQ(std::memcmp(&e.profile->levels, &expected, sizeof expected), 0);
    EXPECT_EQ(e.profile->levels.undoAvailable, 1);
  }
}

TEST(PrepareProfile, StopLeavesTheProfileUnchanged) {
  ProfileThreadsScope scope(2);
  Image image;
  // The temporary vector lives until the end of this full expression, so its data stays valid
  // during the call but must not be kept.
  makeGridImage(image, 1024, 768, kSampleUInt8, std::vector<float>(kGridLevels, 6.0f).data(), 2);
  Engine e;
  const uint32_t checksum = e.profile->checksum;
  const LevelMeasurements before = e.profile->levels;
  bool ok = true;
  {
    StopAtProgress stop(*e.engine, 0.5f);
    ok = e.engine->prepareProfile(image, 1, nullptr);
  }
  // The table and the checksum must both be as before, so a stopped run may not write back part of
  // its measurements, nor leave an undo copy behind.
  EXPECT_FALSE(ok);
  EXPECT_LT(readProgressCounter(e.engine.get()), 1.0f);
  EXPECT_EQ(std::memcmp(&e.profile->levels, &before, sizeof before), 0);
  EXPECT_EQ(e.profile->checksum, checksum);
}

TEST(PrepareProfile, UnusableProfileValuesRecordNoBlocks) {
  SKIP_UNDER_TSAN();
  Image image;
  makePlantedGrid(image);
  const float spoiled[] = {0.0f, NoiseParameters::unsetValue, -0.0f, NAN, INFINITY};
  for (const float v : spoiled) {
    SCOPED_TRACE(v);
    Engine e;
    // A single bad value in one channel's set is enough: the expected table has no new measurement
    // in any of the three channels.
    e.profile->noiseSets[1].values[0] = v;
    LevelMeasurements expected = e.profile->levels;
    expected.saveUndoCopy();
    // The outcome is the same as for an image without blocks: an undo copy, then the completion of
    // each channel from what was already known.
    for (int c = 0; c < 3; ++c)
      expected.autoCompleteChannel(c, false);
    ASSERT_TRUE(e.engine->prepareProfile(image, 0, nullptr));
    EXPECT_EQ(std::memcmp(&e.profile->levels, &expected, sizeof expected), 0);
    for (const auto &plane : e.profile->levels.live)
      for (const LevelMeasurement &r : plane)
        EXPECT_TRUE(std::isfinite(r.value));
  }
}

TEST(PrepareProfile, TolerancesOfAnyValueDoNotBreakTheRun) {
  SKIP_UNDER_TSAN();
  Image image;
  makePlantedGrid(image);
  const float values[] = {0.0f, -1.0f, NAN, INFINITY, 1e30f};
  for (const float v : values) {
    SCOPED_TRACE(v);
    Engine e;
    // All entries of all three planes get the same extreme value. The test asks only that the run
    // ends normally and that no NaN or infinity reaches the table, not which levels are measured.
    for (AFT_NoiseParams &t : e.profile->aftParams)
      for (int i = 0; i < kToleranceEntries; ++i)
        setToleranceEntry(t, i, v);
    ASSERT_TRUE(e.engine->prepareProfile(image, 1, nullptr));
    for (const auto &plane : e.profile->levels.live)
      for (const LevelMeasurement &r : plane)
        EXPECT_TRUE(std::isfinite(r.value));
  }
}

TEST(NoiseConsistencyScore, HandCases) {
  NoiseParameters q;
  // With profile and measurement both at 1.0 each ratio is 1 and each difference 0, so every case
  // below changes just what it is about.
  std::fill(q.values, q.values + NoiseParameters::kLevelValueCount, 1.0f);
  AFT_NoiseParams tight, wide;
  for (int i = 0; i < kToleranceEntries; ++i) {
    setToleranceEntry(tight, i, 1.0f);
    // Limits this wide keep the relative differences from lowering the score, which leaves the
    // ratio at index 5 as the only influence.
    setToleranceEntry(wide, i, 1e6f);
  }
  NoiseParameters m = q;
  EXPECT_EQ(noiseConsistencyScore(m, q, tight, 3.0f, 4.0f), 1.0f);

  // |m5 / q5| against a: 1 up to 0.75 a, 0 from 1.25 a.
  m.values[5] = 0.75f * 3.0f;
  EXPECT_NEAR(noiseConsistencyScore(m, q, wide, 3.0f, 4.0f), 1.0f, 1e-5f);
  // The ramp is (1.25 - r / a) / 0.5 between its ends. With a = 3, a ratio of 3 gives 0.5, while
  // 2.25 still gives 1 and 3.75 gives 0.
  m.values[5] = 1.0f * 3.0f;
  EXPECT_NEAR(noiseConsistencyScore(m, q, wide, 3.0f, 4.0f), 0.5f, 1e-5f);
  m.values[5] = 1.25f * 3.0f;
  EXPECT_NEAR(noiseConsistencyScore(m, q, wide, 3.0f, 4.0f), 0.0f, 1e-5f);

  // A zero value makes the relative difference 10000: at a limit of 10000 the ramp gives 0.5.
  m = q;
  m.values[16] = 0.0f;
  AFT_NoiseParams t = tight;
  // The limit is the tolerance times the last argument: 2500 * 4 = 10000. Value 15 + j is judged
  // by tolerance 33 + j, here with j = 1.
  setToleranceEntry(t, 33 + 1, 2500.0f);
  EXPECT_NEAR(noiseConsistencyScore(m, q, t, 3.0f, 4.0f), 0.5f, 1e-5f);

  // The j loop stops at the first negative value: later differences no longer count.
  m = q;
  // The relative difference is 49 against a limit of 4 * 1, far beyond the ramp's end at 5, so the
  // score is 0.
  m.values[15 + 4] = 50.0f;
  EXPECT_EQ(noiseConsistencyScore(m, q, tight, 3.0f, 4.0f), 0.0f);
  // Index j = 3 comes before the bad j = 4, so the loop ends before reaching it and the score
  // returns to 1.
  m.values[15 + 3] = -1.0f;
  EXPECT_EQ(noiseConsistencyScore(m, q, tight, 3.0f, 4.0f), 1.0f);
  // A negative profile value stops it the same way.
  m.values[15 + 3] = 1.0f;
  NoiseParameters qStop = q;
  qStop.values[15 + 2] = -5.0f;
  EXPECT_EQ(noiseConsistencyScore(m, qStop, tight, 3.0f, 4.0f), 1.0f);
  // A zero tolerance skips its j, and the loop goes on.
  t = tight;
  // This differs from a negative value, which ends the loop: the bad j = 4 is passed over, but a
  // bad j = 5 set afterwards still counts.
  setToleranceEntry(t, 33 + 4, 0.0f);
  EXPECT_EQ(noiseConsistencyScore(m, q, t, 3.0f, 4.0f), 1.0f);
  m.values[15 + 5] = 50.0f;
  EXPECT_EQ(noiseConsistencyScore(m, q, t, 3.0f, 4.0f), 0.0f);
  // Entry j = 0 of each k is never compared.
  m = q;
  m.values[15] = 50.0f;
  // The second group of values starts eight further on, so 15 and 23 are the j = 0 entries of k =
  // 0 and k = 1.
  m.values[15 + 8] = 50.0f;
  EXPECT_EQ(noiseConsistencyScore(m, q, tight, 3.0f, 4.0f), 1.0f);
}

TEST(LevelMeasurementStore, UpdateModeTable) {
  enum Kind { kTrusted, kUnmeasured, kAssigned, kExcluded };
  const float newFactors[5] = {0.5f, 1.5f, 1.0f, 1.0f, 2.0f};
  const struct {
    uint32_t mode;
    Kind kind;
    float newValue;
    bool clipped;
    bool taken;
    bool averaged;
  } cases[] = {
      {0, kTrusted, 3.0f, false, true, false},   {0, kTrusted, 1.0f, false, false, false},
      {0, kTrusted, 3.0f, true, false, false},   {0, kUnmeasured, 1.0f, true, true, false},
      {0, kAssigned, 1.0f, false, true, false},  {0, kExcluded, 1.0f, false, true, false},
      {1, kTrusted, 1.0f, false, true, false},   {1, kTrusted, 3.0f, false, false, false},
      {1, kTrusted, 1.0f, true, false, false},   {1, kExcluded, 3.0f, true, true, false},
      {2, kTrusted, 4.0f, false, false, true},   {2, kTrusted, 4.0f, true, false, false},
      {2, kAssigned, 4.0f, true, true, false},   {3, kTrusted, 1.0f, true, true, false},
      {3, kUnmeasured, 5.0f, false, true, false}, {4, kTrusted, 3.0f, false, false, false},
      {4, kUnmeasured, 3.0f, false, false, false}, {77, kAssigned, 3.0f, false, false, false},
  };
  // The old value is 2.0. For a trusted level, mode 0 takes only larger values, mode 1 only
  // smaller ones, mode 2 averages, and all three ignore clipped input; mode 3 takes anything.
  // Levels that are not trusted are replaced in modes 0 to 3. Mode 4 and unknown modes change
  // nothing.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " kind " << c.kind << " value " << c.newValue
                                    << " clipped " << c.clipped);
    LevelMeasurement r{};
    r.init(2.0f);
    // A count of 3 lets the checks tell a fresh start, which gives 1, from an average, which gives
    // 4.
    r.measured = c.kind == kUnmeasured ? 0 : 3;
    r.assigned = c.kind == kAssigned ? 1 : 0;
    r.excluded = c.kind == kExcluded ? 1 : 0;
    r.outOfRange = 0;
    EXPECT_EQ(r.isTrusted(), c.kind == kTrusted);
    const LevelMeasurement old = r;
    r.store(c.newValue, newFactors, c.clipped, c.mode);
    if (c.taken) {
      EXPECT_EQ(r.value, c.newValue);
      EXPECT_EQ(std::memcmp(r.factors, newFactors, sizeof newFactors), 0);
      EXPECT_EQ(r.measured, 1u);
      EXPECT_EQ(r.assigned, 0);
      EXPECT_EQ(r.excluded, c.clipped ? 1 : 0);
      // The flag is set strictly above 3.0, so the rows with 3.0 stay in range while 4.0 and 5.0
      // do not.
      EXPECT_EQ(r.outOfRange, c.newValue > 3.0f ? 1 : 0);
    } else if (c.averaged) {
      // The average is a plain mean that ignores the earlier count: (2 + 4) / 2 = 3, where
      // weighting by the 3 old measurements would give 2.5. The factors follow the same rule, as
      // in (1 + 0.5) / 2 = 0.75.
      EXPECT_EQ(r.value, 3.0f);
      EXPECT_EQ(r.factors[0], 0.75f);
      EXPECT_EQ(r.factors[4], 1.5f);
      EXPECT_EQ(r.measured, 4u);
      EXPECT_EQ(r.outOfRange, 0);
      EXPECT_EQ(r.excluded, 0);
    } else {
      EXPECT_EQ(std::memcmp(&r, &old, sizeof r), 0);
    }
  }
}

TEST(LevelMeasurements, StoreAtBrightnessAndReset) {
  auto profile = std::make_unique<DeviceNoiseProfile>();
  LevelMeasurements &t = profile->levels;
  t.fineTuneState = 3;
  t.undoAvailable = 1;
  const float ones[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Brightness 100 / 32 = 3.125 goes to level 3. The 300 used below would be past the last level
  // and is held at 8.
  t.storeAtBrightness(2, ones, true, 1.25f, 100.0f);
  EXPECT_EQ(t.live[2][3].value, 1.25f);
  EXPECT_EQ(t.live[2][3].excluded, 1);
  t.storeAtBrightness(0, ones, false, 0.5f, 300.0f);
  EXPECT_EQ(t.live[0][8].value, 0.5f);
  t.saveUndoCopy();
  const uint32_t mode = t.fineTuneState;
  t.reset();
  // Reset withdraws the offer to undo but does not erase the saved entries, and it keeps the
  // update mode.
  EXPECT_EQ(t.undoAvailable, 0);
  EXPECT_EQ(t.fineTuneState, mode);
  // The undo copy is one flat array with the channels in sequence, so level 3 of channel 2 is at 2
  // * kEqualizerLevels + 3.
  EXPECT_EQ(t.undoCopy[2 * kEqualizerLevels + 3].value, 1.25f) << "the undo copy stays";
  for (const auto &plane : t.live)
    for (const LevelMeasurement &r : plane) {
      EXPECT_EQ(r.value, 1.0f);
      EXPECT_EQ(r.measured, 0u);
      EXPECT_EQ(r.assigned + r.excluded + r.outOfRange, 0);
    }
}

TEST(FineTuneChannel, MeasuredLevelsScaleTheOthers) {
  // Each level has room for eight values, so a fill may not be given more.
  alignas(16) float values[kEqualizerLevels][8];
  PreparationSampleList lists[kEqualizerLevels];
  for (int j = 0; j < kEqualizerLevels; ++j)
    lists[j].values = values[j];
  const auto fill = [&](int j, std::initializer_list<float> v) {
    std::copy(v.begin(), v.end(), values[j]);
    lists[j].count = static_cast<int64_t>(v.size());
  };
  LevelMeasurement table[kEqualizerLevels];
  for (LevelMeasurement &r : table) {
    r.init(1.0f);
    // Cleared by hand after init, so that level 6 is the only one that starts as assigned.
    r.assigned = 0;
  }
  // Level 1: measured now from `measured` 0, no ratio. Level 3: measured 1 at 2.0, ratio v / 2.
  fill(1, {1.1f, 0.9f, 1.3f, 1.2f});
  // The mean of these is 2.98 and the median 3.0, against an old value of 2.0, so the ratio is
  // about 1.5.
  fill(3, {3.0f, 2.6f, 3.4f, 2.8f, 3.1f});
  table[3].value = 2.0f;
  table[3].measured = 1;
  // Level 5: measured before, no blocks now. Level 6: assigned. Level 7: a value of 0 from a file.
  table[5].measured = 2;
  table[5].value = 1.5f;
  table[6].assigned = 1;
  table[6].value = 4.0f;
  table[7].measured = 1;
  // Dividing a new value by this 0 would give an infinite ratio. The exact checks of levels 5 and
  // 6 below show that level 7 stays out of the mean change.
  table[7].value = 0.0f;
  fill(7, {1.0f, 1.2f, 1.4f, 1.1f});
  // Level 8: too few values for mode 1 and never measured.
  fill(8, {1.0f, 1.0f, 1.0f});

  fineTuneChannel(lists, table, 0);
  const float v3 = table[3].value;
  EXPECT_NEAR(v3, 3.0f, 0.3f);
  EXPECT_EQ(table[3].measured, 1u);
  EXPECT_GT(table[1].value, 0.8f);
  EXPECT_EQ(table[1].measured, 1u);
  EXPECT_TRUE(std::isfinite(table[7].value));
  const float g = v3 / 2.0f;
  // Level 3 alone supplies the change g, about 1.5, so level 5 goes from 1.5 to about 2.25 and
  // becomes assigned.
  EXPECT_EQ(table[5].value, 1.5f * g);
  EXPECT_EQ(table[5].assigned, 1);
  EXPECT_EQ(table[5].measured, 0u);
  EXPECT_EQ(table[6].value, 4.0f * g);
  // 4.0 times about 1.5 is near 6, which is over the limit of 3, so scaling has to update this
  // flag as well.
  EXPECT_EQ(table[6].outOfRange, 4.0f * g > 3.0f ? 1 : 0);
  EXPECT_EQ(table[0].value, 1.0f) << "never measured, never assigned";
  EXPECT_EQ(table[0].assigned, 0);
  // Three values are one short of mode 0's minimum of four, so the level stays unmeasured.
  EXPECT_EQ(table[8].measured, 0u);
}

TEST(FineTuneChannel, NoLevelMeasuredNoScaling) {
  alignas(16) float values[kEqualizerLevels][8] = {};
  PreparationSampleList lists[kEqualizerLevels];
  for (int j = 0; j < kEqualizerLevels; ++j) {
    lists[j].values = values[j];
    lists[j].count = 7; // one short of mode 1's minimum
    for (int i = 0; i < 7; ++i)
      values[j][i] = 1.0f + 0.1f * static_cast<float>(i);
  }
  LevelMeasurement table[kEqualizerLevels];
  for (LevelMeasurement &r : table) {
    // All levels count as measured before, with a value of 2.0, so any scaling or change of state
    // would show in the comparison.
    r.init(2.0f);
    r.measured = 1;
    r.assigned = 0;
  }
  LevelMeasurement before[kEqualizerLevels];
  std::memcpy(before, table, sizeof table);
  fineTuneChannel(lists, table, 1);
  // Without a newly measured level there is no ratio to scale by, so the levels keep their values
  // and are not marked as assigned either.
  EXPECT_EQ(std::memcmp(before, table, sizeof table), 0);
}
