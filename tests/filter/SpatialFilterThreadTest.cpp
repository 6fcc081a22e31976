// The spatial filter gives the same plane whatever the number of worker threads.
#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/filter/SpatialFilter.h"
#include "tests/support/FilterFixtures.h"
#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Filters one noisy plane tile by tile with a single worker and then with several, and demands the
// same bytes from both, so neither the order in which tiles finish nor the worker count may show
// in the result.
TEST(SpatialFilterThreadTest, OutputDoesNotDependOnThreadCount) {
  // Small blocks keep the test quick under ThreadSanitizer while giving every worker several.
  const int64_t w = 192, h = 128;
  NoiseParameters noise;
  noise.clear();
  {
    const std::vector<float> sample = makeNoisePlane(128, 128, 8.0f, 77);
    GrowingMemoryStack stack;
    measurePlaneNoise(sample.data(), 128, 128, noise, 5, -1, stack);
  }
  std::vector<float> src = makeEdgesPlane(w, h);
  const std::vector<float> grain = makeNoisePlane(w, h, 8.0f, 78, 0.0f);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] += grain[i];
  // hardware_concurrency() may return 0 when the count is unknown, and on a single core it can
  // give 1; the floor of 4 keeps this run from being another single-worker one.
  const int many = std::max(4, int(std::thread::hardware_concurrency()));
  ChannelFilterParameters p = baseFilterParameters();
  p.levelCount = 3;
  TilerLayout tiles;
  tiles.innerSide = 48;
  tiles.border = 16;
  for (int64_t mode : {2, 4}) {
    p.qualityMode = mode;
    std::vector<float> one(src.size()), all(src.size());
    filterPlaneTiled(src.data(), one.data(), w, h, p, noise, 1, tiles);
    filterPlaneTiled(src.data(), all.data(), w, h, p, noise, many, tiles);
    EXPECT_EQ(0, std::memcmp(one.data(), all.data(), one.size() * sizeof(float))) << "mode " << mode;
  }
}

} // namespace
