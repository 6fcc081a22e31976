// Tolerance blocks and the process-wide reference noise.
#include "engine/operations/ProfileOperations.h"

#include "engine/filter/PlaneNoiseMeasurement.h"
#include "engine/foundation/Checksums.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/operations/EngineStatics.h"
#include "engine/operations/NoiseEngine.h"
#include "engine/operations/ProfileRunThreads.h"
#include "tests/support/NoisePlanes.h"
#include "tests/support/ProcessorEstimates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

/// Checksum of the reference set as this build measures it; fixed by the seeded plane.
const uint32_t kReferenceSetChecksum = estimateStamp(961585981u, 2280149882u);

// Copies the w x h rectangle whose top-left sample is (x, y) out of a row-major plane with `width`
// samples per row. Nothing is range-checked, so x + w must stay within `width` and y + h within
// the rows. In a 48-wide plane, the crop at (16, 16) starts at plane[16 * 48 + 16], sample 784.
std::vector<float> crop(const std::vector<float> &plane, int64_t width, int64_t x, int64_t y, int64_t w, int64_t h) {
  std::vector<float> out(static_cast<size_t>(w * h));
  for (int64_t r = 0; r < h; ++r)
    for (int64_t c = 0; c < w; ++c)
      out[static_cast<size_t>(r * w + c)] = plane[static_cast<size_t>((y + r) * width + x + c)];
  return out;
}

} // namespace

// First in the file: the threads race for the first measurement of the process.
TEST(ReferenceNoise, ConcurrentFirstUsersShareOneMeasurement) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] { ensureReferenceNoise(); });
  for (std::thread &t : threads)
    t.join();
  EXPECT_TRUE(referenceNoiseReady());
  // Eight callers but one build: the threads that lose the race must use the winner's result. The
  // repeated call below must not raise the count either.
  EXPECT_EQ(referenceNoiseBuildCount(), 1);
  ensureReferenceNoise();
  EXPECT_EQ(referenceNoiseBuildCount(), 1);
  EXPECT_EQ(engineReferenceLock.state(), BaseZIStatic::kCreated);
  EXPECT_EQ(engineReferenceNoise.state(), BaseZIStatic::kCreated);
  EXPECT_EQ(engineReferenceTolerances.state(), BaseZIStatic::kCreated);
}

TEST(ReferenceNoise, PlaneAndSetAreFixed) {
  std::vector<float> plane(static_cast<size_t>(kReferencePlaneSide * kReferencePlaneSide));
  fillReferenceNoisePlane(plane.data());
  double sum = 0.0;
  float low = 1e9f, high = -1e9f;
  for (float v : plane) {
    sum += v;
    low = std::min(low, v);
    high = std::max(high, v);
    // Samples are sums of integers, so each is whole. ASSERT ends the test at the first bad sample
    // instead of reporting thousands.
    ASSERT_EQ(v, std::floor(v));
  }
  // One draw from 0 .. 31 averages 15.5, so five give 77.5, and their sum can reach at most 5 x 31
  // = 155.
  EXPECT_NEAR(sum / static_cast<double>(plane.size()), 77.5, 0.5);
  EXPECT_GE(low, 0.0f);
  EXPECT_LE(high, 155.0f);

  ensureReferenceNoise();
  const NoiseParameters &set = *engineReferenceNoise.get();
  // Uniform sums of five: deviation sqrt(5 x (32^2 - 1) / 12) = 20.6 on a mean of 77.5.
  EXPECT_GT(set.levelNoise(0), 0.0f);
  // The checksum covers the raw bytes of the set, so a change in the last bit of one float already
  // fails here.
  EXPECT_EQ(blockChecksum(&set, sizeof set), kReferenceSetChecksum);
  const AFT_NoiseParams &block = *engineReferenceTolerances.get();
  for (int e = 0; e < kToleranceEntries; ++e) {
    SCOPED_TRACE(e);
    const float v = toleranceEntry(block, e);
    EXPECT_TRUE(std::isfinite(v));
    if ((e >= 9 && e <= 16) || (e >= 25 && e <= 32)) {
      EXPECT_EQ(v, 0.0f) << "entries without a feature";
    }
  }
  EXPECT_GT(toleranceEntry(block, 0), 0.0f);
}

TEST(ReferenceNoise, RunnersMeasureTheOneThreadBytes) {
  NoiseParameters alone;
  AFT_NoiseParams aloneBlock;
  // The run without engine and stacks is the baseline that the runs below must match.
  measureReferenceNoise(nullptr, nullptr, alone, aloneBlock);
  EXPECT_EQ(blockChecksum(&alone, sizeof alone), kReferenceSetChecksum);
  for (int64_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    ProfileThreadsScope scope(threads);
    NoiseEngine engine;
    ProfileStacks stacks;
    NoiseParameters set;
    AFT_NoiseParams block;
    measureReferenceNoise(&engine, &stacks, set, block);
    // Compared as bytes, not within a tolerance: results that depended on how the work is split
    // among the threads, even by rounding, would fail.
    EXPECT_EQ(std::memcmp(&set, &alone, sizeof set), 0);
    EXPECT_EQ(std::memcmp(&block, &aloneBlock, sizeof block), 0);
  }
}

TEST(MeasureNoiseTolerances, WindowsEvery16Pixels) {
  GrowingMemoryStack stack;
  const std::vector<float> plane = makeNoisePlane(48, 48, 6.0f, 11, 100.0f);
  NoiseParameters whole;
  // Measured once on the full plane and passed to each call below, so the blocks differ only by
  // the samples they cover.
  measurePlaneNoise(plane.data(), 48, 48, whole, 5, -1, stack);

  // One window for 32 x 32 up to 47 x 47: the 47 x 47 block equals its top-left window's.
  AFT_NoiseParams single, larger;
  const std::vector<float> top = crop(plane, 48, 0, 0, 32, 32);
  measureNoiseTolerances(top.data(), 32, 32, whole, single, false, stack);
  // Windows are 32 wide and start every 16 samples: a second one needs 16 + 32 = 48, so at 47 the
  // samples from 32 on belong to no window.
  const std::vector<float> p47 = crop(plane, 48, 0, 0, 47, 47);
  measureNoiseTolerances(p47.data(), 47, 47, whole, larger, false, stack);
  EXPECT_EQ(std::memcmp(&single, &larger, sizeof single), 0);

  // 48 x 48: 2 x 2 windows, each entry the RMS of the four windows' entries.
  AFT_NoiseParams all;
  measureNoiseTolerances(plane.data(), 48, 48, whole, all, false, stack);
  AFT_NoiseParams windows[4];
  const int64_t at[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
  for (int w = 0; w < 4; ++w) {
    const std::vector<float> part = crop(plane, 48, at[w][0], at[w][1], 32, 32);
    measureNoiseTolerances(part.data(), 32, 32, whole, windows[w], false, stack);
  }
  for (int e = 0; e < kToleranceEntries; ++e) {
    SCOPED_TRACE(e);
    // The windows combine by their squares, not by a plain mean: entries 3, 3, 3 and 5 give
    // sqrt(52 / 4) = 3.61, where the mean would be 3.5.
    double squares = 0.0;
    for (const AFT_NoiseParams &w : windows)
      squares += double(toleranceEntry(w, e)) * toleranceEntry(w, e);
    // The allowance grows with the entry, as the root of the summed squares is twice the RMS: for
    // an RMS of 10 it is 1e-4 x 21 = 0.0021.
    EXPECT_NEAR(toleranceEntry(all, e), std::sqrt(squares / 4.0), 1e-4 * (1.0 + std::sqrt(squares)));
  }
  EXPECT_GT(toleranceEntry(all, 0), 0.0f);
}

TEST(MeasureNoiseTolerances, FloorRaisesComparedEntriesAndSmallPlanesGiveZero) {
  GrowingMemoryStack stack;
  // A sample that matches itself exactly: every window is the whole area.
  const std::vector<float> plane = makeNoisePlane(32, 32, 6.0f, 5, 100.0f);
  NoiseParameters whole;
  measurePlaneNoise(plane.data(), 32, 32, whole, 2, 2, stack);
  AFT_NoiseParams raw, floored;
  measureNoiseTolerances(plane.data(), 32, 32, whole, raw, false, stack);
  measureNoiseTolerances(plane.data(), 32, 32, whole, floored, true, stack);
  const AFT_NoiseParams &reference = *engineReferenceTolerances.get();
  for (int e = 0; e < kToleranceEntries; ++e) {
    SCOPED_TRACE(e);
    // The complement, 9 .. 16 and 25 .. 32, is the entries without a feature, which the floor
    // leaves alone. For the others the larger value wins: raw 2 against reference 3 gives 3, raw 4
    // stays 4.
    const bool compared = (e <= 8) || (e >= 17 && e <= 24) || e >= 33;
    const float expected = compared ? std::max(toleranceEntry(raw, e), toleranceEntry(reference, e))
                                    : toleranceEntry(raw, e);
    EXPECT_EQ(toleranceEntry(floored, e), expected);
  }

  for (const int64_t side : {0, 16, 31}) {
    SCOPED_TRACE(side);
    AFT_NoiseParams block;
    // A non-zero mark, so that a call that returned early without clearing the block would be
    // noticed.
    block.words[3] = 77;
    measureNoiseTolerances(plane.data(), side, 32, whole, block, false, stack);
    for (uint32_t word : block.words)
      EXPECT_EQ(word, 0u);
  }
}

TEST(RelativeDifference, LargerOverSmallerAndZero) {
  // The result is larger / smaller - 1, so the order of the arguments does not matter: 2 / 1 - 1 =
  // 1 both ways.
  EXPECT_FLOAT_EQ(relativeDifference(2.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(relativeDifference(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(relativeDifference(3.0f, 3.0f), 0.0f);
  // A zero on one side gives the fixed value 10000 in place of a division by zero.
  EXPECT_EQ(relativeDifference(0.0f, 3.0f), 10000.0f);
  EXPECT_EQ(relativeDifference(3.0f, 0.0f), 10000.0f);
}
