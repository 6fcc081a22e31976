// Thread test of the plane noise measurement: six threads with their own stacks match one thread.
#include "engine/filter/PlaneNoiseMeasurement.h"

#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 6;

TEST(PlaneNoiseMeasurementThreadTest, ThreadsGiveTheSerialSetsBitForBit) {
  // Large enough for every scale and the block-matching pass at level 0.
  const int64_t w = 48, h = 48;
  std::vector<std::vector<float>> planes;
  for (int i = 0; i < kThreads; ++i)
    planes.push_back(makeNoisePlane(w, h, 3.0f + float(i), uint32_t(100 + i)));
  std::vector<NoiseParameters> serial(kThreads), parallel(kThreads);
  {
    GrowingMemoryStack stack;
    for (int i = 0; i < kThreads; ++i)
      measurePlaneNoise(planes[size_t(i)].data(), w, h, serial[size_t(i)], 5, -1, stack);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      GrowingMemoryStack stack;
      measurePlaneNoise(planes[size_t(i)].data(), w, h, parallel[size_t(i)], 5, -1, stack);
    });
  for (std::thread &t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(std::memcmp(&serial[size_t(i)], &parallel[size_t(i)], sizeof(NoiseParameters)), 0) << i;
  EXPECT_NE(serial[0].directionNoiseC(4, 0, 0), NoiseParameters::unsetValue);
}

} // namespace
