// The engine object: construction, run state, release, level tables, work estimates and mappings.
#include "engine/operations/NoiseEngine.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/RunParameters.h"
#include "engine/profiles/UserFilterParameters.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FilterRunDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using EngineFixture = EngineWithOwnProfile;

/// An image header of a size, without pixels: the estimates read only its geometry.
struct ImageShape {
  ImageShape(int64_t width, int64_t height, bool grey) {
    image.width = width;
    image.height = height;
    image.gray = grey;
  }
  Image image;
};

/// Restores the profile thread count that a test changes.
class ProfilingThreadsGuard {
public:
  // The member initialiser reads the old count before the body overwrites it, which is what lets
  // the destructor put it back for later tests.
  explicit ProfilingThreadsGuard(int64_t count) : m_saved(profilingThreadCount()) { setProfilingThreadCount(count); }
  ~ProfilingThreadsGuard() { setProfilingThreadCount(m_saved); }

private:
  int64_t m_saved;
};

} // namespace

TEST(NoiseEngine, FreshEngineState) {
  EngineFixture f;
  EXPECT_EQ(readProgressCounter(f.engine.get()), 0.0f);
  EXPECT_EQ(f.engine->progressWeight, 0.0f);
  EXPECT_EQ(f.engine->noGpuProgressThread, 1);
  EXPECT_FALSE(f.engine->isCancelled());
  EXPECT_EQ(f.engine->gpuErrorFlag.load(), 0);
  EXPECT_EQ(f.engine->tilePlanner, nullptr);
  EXPECT_EQ(f.engine->tileStacks, nullptr);
  EXPECT_EQ(f.engine->currentTile, nullptr);
  RunState state;
  // The field is set to 0 first, so the 1 expected below has to come from saveRunState and not
  // from the default of RunState.
  state.countdown = 0;
  f.engine->saveRunState(state);
  EXPECT_EQ(state.countdown, 1);
  EXPECT_EQ(state.lastFrame, 9223372036854775807LL);
  for (float factor : state.factors)
    EXPECT_EQ(factor, 1.0f);
}

TEST(NoiseEngine, RunStateRoundTripsAllSixFields) {
  NoiseEngine engine;
  // All six values differ, so two fields swapped on the way in or out would show. The byte
  // comparison below also covers padding, so it suits only a layout without gaps.
  const RunState in{7, 42, {0.5f, 2.0f, 3.0f, 0.25f}};
  engine.restoreRunState(in);
  RunState out;
  engine.saveRunState(out);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
}

TEST(NoiseEngine, FlagsAndProgressCounter) {
  NoiseEngine engine;
  // 0.25, 0.5 and their sum are exact in binary floating point, which is why the counter can be
  // compared without a tolerance.
  engine.addProgress(0.25f);
  engine.addProgress(0.5f);
  EXPECT_EQ(readProgressCounter(&engine), 0.75f);
  resetProgressCounter(&engine);
  EXPECT_EQ(readProgressCounter(&engine), 0.0f);
  engine.gpuErrorFlag = 1;
  engine.clearGpuErrorFlag();
  EXPECT_EQ(engine.gpuErrorFlag.load(), 0);
  ZETerminateNotifier notifier(&engine);
  // The flag is read through the base class, and the notifier is made before the stop is
  // requested. It must therefore look at the engine on each call and not keep the state from its
  // construction.
  TerminateNotifier &source = notifier;
  EXPECT_FALSE(source.isTerminated());
  engine.requestStop();
  EXPECT_TRUE(source.isTerminated());
  EXPECT_TRUE(engine.isCancelled());
}

TEST(NoiseEngine, WorkingProfileCopiesBothWays) {
  EngineFixture f;
  f.profile->colorMode = 2;
  f.profile->sampleBrightness[1] = 77.0f;
  f.engine->loadWorkingProfile();
  EXPECT_EQ(f.engine->workingProfile.colorMode, 2);
  EXPECT_EQ(f.engine->workingProfile.sampleBrightness[1], 77.0f);
  // The way back uses a field the first copy did not set, so the value 4 in the profile can only
  // come from storeWorkingProfile.
  f.engine->workingProfile.areaLevel = 4;
  f.engine->storeWorkingProfile();
  EXPECT_EQ(f.profile->areaLevel, 4);
}

TEST(NoiseEngine, DeletingFreesWorkingProfileDataAndTileStacks) {
  CountingHostAllocator::install();
  auto source = std::make_unique<DeviceNoiseProfile>();
  std::vector<uint8_t> plane(64 * 64, 100);
  const uint8_t *planes[3] = {plane.data(), plane.data(), plane.data()};
  source->setSampleImage(planes, 64, 64);
  // The baseline is taken after the source has its sample planes, so those blocks are part of it.
  // Whatever the engine adds must be gone when the count returns to this number.
  const int64_t before = CountingHostAllocator::liveBlocks();
  {
    // Never tiled: only the working profile's sample planes are freed.
    auto engine = std::make_unique<NoiseEngine>();
    engine->setProfile(source.get());
    // Loading gives the working profile its own copies of the planes, which is why the count
    // rises. Deleting the engine must free those copies and leave the planes of the source alone.
    engine->loadWorkingProfile();
    EXPECT_GT(CountingHostAllocator::liveBlocks(), before);
    engine.reset();
    EXPECT_EQ(CountingHostAllocator::liveBlocks(), before);
  }
  {
    // With tile stacks holding cached blocks, release frees them all.
    NoiseEngine engine;
    GrowingMemoryStack *stacks = engine.ensureTileStacks();
    EXPECT_EQ(engine.ensureTileStacks(), stacks);
    // The first, the last and one inner stack are used, so a release that missed either end of the
    // array would leave blocks behind. Each pop empties the stack but keeps its block cached.
    for (int i : {0, 5, kTileStackCount - 1}) {
      stacks[i].push(4096, 0x7E57);
      stacks[i].pop();
    }
    EXPECT_GT(CountingHostAllocator::liveBlocks(), before);
    engine.release();
    EXPECT_EQ(engine.tileStacks, nullptr);
    EXPECT_EQ(CountingHostAllocator::liveBlocks(), before);
    // A second release finds tileStacks already null and must do nothing, since the destructor
    // follows as well.
    engine.release();
  }
}

TEST(NoiseEngineLevelTables, UnitRecordsGiveOneEverywhere) {
  EngineFixture f;
  // With true the run state's factors are applied too. They are 1 in a new engine, so the neutral
  // records still give exactly 1.
  f.engine->buildLevelTables(true);
  for (int p = 0; p < kLevelTablePlanes; ++p)
    for (int i = 0; i < kLevelTableLevels; ++i)
      for (int j = 0; j < kLevelTableBins; ++j)
        ASSERT_EQ(f.engine->levelTables[p][i][j], 1.0f) << p << " " << i << " " << j;
}

TEST(NoiseEngineLevelTables, RunStateFactorScalesItsPlaneSquared) {
  EngineFixture f;
  // Distinct records so the scaling is not hidden by ones.
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < kEqualizerLevels; ++r) {
      // Record r gets 1 + 0.1r, for example 1.7 for record 7, and the factors below depend on
      // level and plane, so a mixed-up index changes the table.
      f.profile->levels.live[p][r].value = 1.0f + 0.1f * float(r);
      for (int i = 0; i < 5; ++i)
        f.profile->levels.live[p][r].factors[i] = 1.0f + 0.05f * float(i + p);
    }
  f.engine->buildLevelTables(false);
  float reference[3][5][257];
  // The byte count comes from the reference array, so its dimensions have to match those of
  // levelTables.
  std::memcpy(reference, f.engine->levelTables, sizeof reference);

  RunState state;
  // Only plane 1 gets a factor. Table entries are squares, so a factor of 2 multiplies them by 4,
  // and planes 0 and 2 must stay as they were.
  state.factors[1] = 2.0f;
  f.engine->restoreRunState(state);
  f.engine->buildLevelTables(false);
  EXPECT_EQ(std::memcmp(reference, f.engine->levelTables, sizeof reference), 0) << "flag false ignores factors";

  f.engine->buildLevelTables(true);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 257; ++j) {
        const float expected = p == 1 ? 4.0f * reference[p][i][j] : reference[p][i][j];
        ASSERT_FLOAT_EQ(f.engine->levelTables[p][i][j], expected) << p << " " << i << " " << j;
      }
}

TEST(NoiseEngineLevelTables, TopBinsInterpolateRecordsSevenAndEight) {
  EngineFixture f;
  LevelMeasurement *records = f.profile->levels.live[2];
  // For level 3 a record contributes its value times its factor: 2 x 1.5 = 3 for record 7 and 4 x
  // 2 = 8 for record 8. The table stores the square of the interpolated product.
  records[7].value = 2.0f;
  records[7].factors[3] = 1.5f; // g = 3
  records[8].value = 4.0f;
  records[8].factors[3] = 2.0f; // g' = 8
  f.engine->buildLevelTables(false);
  const float *table = f.engine->levelTables[2][3];
  struct Case {
    int bin;
    float relative;
  } cases[] = {{224, 3.0f}, {240, 5.5f}, {248, 6.75f}, {256, 8.0f}, {223, 1.0f + 2.0f * (223.0f / 32 - 6)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bin);
    EXPECT_FLOAT_EQ(table[c.bin], c.relative * c.relative);
  }
  // Level 0 of the same records has factors 1: the values alone interpolate.
  EXPECT_FLOAT_EQ(f.engine->levelTables[2][0][240], 3.0f * 3.0f);
}

TEST(NoiseEngineLevelTables, ReadThroughProfileNotWorkingProfile) {
  EngineFixture f;
  f.engine->buildLevelTables(false);
  float reference[3][5][257];
  std::memcpy(reference, f.engine->levelTables, sizeof reference);
  // Only the engine's own copy is changed. An unchanged table shows that the build reads the
  // attached profile, so edits to the working profile need storing first.
  for (auto &plane : f.engine->workingProfile.levels.live)
    for (LevelMeasurement &record : plane)
      record.value = 9.0f;
  f.engine->buildLevelTables(false);
  EXPECT_EQ(std::memcmp(reference, f.engine->levelTables, sizeof reference), 0);
}

TEST(NoiseEngineWork, Estimates) {
  // The thread count is pinned before any estimate is asked for, so the expected numbers do not
  // vary with the machine.
  ProfilingThreadsGuard threads(8);
  EngineFixture f;
  // The result matches half a unit per pixel: 1000000 x 0.5 = 500000, and the shift by 10 leaves
  // 488.
  EXPECT_EQ(f.engine->filterWork(ImageShape(1000, 1000, true).image, nullptr), 488);
  EXPECT_EQ(f.engine->filterWork(ImageShape(16, 16, false).image, nullptr), 1) << "0 is raised to 1";

  // Four levels of quality 2 in colour: f = 1.15, q + 1 = 3.
  UserFilterParameters four = builtInFilterParameters;
  four.frequencyReductionAmounts[3] = 0.5f;
  four.qualityMode = 2;
  // In numbers, 1000000 x 1.15 x 3 = 3450000, shifted to 3369. The grey image below drops 0.5 from
  // the factor, giving 1950000 and 1904.
  EXPECT_EQ(f.engine->filterWork(ImageShape(1000, 1000, false).image, &four),
            static_cast<int64_t>(1000000.0f * 1.15f * 3.0f) >> 10);
  EXPECT_EQ(f.engine->filterWork(ImageShape(1000, 1000, true).image, &four),
            static_cast<int64_t>(1000000.0f * (1.15f - 0.5f) * 3.0f) >> 10);

  const ImageShape smallShape(100, 100, false);
  const Image &small = smallShape.image;
  EXPECT_EQ(f.engine->prepareProfileWork(small), 0) << "not raised to 1";
  EXPECT_EQ(f.engine->findFlatAreaWork(small), 0);
  EXPECT_EQ(f.engine->areaProfileWork(small), 300);
  // 30000 shifted by 10 gives 29, while areaProfileWork answers 300 for this image and for the
  // large one.
  EXPECT_EQ(f.engine->buildProfileWork(small), (3 * 10000) >> 10);

  const ImageShape largeShape(6000, 4000, false);
  const Image &large = largeShape.image;
  // 24000000 x 0.2 / 8 x 0.5 = 300000, and the shift leaves 292. The flat area estimate doubles
  // the shifted number, so it is 584 and not 585.
  const int64_t units = static_cast<int64_t>(24000000.0f * 0.2f / 8.0f * 0.5f) >> 10;
  EXPECT_EQ(f.engine->prepareProfileWork(large), units);
  EXPECT_EQ(f.engine->findFlatAreaWork(large), 2 * units);
  EXPECT_EQ(f.engine->areaProfileWork(large), 300);
}

TEST(NoiseEngineMappings, SourceBlendActive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Blending is active when the switch is nonzero and the amount or a channel factor differs from
  // 1. NaN differs from every number and so counts as active, but a switch of 0 overrides even
  // that.
  struct Case {
    uint8_t on;
    float amount;
    float channel1;
    bool active;
  } cases[] = {
      {0, 0.5f, 0.5f, false}, {1, 1.0f, 1.0f, false}, {1, 0.75f, 1.0f, true},
      {1, 1.0f, 0.9f, true},  {1, nan, 1.0f, true},   {1, 1.0f, nan, true},
      {0, nan, nan, false},   {2, 1.0f, 1.0f, false}, {2, 1.0f, 1.1f, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.on) << " " << c.amount << " " << c.channel1);
    UserFilterParameters preset = builtInFilterParameters;
    preset.sourceBlendOn = c.on;
    preset.channelFactorScale = c.amount;
    preset.channelFactors[0] = 1.0f;
    preset.channelFactors[1] = c.channel1;
    preset.channelFactors[2] = 1.0f;
    EXPECT_EQ(isSourceBlendActive(preset), c.active);
  }
  EXPECT_TRUE(isSourceBlendActive([] {
    UserFilterParameters p = builtInFilterParameters;
    p.sourceBlendOn = 1;
    return p;
  }())) << "the default blend amount 0.75 blends";
}

// The blend (1 - q) x source + q x filtered stays between the two images only for q in 0 .. 1.
TEST(NoiseEngineMappings, SourceBlendWeightStaysBetweenSourceAndFiltered) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The weight is factor x scale held to 0 .. 1: 0.5 x 0.5 gives 0.25, 1000 x 0.75 is cut to 1 and
  // -2 x 0.5 is raised to 0. An overflowing product becomes infinity and gives 1. Infinity x 0 is
  // NaN, and NaN also gives 1, the fully filtered image.
  const struct {
    float factor;
    float scale;
    float weight;
  } cases[] = {
      {1.0f, 0.75f, 0.75f}, {0.5f, 0.5f, 0.25f}, {0.0f, 1.0f, 0.0f},   {1.0f, 1.0f, 1.0f},
      {3.4e38f, 1.0f, 1.0f}, {1000.0f, 0.75f, 1.0f}, {1.0f, 1e20f, 1.0f}, {-2.0f, 0.5f, 0.0f},
      {3.4e38f, 3.4e38f, 1.0f}, {inf, 0.0f, 1.0f}, {nan, 0.5f, 1.0f},   {-inf, 1.0f, 0.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.factor << " x " << c.scale);
    UserFilterParameters preset = builtInFilterParameters;
    preset.channelFactorScale = c.scale;
    preset.channelFactors[2] = c.factor;
    EXPECT_EQ(sourceBlendWeight(preset, 2), c.weight);
  }
}

TEST(NoiseEngineMappings, AutoProfileResult) {
  // Inputs 1 to 4 give 4, 8, 16 and 32, while 5 breaks the doubling with 2. Zero and the values
  // outside the range, 6 and -1, give 1.
  const int32_t cases[][2] = {{0, 1}, {1, 4}, {2, 8}, {3, 16}, {4, 32}, {5, 2}, {6, 1}, {-1, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(autoProfileResultOf(c[0]), c[1]) << c[0];
}

TEST(NoiseEngine, PreviewTileSideMatchesRunParametersAndIsStored) {
  EngineFixture f;
  for (int32_t model : {0, 1, 2})
    for (int32_t quality : {0, 1, 2, 7})
      for (bool five : {false, true}) {
        SCOPED_TRACE(testing::Message() << model << " " << quality << " " << five);
        f.profile->colorMode = model;
        f.preset.qualityMode = quality;
        f.engine->prepareRunParameters(five);
        // The expected side comes from the full preparation, so the test ties the two paths
        // together and needs no edit when the tile sizes change.
        const int64_t expected = f.engine->tileSide;
        // The stored side is spoiled first. Without this the last check would pass on the value
        // left by prepareRunParameters, even if previewTileSide stored nothing.
        f.engine->tileSide = -1;
        EXPECT_EQ(f.engine->previewTileSide(five), expected);
        EXPECT_EQ(f.engine->tileSide, expected);
      }
}
