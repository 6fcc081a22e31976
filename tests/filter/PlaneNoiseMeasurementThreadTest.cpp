// Thread test of the plane noise measurement: six threads with their own stacks match one thread.
#include "engine/filter/PlaneNoiseMeasurement.h"

#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Checks that the measured values do not depend on how the work is spread over threads. The first
// test hands each thread a whole plane; the second splits one plane into parts that all use one
// prepared record. In both, a thread writes only its own result slots, and the results are
// compared only after every join.
constexpr int kThreads = 6;

TEST(PlaneNoiseMeasurementThreadTest, ThreadsGiveTheSerialSetsBitForBit) {
  // Large enough for every scale and the block-matching pass at level 0.
  const int64_t w = 48, h = 48;
  std::vector<std::vector<float>> planes;
  // Arguments differ per plane, 3 to 8 and 100 to 105, so results mixed up between threads would
  // show.
  for (int i = 0; i < kThreads; ++i)
    planes.push_back(makeNoisePlane(w, h, 3.0f + float(i), uint32_t(100 + i)));
  std::vector<NoiseParameters> serial(kThreads), parallel(kThreads);
  {
    GrowingMemoryStack stack;
    for (int i = 0; i < kThreads; ++i)
      measurePlaneNoise(planes[size_t(i)].data(), w, h, serial[size_t(i)], 5, -1, stack);
  }
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while earlier threads run.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      GrowingMemoryStack stack;
      measurePlaneNoise(planes[size_t(i)].data(), w, h, parallel[size_t(i)], 5, -1, stack);
    });
  for (std::thread &t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(std::memcmp(&serial[size_t(i)], &parallel[size_t(i)], sizeof(NoiseParameters)), 0) << i;
  // Equal bytes would also pass if both runs left everything unset.
  EXPECT_NE(serial[0].directionNoiseC(4, 0, 0), NoiseParameters::unsetValue);
}

TEST(PlaneNoiseMeasurementThreadTest, PartsOfOneSharedRecordAtOnceGiveTheWholeSet) {
  const int64_t w = 48, h = 48;
  const std::vector<float> plane = makeNoisePlane(w, h, 4.0f, 321);
  NoiseParameters whole;
  GrowingMemoryStack stack;
  measurePlaneNoise(plane.data(), w, h, whole, 5, -1, stack);
  std::vector<float> storage(size_t(planeNoiseSharedFloats(w, h, 5)));
  PlaneNoiseShared shared;
  // Must finish before the threads start, since they all use this record.
  preparePlaneNoiseShared(plane.data(), w, h, 5, storage.data(), shared, stack);
  PlaneNoisePart parts[kMaxPlaneNoiseParts];
  const int count = planeNoiseParts(-1, parts);
  std::vector<NoiseParameters> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  // Thread 1 takes parts 1, 7, 13 and so on below count, so no part is measured twice.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      GrowingMemoryStack own;
      for (int k = t; k < count; k += kThreads)
        measurePlaneNoisePart(shared, results[size_t(k)], parts[k], own);
    });
  for (std::thread &t : threads)
    t.join();
  NoiseParameters merged;
  merged.clear();
  for (int k = 0; k < count; ++k)
    mergePlaneNoisePart(results[size_t(k)], parts[k], merged);
  EXPECT_EQ(std::memcmp(&merged, &whole, sizeof whole), 0);
}

} // namespace
