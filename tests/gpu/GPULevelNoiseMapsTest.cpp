// The level noise maps on PoCL against the processor's maps: colour models, level counts, null
// outputs, clamped brightness, zero noise values and a failing launch.
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/PlaneHelpers.h"
#include "engine/foundation/ColourConversions.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/operations/FilterRuns.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// agree() takes this value in the processor's maps to mean "not written". It works as a marker
// because the maps hold square roots, which are not negative.
constexpr float kCanary = -7.0f;
// The processor's square root is a 12-bit estimate refined once; the device's is exact.
constexpr float kRelativeBound = 1.5f / 4096.0f;

class GPULevelNoiseMapsTest : public PoclGpuTest {
protected:
  GPUBufferView upload(const std::vector<float> &values) {
    GPUBufferView view = buffer(values.size() * sizeof(float));
    openCL().memcpyHtoD(values.data(), view, values.size() * sizeof(float));
    return view;
  }
  std::vector<float> download(const GPUBufferView &view, size_t n) {
    std::vector<float> values(n);
    openCL().memcpyDtoH(view, values.data(), n * sizeof(float));
    return values;
  }
  // The device works from its own copy of the tables. A test that changes levelTables must call
  // this before runBoth(), or the two sides would compute from different tables.
  void uploadTables() {
    for (int p = 0; p < 3; ++p)
      currentGpuMathModule()->setParameterTable(f.engine->levelTables[p], p, sizeof(f.engine->levelTables[p]));
  }
  // Changes only the host side; uploadTables() has to follow. Both ranges stay clear of zero, so
  // the ordinary tests do not reach the fallback for zero noise values.
  void randomTables(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> table(0.25f, 4.0f);
    std::uniform_real_distribution<float> noise(0.5f, 3.0f);
    for (auto &plane : f.engine->levelTables)
      for (auto &level : plane)
        for (float &v : level)
          v = table(rng);
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 5; ++l)
        f.profile->noiseSets[k].levelNoise(l) = noise(rng);
  }

  /// Both twins on the same planes: the processor's maps and the device's, canaries around both.
  struct Maps {
    std::vector<float> cpu[3];
    std::vector<float> gpu[3];
  };
  // Leaves both results in buffers of equal length and layout, so agree() can compare them index
  // by index, including the parts no level covers.
  Maps runBoth(const std::vector<float> planes[3], int64_t w, int64_t h, int levels) {
    PyramidLayout layout;
    initPyramidLayout(layout, w, h);
    // Sized for six levels plus 16 floats although the tests ask for at most five. The levels not
    // asked for stay canaries, which shows whether the level count is respected.
    const size_t total = size_t(layout.offset[5] + layout.size[5] + 16);
    Maps maps;
    for (auto &o : maps.cpu)
      o.assign(total, kCanary);
    GrowingMemoryStack hostStack;
    computeLevelNoiseMaps(*f.engine, planes[0].data(), planes[1].data(), planes[2].data(), w, h, maps.cpu[0].data(),
                          maps.cpu[1].data(), maps.cpu[2].data(), 0, levels, &hostStack);
    GPUBufferView in[3], out[3];
    for (int k = 0; k < 3; ++k) {
      in[k] = upload(planes[k]);
      // A fresh canary buffer for each channel, so nothing from an earlier run can pass as output
      // of this one.
      out[k] = upload(std::vector<float>(total, kCanary));
    }
    const int64_t depth = stack()->depth();
    computeLevelNoiseMapsGpu(*f.engine, in[0], in[1], in[2], w, h, out[0], out[1], out[2], 0, levels, stack());
    EXPECT_EQ(depth, stack()->depth());
    for (int k = 0; k < 3; ++k) {
      maps.gpu[k] = download(out[k], total);
      // The comparison is exact because the planes should come back bit for bit.
      EXPECT_EQ(download(in[k], planes[k].size()), planes[k]) << "the source planes are read only";
    }
    return maps;
  }

  // Tests change the tables, colour mode and noise values in place. GoogleTest builds a new
  // fixture for each test, so these changes do not reach the next one.
  EngineWithOwnProfile f;
};

::testing::AssertionResult agree(const std::vector<float> &cpu, const std::vector<float> &gpu, float bound) {
  // The processor's map also serves as the mask: where it kept the canary the device must have
  // kept it too, and everywhere else the values are compared.
  for (size_t i = 0; i < cpu.size(); ++i) {
    if (cpu[i] == kCanary) {
      if (gpu[i] != kCanary)
        return ::testing::AssertionFailure() << "device wrote outside the levels at " << i;
      continue;
    }
    // The bound is relative to each value: at 2.0 the device may differ by about 0.0007, and at 0
    // it must give exactly 0. The negated <= also rejects a NaN from the processor, for which a
    // plain > would be false. A canary the device left inside a level fails here as well.
    if (!std::isfinite(gpu[i]) || !(std::fabs(gpu[i] - cpu[i]) <= bound * std::fabs(cpu[i])))
      return ::testing::AssertionFailure() << "at " << i << ": processor " << cpu[i] << ", device " << gpu[i];
  }
  return ::testing::AssertionSuccess();
}

std::vector<float> randomPlane(int64_t w, int64_t h, uint32_t seed, float low, float high) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(low, high);
  std::vector<float> plane(size_t(w * h));
  for (float &v : plane)
    v = d(rng);
  return plane;
}

TEST_F(GPULevelNoiseMapsTest, MatchesTheProcessorForEveryColourModelAndLevelCount) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  // Both sides are odd, so the size does not halve evenly even at the first level.
  const int64_t w = 333, h = 217;
  const std::vector<float> planes[3] = {randomPlane(w, h, 1, 0.0f, 255.0f), randomPlane(w, h, 2, 0.0f, 255.0f),
                                        randomPlane(w, h, 3, 0.0f, 255.0f)};
  for (int model = 0; model < 3; ++model)
    for (int levels : {3, 5}) {
      SCOPED_TRACE("model " + std::to_string(model) + ", " + std::to_string(levels) + " levels");
      f.profile->colorMode = model;
      // Gives seeds 3, 5, 13, 15, 23 and 25, so each combination has its own tables and noise
      // values.
      randomTables(uint32_t(10 * model + levels));
      uploadTables();
      const Maps maps = runBoth(planes, w, h, levels);
      for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(agree(maps.cpu[r], maps.gpu[r], kRelativeBound)) << "channel " << r;
    }
}

TEST_F(GPULevelNoiseMapsTest, IdentityModelGivesTheRootOfEachChannelsOwnTable) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 64, h = 48;
  f.profile->colorMode = 0;
  randomTables(7);
  uploadTables();
  const float brightness[3] = {100.2f, 150.0f, 36.7f};
  // The nearest bins, not the truncated ones: 36.7 belongs to 37, where cutting off the fraction
  // would read 36. The value 100.2 catches rounding up.
  const int bins[3] = {100, 150, 37};
  // A constant plane has the same brightness at every level, so one table entry decides each whole
  // level.
  const std::vector<float> planes[3] = {std::vector<float>(size_t(w * h), brightness[0]),
                                        std::vector<float>(size_t(w * h), brightness[1]),
                                        std::vector<float>(size_t(w * h), brightness[2])};
  const Maps maps = runBoth(planes, w, h, 4);
  PyramidLayout layout;
  initPyramidLayout(layout, w, h);
  for (int r = 0; r < 3; ++r)
    for (int l = 0; l < 4; ++l) {
      // Computed straight from the table instead of taken from the processor's map. That avoids
      // the processor's square-root estimate and allows the much tighter bound of one part in a
      // million.
      const float want = std::sqrt(f.engine->levelTables[r][l][bins[r]]);
      for (int64_t i = 0; i < layout.size[l]; ++i)
        ASSERT_NEAR(maps.gpu[r][size_t(layout.offset[l] + i)], want, 1e-6f * want) << r << " level " << l;
    }
}

TEST_F(GPULevelNoiseMapsTest, BrightnessOutsideTheTableUsesItsEndEntries) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 40, h = 36;
  f.profile->colorMode = 0;
  // Each entry is its bin number plus one, so the result tells which bin was read: bin 0 gives 1
  // and bin 255 gives the root of 256.
  for (auto &plane : f.engine->levelTables)
    for (auto &level : plane)
      for (int b = 0; b < kLevelTableBins; ++b)
        level[b] = 1.0f + float(b);
  uploadTables();
  // One value below the table, one far above, and 255.6, which is in range until it is rounded to
  // 256. The clamp must therefore hold after rounding as well.
  const std::vector<float> planes[3] = {std::vector<float>(size_t(w * h), -40.0f),
                                        std::vector<float>(size_t(w * h), 300.0f),
                                        std::vector<float>(size_t(w * h), 255.6f)};
  const Maps maps = runBoth(planes, w, h, 3);
  const float want[3] = {1.0f, std::sqrt(256.0f), std::sqrt(256.0f)};
  for (int r = 0; r < 3; ++r) {
    // One element is enough for the expected value, because agree() then ties the rest of the map
    // to the processor's.
    EXPECT_NEAR(maps.gpu[r][0], want[r], 1e-6f * want[r]) << r;
    EXPECT_TRUE(agree(maps.cpu[r], maps.gpu[r], kRelativeBound)) << r;
  }
}

TEST_F(GPULevelNoiseMapsTest, NullOutputLeavesItsPyramidAndTheOthersUnchanged) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 97, h = 67;
  f.profile->colorMode = 1;
  randomTables(11);
  uploadTables();
  const std::vector<float> planes[3] = {randomPlane(w, h, 4, 0.0f, 255.0f), randomPlane(w, h, 5, 0.0f, 255.0f),
                                        randomPlane(w, h, 6, 0.0f, 255.0f)};
  // The run with all three outputs is the reference for the runs below that leave one out.
  const Maps all = runBoth(planes, w, h, 4);
  const size_t total = all.gpu[0].size();
  GPUBufferView in[3], out[3];
  for (int k = 0; k < 3; ++k) {
    in[k] = upload(planes[k]);
    out[k] = upload(std::vector<float>(total, kCanary));
  }
  for (int skipped = 0; skipped < 3; ++skipped) {
    SCOPED_TRACE("null output " + std::to_string(skipped));
    // The buffers are shared by the three rounds. Without a refill, the map from the round before
    // would hide both a write to the skipped buffer and a missing write to the others.
    for (int k = 0; k < 3; ++k)
      openCL().memcpyHtoD(std::vector<float>(total, kCanary).data(), out[k], total * sizeof(float));
    // Copies of the views, so that out[skipped] still names the real buffer and can be read back
    // after the call got an empty view in its place.
    GPUBufferView views[3] = {out[0], out[1], out[2]};
    views[skipped] = GPUBufferView{};
    computeLevelNoiseMapsGpu(*f.engine, in[0], in[1], in[2], w, h, views[0], views[1], views[2], 0, 4, stack());
    for (int k = 0; k < 3; ++k) {
      // Compared exactly, canaries included: the same kernels on the same input should not depend
      // on whether another output is wanted.
      const std::vector<float> got = download(out[k], total);
      if (k == skipped)
        EXPECT_EQ(got, std::vector<float>(total, kCanary));
      else
        EXPECT_EQ(got, all.gpu[k]) << k;
    }
  }
}

TEST_F(GPULevelNoiseMapsTest, ZeroNoiseValuesGiveTheProcessorsFiniteFallback) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 97, h = 67;
  const std::vector<float> planes[3] = {randomPlane(w, h, 8, 0.0f, 255.0f), randomPlane(w, h, 9, 0.0f, 255.0f),
                                        randomPlane(w, h, 10, 0.0f, 255.0f)};
  for (int model = 0; model < 3; ++model) {
    SCOPED_TRACE("model " + std::to_string(model));
    f.profile->colorMode = model;
    randomTables(12);
    // Set after randomTables(), which would overwrite them. All values become zero, except that
    // model 2 gets NaN in the second channel. The tables stay ordinary, so only the noise values
    // are degenerate.
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 5; ++l)
        f.profile->noiseSets[k].levelNoise(l) = model == 2 && k == 1 ? NAN : 0.0f;
    uploadTables();
    // agree() insists on finite device values, so an infinity or NaN from a division by zero fails
    // even if the processor gave the same.
    const Maps maps = runBoth(planes, w, h, 5);
    for (int r = 0; r < 3; ++r)
      EXPECT_TRUE(agree(maps.cpu[r], maps.gpu[r], kRelativeBound)) << r;
  }
}

TEST_F(GPULevelNoiseMapsTest, FailingLaunchPopsTheScratchAndPassesTheError) {
  if (!ready())
    return;
  ASSERT_TRUE(acquireSlot());
  const int64_t w = 64, h = 48;
  randomTables(13);
  uploadTables();
  // One buffer serves as all three inputs and another as all three outputs; the calls are meant to
  // throw, and the maps are never read.
  const GPUBufferView in = upload(randomPlane(w, h, 14, 0.0f, 255.0f));
  const GPUBufferView out = upload(std::vector<float>(size_t(2 * w * h), 0.0f));
  for (uint64_t k : {1, 4, 9, 20}) {
    SCOPED_TRACE(k);
    const int64_t depth = stack()->depth();
    injectGPUFault(GPUFaultSite::launch, k, false);
    EXPECT_THROW(computeLevelNoiseMapsGpu(*f.engine, in, in, in, w, h, out, out, out, 0, 3, stack()), GPUError);
    // Cleared before the next round arms its own fault, so each round starts from a clean state.
    clearGPUFaults();
    EXPECT_EQ(depth, stack()->depth());
  }
}

} // namespace
