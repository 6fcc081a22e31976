// The motion compensation job end to end on planted-motion sequences: vectors, copies, records, sets.
#include "engine/filter/MotionJob.h"

#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/FramePlaneCache.h"
#include "engine/foundation/SystemInfo.h"
#include "engine/gpu/GPUManager.h"
#include "tests/support/CountingHostAllocator.h"
#include "tests/support/FakeGpuApi.h"
#include "tests/support/FilterRunDoubles.h"
#include "tests/support/MotionFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Renders a centre frame and neighbours displaced by known amounts, runs the motion job on them
// and compares its vectors, copies and records with the planted values. MotionJobInputs carries
// frames, outputs, records and worker stacks through a run, while TemporalFilterState keeps
// converted planes in frameSets from one run to the next. Block vectors are checked by searching
// again with the state after the job, so that search has to follow a successful run. Other tests
// compare a run against one with a fresh state or another thread count, or watch the shared
// allocator counters and the live GPU settings.
constexpr int64_t kWidth = 320;
constexpr int64_t kHeight = 240;
// A shift {dx, dy} means that the centre's sample at (x, y) lies at (x + dx, y + dy) in the
// neighbour. The four entries cover all four sign combinations.
const std::vector<PlantedShift> kShifts = {{3, -2}, {-7, 5}, {12, 9}, {-18, -11}};

struct TypeCase {
  const char *name;
  SampleType type;
  bool grey;
};
const TypeCase kTypes[] = {{"8-bit", kSampleUInt8, false},
                           {"16-bit", kSampleUInt16, false},
                           {"float", kSampleFloat, false},
                           {"grey 8-bit", kSampleUInt8, true}};

// Compares floats exactly, without a tolerance, so it suits only runs that must do the same
// arithmetic in the same order. A NaN in either record fails the comparison.
void expectSameRecords(const NeighbourFrameResult &a, const NeighbourFrameResult &b) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(a.channel[c].gain, b.channel[c].gain);
    EXPECT_EQ(a.channel[c].madBefore, b.channel[c].madBefore);
    EXPECT_EQ(a.channel[c].madAfter, b.channel[c].madAfter);
  }
  EXPECT_EQ(a.meanCost, b.meanCost);
  EXPECT_EQ(a.globalDx, b.globalDx);
  EXPECT_EQ(a.globalDy, b.globalDy);
  EXPECT_EQ(a.meanDifference, b.meanDifference);
}

/// Answers stop from its k-th question on.
class StopAtQuestion final : public TerminateNotifier {
public:
  explicit StopAtQuestion(int64_t k) : m_k(k) {}
  // fetch_add returns the count before this question, hence the + 1. With k = 2 the answers are
  // false, true, true and so on; the counter is atomic so that several workers may ask at once.
  bool isTerminated() override { return m_questions.fetch_add(1) + 1 >= m_k; }

private:
  int64_t m_k;
  std::atomic<int64_t> m_questions{0};
};

class MotionJobTest : public testing::Test {
protected:
  // Runs before the first fixture of a suite is built, so the counting allocator is in place
  // before m_scene exists. The death test below uses this class under a second suite name, so this
  // can run twice in one process.
  static void SetUpTestSuite() {
    CountingHostAllocator::install();
    blendWeightFuncs();
  }
  MotionScene m_scene{kWidth, kHeight, 24, 5};
};

TEST_F(MotionJobTest, PlantedShiftsAreFoundExactlyForEverySampleType) {
  for (const TypeCase &tc : kTypes) {
    SCOPED_TRACE(tc.name);
    MotionJobInputs job;
    job.render(m_scene, kShifts, tc.type, tc.grey);
    TemporalFilterState state(nullptr, 0.0f);
    ASSERT_TRUE(job.run(state));
    // The 240 rows halve to 120, 60 and 30; a fifth level would have 15, less than one 16-sample
    // block.
    EXPECT_EQ(state.frameSets[0].levelCount, 4);
    GrowingMemoryStack stack;
    for (int64_t i = 0; i < job.count(); ++i) {
      SCOPED_TRACE("neighbour " + std::to_string(i));
      const PlantedShift &s = kShifts[size_t(i)];
      const NeighbourFrameResult &r = job.results[size_t(i)];
      EXPECT_EQ(r.globalDx, s.dx);
      EXPECT_EQ(r.globalDy, s.dy);
      // The records compared in these tests hold one global vector per neighbour, so the vectors
      // of the single blocks are obtained by a second search on the state the job has filled.
      EXPECT_EQ(exactBlockShare(searchLevel0(state, *job.neighbours[size_t(i)], job.centre, stack), kWidth, kHeight,
                                s.dx, s.dy),
                1.0);
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(r.channel[c].gain, 1.0f) << "channel " << c;
      // Leaves out the rim, where the matching sample may lie outside the neighbour. For the shift
      // {-18, -11} the border is 18 + 16 = 34 samples.
      const int64_t border = std::max(std::abs(s.dx), std::abs(s.dy)) + 16;
      EXPECT_LT(interiorMeanDifference(*job.outputs[size_t(i)], job.centre, border), 1e-4);
    }
  }
}

TEST_F(MotionJobTest, NoisyFramesKeepTheirVectorsAndTheBrighterNeighboursGain) {
  constexpr float kSigma = 3.0f;
  std::vector<PlantedShift> shifts = kShifts;
  // Only neighbour 1 is brighter. The other three must keep a gain of exactly 1, which shows that
  // noise alone does not trigger a correction.
  shifts[1].gain = 1.1f;
  for (SampleType type : {kSampleUInt8, kSampleUInt16}) {
    SCOPED_TRACE(int(type));
    MotionJobInputs job;
    job.render(m_scene, shifts, type, false, kSigma, 11);
    TemporalFilterState state(nullptr, 0.0f);
    ASSERT_TRUE(job.run(state));
    GrowingMemoryStack stack;
    for (int64_t i = 0; i < job.count(); ++i) {
      SCOPED_TRACE("neighbour " + std::to_string(i));
      const PlantedShift &s = shifts[size_t(i)];
      const NeighbourFrameResult &r = job.results[size_t(i)];
      const Image &neighbour = *job.neighbours[size_t(i)];
      const Image &output = *job.outputs[size_t(i)];
      const std::vector<BlockMatch> level0 = searchLevel0(state, neighbour, job.centre, stack);
      // Noise may tip single blocks to another vector, so a share of 95 % is enough here, where
      // the test without noise demands every counted block.
      EXPECT_GE(exactBlockShare(level0, kWidth, kHeight, s.dx, s.dy), 0.95);
      EXPECT_LE(std::abs(r.globalDx - s.dx), 1);
      EXPECT_LE(std::abs(r.globalDy - s.dy), 1);
      for (int c = 0; c < 3; ++c) {
        if (s.gain != 1.0f)
          EXPECT_NEAR(r.channel[c].gain, 1.1f, 0.02f) << "channel " << c;
        else
          EXPECT_EQ(r.channel[c].gain, 1.0f) << "channel " << c;
      }
      const int64_t border = std::max(std::abs(s.dx), std::abs(s.dy)) + 16;
      // The brighter neighbour is left out because its copy keeps the neighbour's brightness, as
      // the sample comparison below shows, and so differs from the centre by more than noise. The
      // limit for the rest is 3.75; two frames with independent Gaussian noise of deviation 3
      // differ by about 2 x 3 / sqrt(pi) = 3.39 on average.
      if (s.gain == 1.0f) {
        EXPECT_LE(interiorMeanDifference(output, job.centre, border), 1.25 * kSigma);
      }

      // Where every window over a pixel carries the planted vector, the copy is the neighbour's sample.
      std::vector<uint8_t> mixed(size_t(kWidth * kHeight), 0);
      for (const BlockMatch &rec : level0) {
        // A correct vector is not enough: the displaced 32 x 32 window, from 8 before the block to
        // 24 past its origin, must also lie inside the neighbour. The block at x = 0 with dx = 3
        // starts its window at -5 and therefore counts as mixed.
        const bool planted = rec.dx == s.dx && rec.dy == s.dy && rec.x + rec.dx - 8 >= 0 && rec.y + rec.dy - 8 >= 0 &&
                             rec.x + rec.dx + 24 <= kWidth && rec.y + rec.dy + 24 <= kHeight;
        if (planted)
          continue;
        // Windows of adjacent blocks overlap, so one deviating block affects its whole window and
        // not just its own 16 x 16 samples. A block at x = 16 marks columns 8 to 39, clipped to
        // the frame.
        for (int64_t y = std::max<int64_t>(rec.y - 8, 0); y < std::min<int64_t>(rec.y + 24, kHeight); ++y)
          for (int64_t x = std::max<int64_t>(rec.x - 8, 0); x < std::min<int64_t>(rec.x + 24, kWidth); ++x)
            mixed[size_t(y * kWidth + x)] = 1;
      }
      int64_t checked = 0;
      int64_t wrong = 0;
      for (int64_t y = 0; y < kHeight; ++y)
        for (int64_t x = 0; x < kWidth; ++x) {
          if (mixed[size_t(y * kWidth + x)] != 0)
            continue;
          ++checked;
          // The comparison is exact and includes the neighbour with gain 1.1: the gain is reported
          // in the record but is not applied to the copied samples.
          for (int c = 0; c < 3; ++c)
            wrong += sampleAt(output, c, x, y) != sampleAt(neighbour, c, x + s.dx, y + s.dy) ? 1 : 0;
        }
      // Guards the next check against passing with nothing to compare: more than 38,400 of the
      // 76,800 pixels must be left unmarked.
      EXPECT_GT(checked, kWidth * kHeight / 2);
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(MotionJobTest, NeighboursEqualToTheCentreComeOutUnchanged) {
  for (const TypeCase &tc : kTypes) {
    SCOPED_TRACE(tc.name);
    MotionJobInputs job;
    job.render(m_scene, {{0, 0}, {0, 0}}, tc.type, tc.grey);
    TemporalFilterState state(nullptr, 0.0f);
    ASSERT_TRUE(job.run(state));
    for (int64_t i = 0; i < job.count(); ++i) {
      const NeighbourFrameResult &r = job.results[size_t(i)];
      EXPECT_EQ(r.globalDx, 0);
      EXPECT_EQ(r.globalDy, 0);
      EXPECT_EQ(r.meanCost, 0.0f);
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(r.channel[c].gain, 1.0f);
      const Image &out = *job.outputs[size_t(i)];
      // Integer samples must survive the weighted blending bit for bit. Float samples pass through
      // weights and a normalisation that round, so they get a relative tolerance instead.
      if (tc.type != kSampleFloat) {
        EXPECT_TRUE(samePixels(out, *job.neighbours[size_t(i)]));
        continue;
      }
      double worst = 0.0;
      for (int c = 0; c < 3; ++c)
        for (int64_t y = 0; y < kHeight; ++y)
          for (int64_t x = 0; x < kWidth; ++x) {
            const double a = sampleAt(out, c, x, y);
            const double b = sampleAt(*job.neighbours[size_t(i)], c, x, y);
            // Where both samples are 0 the quotient is NaN, and std::max then keeps the earlier
            // worst value, so equal zeros do not fail the test.
            worst = std::max(worst, std::fabs(a - b) / std::fabs(b));
          }
      EXPECT_LE(worst, 1e-5);
    }
  }
}

TEST_F(MotionJobTest, SlidingPanConvertsOneFramePerJobAllocatesNothingAndMatchesFreshStates) {
  constexpr int64_t kFrames = 8;
  constexpr int64_t kRadius = 2;
  std::vector<std::unique_ptr<Image>> frames;
  for (int64_t k = 0; k < kFrames; ++k) {
    frames.push_back(std::make_unique<Image>());
    // Frame k is displaced by (3k, -2k), so two frames that are n apart differ by (3n, -2n)
    // wherever the window stands in the sequence.
    m_scene.render(*frames.back(), 3 * k, -2 * k, kSampleUInt8, false, 1.0f, 1.0f, uint32_t(k + 1));
  }
  MotionJobInputs sliding;
  sliding.resize(2 * kRadius);
  TemporalFilterState state(nullptr, 0.0f);
  // Four jobs with centres 2, 3, 4 and 5. Job j uses frames j to j + 4, so each later job brings
  // in exactly one frame the state has not seen.
  for (int64_t j = 0; j < kFrames - 2 * kRadius; ++j) {
    SCOPED_TRACE("job " + std::to_string(j));
    const int64_t c = kRadius + j;
    sliding.centre.copyFrom(*frames[size_t(c)]);
    for (int64_t i = 0; i < 2 * kRadius; ++i)
      sliding.neighbourList[size_t(i)] = frames[size_t(c + neighbourOffset(i))].get();
    // The centre is a copy, and the stamp is what ties it to the frame that was a neighbour in the
    // job before. With another stamp its planes would be converted again and the count of changed
    // slots below would not be 1.
    sliding.centre.contentStamp = frames[size_t(c)]->contentStamp;
    uint32_t before[kFrameSlots];
    std::memcpy(before, state.frameSets[0].slotStamp, sizeof before);
    // Reset directly before the run, so that the copying above is not counted.
    CountingHostAllocator::reset();
    ASSERT_TRUE(sliding.run(state));
    // The first job may allocate and fills the slots. From the second on, planes, outputs and
    // stacks have to be reused.
    if (j > 0) {
      EXPECT_EQ(CountingHostAllocator::counts().allocations, 0);
      int64_t changed = 0;
      for (int64_t s = 0; s < state.frameSets[0].slotCount; ++s)
        changed += state.frameSets[0].slotStamp[s] != before[s] ? 1 : 0;
      EXPECT_EQ(changed, 1);
    }
    MotionJobInputs fresh;
    fresh.resize(2 * kRadius);
    fresh.centre.copyFrom(sliding.centre);
    fresh.neighbourList = sliding.neighbourList;
    // An empty state has nothing to reuse, so a stale or mixed-up slot in the sliding state shows
    // up as a difference in pixels or records.
    TemporalFilterState freshState(nullptr, 0.0f);
    ASSERT_TRUE(fresh.run(freshState));
    for (int64_t i = 0; i < 2 * kRadius; ++i) {
      EXPECT_TRUE(samePixels(*sliding.outputs[size_t(i)], *fresh.outputs[size_t(i)]));
      expectSameRecords(sliding.results[size_t(i)], fresh.results[size_t(i)]);
      EXPECT_EQ(sliding.results[size_t(i)].globalDx, 3 * neighbourOffset(i));
    }
  }
}

TEST_F(MotionJobTest, OneTwoAndEightThreadsGiveBitwiseEqualOutputsAndRecords) {
  std::vector<PlantedShift> shifts = kShifts;
  shifts[2].gain = 1.2f;
  MotionJobInputs runs[3];
  const int64_t threads[3] = {1, 2, 8};
  for (int k = 0; k < 3; ++k) {
    // The scope has to surround the run, as it sets the thread count the job sees. Each run
    // renders its own input from the same arguments, so the thread count is the only difference.
    ProcessorThreadsScope scope(threads[k]);
    runs[k].render(m_scene, shifts, kSampleUInt16, false, 2.0f, 3);
    TemporalFilterState state(nullptr, 0.0f);
    ASSERT_TRUE(runs[k].run(state));
  }
  for (int k = 1; k < 3; ++k)
    for (int64_t i = 0; i < runs[0].count(); ++i) {
      SCOPED_TRACE(std::to_string(threads[k]) + " threads, neighbour " + std::to_string(i));
      EXPECT_TRUE(samePixels(*runs[0].outputs[size_t(i)], *runs[k].outputs[size_t(i)]));
      expectSameRecords(runs[0].results[size_t(i)], runs[k].results[size_t(i)]);
    }
}

TEST_F(MotionJobTest, StopAndCancelRequests) {
  // With a single thread the questions come in a fixed order; with more, the second question could
  // belong to another neighbour.
  ProcessorThreadsScope one(1);
  MotionJobInputs job;
  job.render(m_scene, kShifts, kSampleUInt8, false);

  // Question 1 comes before neighbour 0, question 2 after its search: the stop leaves 1 .. 3 untouched.
  StopAtQuestion notifier(2);
  TemporalFilterState state(nullptr, 0.0f);
  state.notifier = &notifier;
  for (NeighbourFrameResult &r : job.results) {
    r = NeighbourFrameResult{};
    // A marker that a mean cost computed by the job would overwrite. Records that still hold -7
    // afterwards were not touched.
    r.meanCost = -7.0f;
  }
  EXPECT_FALSE(runFilterJob(state, job.neighbourList.data(), job.outputList.data(), job.centre, 0, job.count(), 1,
                            job.results.data(), job.stacks.get()));
  for (int64_t i = 1; i < job.count(); ++i) {
    EXPECT_EQ(job.results[size_t(i)].meanCost, -7.0f);
    EXPECT_FALSE(job.outputs[size_t(i)]->hasPixels);
  }

  // A request before the job is cleared by it.
  TemporalFilterState early(nullptr, 0.0f);
  early.requestCancel();
  EXPECT_TRUE(job.run(early));
  EXPECT_FALSE(early.isCancelled());
}

TEST_F(MotionJobTest, CountZeroPreparesTheSetAndProgressSharesAddUp) {
  MotionJobInputs job;
  job.render(m_scene, kShifts, kSampleUInt8, false);
  std::atomic<float> progress{0.25f};
  {
    ProcessorThreadsScope eight(8);
    TemporalFilterState state(&progress, 0.5f);
    ASSERT_TRUE(job.run(state));
    // 0.25, 0.5 and 0.75 are exact in binary, and so is a quarter of the share, 0.125, so the sum
    // can be compared without a tolerance even with eight threads adding.
    EXPECT_EQ(progress.load(), 0.75f);
  }
  MotionJobInputs empty;
  empty.resize(0);
  empty.centre.copyFrom(job.centre);
  TemporalFilterState state(&progress, 0.5f);
  // A job without neighbours still builds the set, with its slots, levels and normalisation rows,
  // but adds nothing to the progress, which stays at 0.75.
  EXPECT_TRUE(empty.run(state));
  EXPECT_EQ(state.frameSets[0].slotCount, 2);
  EXPECT_EQ(state.frameSets[0].levelCount, 4);
  EXPECT_NE(state.frameSets[0].normRows, nullptr);
  EXPECT_EQ(progress.load(), 0.75f);
}

TEST_F(MotionJobTest, FieldSetsAreFreedAndTheAllocatorBalanceReturnsToZero) {
  const int64_t before = CountingHostAllocator::liveBlocks();
  {
    MotionJobInputs job;
    job.render(m_scene, {{2, 1}, {-2, -1}}, kSampleUInt8, false);
    const int64_t withFrames = CountingHostAllocator::liveBlocks();
    {
      TemporalFilterState state(nullptr, 0.0f);
      // The last argument picks the set: 2 fills frameSets[1] and leaves frameSets[0] empty, and 1
      // fills frameSets[0].
      ASSERT_TRUE(job.run(state, 1, 2));
      EXPECT_GT(state.frameSets[1].slotCount, 0);
      EXPECT_EQ(state.frameSets[0].slotCount, 0);
      ASSERT_TRUE(job.run(state, 1, 1));
      EXPECT_GT(state.frameSets[0].slotCount, 0);
      ASSERT_TRUE(job.run(state, 1, 2));
      // With 0 as the last argument the second set must be given up completely: slots, weight sums
      // and normalisation rows.
      ASSERT_TRUE(job.run(state, 1, 0));
      EXPECT_EQ(state.frameSets[1].slotCount, 0);
      EXPECT_EQ(state.frameSets[1].weightSums.buffer, nullptr);
      EXPECT_EQ(state.frameSets[1].normRows, nullptr);
      // Fills the second set once more, so that the destructor of the state has a set in use to
      // free. The unused state below covers the opposite case.
      ASSERT_TRUE(job.run(state, 1, 2));
    }
    { TemporalFilterState unused(nullptr, 0.0f); }
    // The outputs and the stacks belong to the job, not to the state, and keep their memory after
    // a run. Both have to be emptied before the balance can match the count taken after rendering.
    for (auto &output : job.outputs)
      output->release();
    for (int64_t i = 0; i < kMaxProcessorCount; ++i)
      job.stacks[size_t(i)].trim();
    EXPECT_EQ(CountingHostAllocator::liveBlocks(), withFrames);
  }
  EXPECT_EQ(CountingHostAllocator::liveBlocks(), before);
}

TEST_F(MotionJobTest, TheTransferFlagRebuildsTheSetWithTransferPlanes) {
  FakeGpuApi fake;
  ScopedGpuApi gpu(0, &fake);
  const uint8_t saved = liveGPUSettings.enabledDeviceCount;
  MotionJobInputs job;
  job.render(m_scene, {{2, 1}, {-2, -1}}, kSampleUInt8, false);
  TemporalFilterState state(nullptr, 0.0f);
  ASSERT_TRUE(job.run(state));
  EXPECT_EQ(state.frameSets[0].transferMemory, 0);
  // Changing the setting between two runs is enough: the next job must notice that its set was
  // built for the other kind of memory and rebuild it.
  liveGPUSettings.enabledDeviceCount = 1;
  ASSERT_TRUE(job.run(state));
  EXPECT_EQ(state.frameSets[0].transferMemory, 1);
  EXPECT_TRUE(job.outputs[0]->transferMemoryInUse);
  // The block behind the plane is 8192 bytes larger than the plane's own size, which shows that
  // the buffer itself was allocated anew and not just the flag changed.
  EXPECT_EQ(blockHeaderOf(state.frameSets[0].planes[0][0].buffer)->size, uint64_t(state.frameSets[0].planes[0][0].bufferSize) + 8192);
  liveGPUSettings.enabledDeviceCount = saved;
  ASSERT_TRUE(job.run(state));
  EXPECT_EQ(state.frameSets[0].transferMemory, 0);
  EXPECT_FALSE(job.outputs[0]->transferMemoryInUse);
}

TEST_F(MotionJobTest, OnlyGpuLimitsTheWorkersToTheFreeDeviceSlots) {
  ProcessorThreadsScope eight(8);
  const uint8_t saved = liveGPUSettings.useOnlyGPU;
  for (int64_t slots : {0, 1, 3, 6}) {
    SCOPED_TRACE(std::to_string(slots) + " free slots");
    FakeGpuManager manager(slots, 0, 0);
    liveGPUSettings.useOnlyGPU = 1;
    MotionJobInputs job;
    job.render(m_scene, kShifts, kSampleUInt8, false);
    TemporalFilterState state(nullptr, 0.0f);
    ASSERT_TRUE(job.run(state));
    liveGPUSettings.useOnlyGPU = saved;
    // Four neighbours need at most four workers: 1 slot gives 1, 3 give 3 and 6 give 4. With 0
    // free slots there is no limit, so again 4.
    const int64_t expected = slots > 0 ? std::min<int64_t>(4, slots) : 4;
    // Every worker pushes its block records on its own stack at once.
    for (int64_t i = 0; i < 8; ++i)
      EXPECT_EQ(job.stacks[size_t(i)].cachedSize(0, 0) > 0, i < expected) << "stack " << i;
  }
}

TEST_F(MotionJobTest, SmallFramesAndTheWeightSums) {
  // 48 x 48: two levels; 40 wide: block columns at 0, 16 and 24.
  struct Case {
    int64_t width, height, levels, blocksX0, blocksX1;
  } cases[] = {{48, 48, 2, 3, 2}, {40, 40, 2, 3, 2}, {17, 17, 1, 2, 0}};
  const BlendWeightFuncs &weights = blendWeightFuncs();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    MotionScene scene(c.width, c.height, 4, 2);
    MotionJobInputs job;
    job.render(scene, {{1, 0}}, kSampleUInt8, false);
    TemporalFilterState state(nullptr, 0.0f);
    ASSERT_TRUE(job.run(state));
    const FrameWorkSet &set = state.frameSets[0];
    EXPECT_EQ(set.levelCount, c.levels);
    EXPECT_EQ(set.blocksX[0], c.blocksX0);
    if (c.levels > 1) {
      EXPECT_EQ(set.blocksX[1], c.blocksX1);
    }

    // The sums of the tents over the frame, computed here window by window.
    std::vector<int64_t> sums(size_t(c.width * c.height), 0);
    for (int64_t r = 0; r < set.blocksY[0]; ++r)
      for (int64_t b = 0; b < set.blocksX[0]; ++b) {
        // The last block is pulled back to end at the frame edge: for width 40, block 2 starts at
        // min(32, 24) = 24 and overlaps block 1. This is why the sums differ from pixel to pixel.
        const int64_t x0 = std::min(16 * b, c.width - 16);
        const int64_t y0 = std::min(16 * r, c.height - 16);
        for (int64_t i = 0; i < 32; ++i)
          for (int64_t j = 0; j < 32; ++j) {
            const int64_t y = y0 - 8 + i;
            const int64_t x = x0 - 8 + j;
            if (x >= 0 && y >= 0 && x < c.width && y < c.height)
              sums[size_t(y * c.width + x)] += weights.weights16[32 * i + j];
          }
      }
    for (int64_t y = 0; y < c.height; ++y) {
      const auto *row = reinterpret_cast<const uint16_t *>(set.weightSums.data + y * set.weightSums.stride);
      // Compares only the 2 x width bytes in use, as the stride may be larger than that.
      EXPECT_EQ(std::memcmp(set.normRows[y], row, size_t(2 * c.width)), 0);
      // The integer division rounds down: a sum of 256 would give 256, not 256.5. Every pixel lies
      // in at least one block, and its sum must be at least 2, because 65664 / 1 would not fit the
      // 16-bit entry.
      for (int64_t x = 0; x < c.width; ++x)
        ASSERT_EQ(row[x], 65664 / sums[size_t(y * c.width + x)]) << x << ", " << y;
    }
    if (c.width == 40) {
      GrowingMemoryStack stack;
      const std::vector<BlockMatch> level0 = searchLevel0(state, *job.neighbours[0], job.centre, stack);
      EXPECT_EQ(level0[1].x, 16);
      EXPECT_EQ(level0[2].x, 24);
    }
  }
  BlockMatch level1[4] = {};
  // The second level of a 48 x 48 frame is 24 x 24, so the second block starts at min(16, 24 - 16)
  // = 8. Index 2 is the first block of the second row, as the records run row by row.
  blocksearch::setBlockPositions(level1, 2, 2, 24, 24);
  EXPECT_EQ(level1[1].x, 8);
  EXPECT_EQ(level1[2].y, 8);
}

TEST(MotionJobGainTest, TheDecisionFollowsItsFormula) {
  // With a measured gain of 2 the result rises linearly with the ratio madBefore / madAfter, from
  // 1 at 1.3125 to 2 at 2.1875, and is held at both ends. A ratio of 1.75 is halfway and gives
  // 1.5. If madAfter is 0, a positive madBefore gives the full gain and 0 / 0 gives 1.
  struct Case {
    float madBefore, madAfter, expected;
  } cases[] = {{1.3125f, 1.0f, 1.0f}, {1.75f, 1.0f, 1.5f}, {2.1875f, 1.0f, 2.0f}, {4.0f, 1.0f, 2.0f},
               {1.0f, 1.0f, 1.0f},    {0.5f, 0.0f, 2.0f},  {0.0f, 0.0f, 1.0f}};
  for (const Case &c : cases)
    EXPECT_NEAR(motionjob::decideGain(2.0f, c.madBefore, c.madAfter), c.expected, 1e-5f)
        << c.madBefore << " / " << c.madAfter;
  // Even indices are later frames and odd ones earlier, moving outwards: +1, -1, +2, -2, +3, -3.
  EXPECT_EQ(neighbourOffset(0), 1);
  EXPECT_EQ(neighbourOffset(1), -1);
  EXPECT_EQ(neighbourOffset(4), 3);
  EXPECT_EQ(neighbourOffset(5), -3);
}

TEST_F(MotionJobTest, FrameDifferencesAgainstTheNextFrameTowardTheCentre) {
  MotionJobInputs job;
  job.render(m_scene, {{2, 0}, {-2, 0}, {2, 0}, {-4, 0}}, kSampleUInt8, false, 2.0f, 4);
  // The +2 frame equals the +1 frame.
  job.neighbours[2]->copyFrom(*job.neighbours[0]);
  TemporalFilterState state(nullptr, 0.0f);
  ASSERT_TRUE(job.run(state));
  // Neighbour 2 is the frame at +2 and is compared with the one at +1, not with the centre, so two
  // equal frames give 0. Neighbour 3 at -2 is compared with neighbour 1 in the same way.
  EXPECT_EQ(job.results[2].meanDifference, 0u);
  EXPECT_GT(job.results[3].meanDifference, 0u);
  GrowingMemoryStack stack;
  FrameWorkSet &set = state.frameSets[0];
  // This pointer is still used after the neighbours' planes are acquired below, so the set must
  // hold the centre and the neighbour at the same time.
  const PaddedPlane *centre = acquirePlaneCache(set, job.centre, nullptr, nullptr, nullptr, &stack);
  for (int64_t i = 0; i < 2; ++i) {
    const PaddedPlane *planes = acquirePlaneCache(set, *job.neighbours[size_t(i)], nullptr, nullptr, nullptr, &stack);
    const std::vector<BlockMatch> level0 = searchLevel0(state, *job.neighbours[size_t(i)], job.centre, stack);
    uint64_t sum = 0;
    for (const BlockMatch &rec : level0)
      for (int64_t y = 0; y < 16; ++y)
        for (int64_t x = 0; x < 16; ++x) {
          // Both planes are read at the same position: the block's vector is not applied, and the
          // shared index requires equal strides. The value is therefore a plain frame difference,
          // summed per 16 x 16 block and averaged over the blocks with integer division, not a
          // mean per pixel.
          const int64_t at = (rec.y + y) * planes[0].stride + rec.x + x;
          sum += uint64_t(std::abs(int(planes[0].data[at]) - int(centre[0].data[at])));
        }
    EXPECT_EQ(job.results[size_t(i)].meanDifference, sum / level0.size());
  }
  // Not asked for: all ones.
  for (NeighbourFrameResult &r : job.results)
    r = NeighbourFrameResult{};
  // Calls the job directly because job.run() does ask for the frame differences.
  ASSERT_TRUE(runFilterJob(state, job.neighbourList.data(), job.outputList.data(), job.centre, 0, job.count(), 1,
                           job.results.data(), job.stacks.get()));
  for (const NeighbourFrameResult &r : job.results)
    EXPECT_EQ(r.meanDifference, ~uint64_t(0));
}

TEST_F(MotionJobTest, UnstampedFramesGiveTheResultsOfStampedOnes) {
  MotionJobInputs stamped;
  stamped.render(m_scene, kShifts, kSampleUInt8, false, 1.0f, 9);
  TemporalFilterState first(nullptr, 0.0f);
  ASSERT_TRUE(stamped.run(first));

  MotionJobInputs unstamped;
  unstamped.render(m_scene, kShifts, kSampleUInt8, false, 1.0f, 9);
  // A stamp of 0 marks a frame as unstamped, so it cannot be matched to a filled slot.
  unstamped.centre.contentStamp = 0;
  for (auto &n : unstamped.neighbours)
    n->contentStamp = 0;
  TemporalFilterState second(nullptr, 0.0f);
  // A first job on other frames leaves filled slots behind; the unstamped frames must not find them.
  MotionJobInputs other;
  other.render(MotionScene(kWidth, kHeight, 24, 77), kShifts, kSampleUInt8, false);
  ASSERT_TRUE(other.run(second));
  ASSERT_TRUE(unstamped.run(second));
  // The job gives an unstamped centre a stamp of its own, so the caller's image is changed by the
  // run.
  EXPECT_NE(unstamped.centre.contentStamp, 0u);
  for (int64_t i = 0; i < stamped.count(); ++i) {
    EXPECT_TRUE(samePixels(*stamped.outputs[size_t(i)], *unstamped.outputs[size_t(i)]));
    expectSameRecords(stamped.results[size_t(i)], unstamped.results[size_t(i)]);
  }
}

TEST_F(MotionJobTest, NonFiniteFloatSamplesPassThroughWithoutHarm) {
  MotionScene scene(96, 64, 8, 3);
  MotionJobInputs job;
  job.render(scene, {{2, 1}, {-1, 2}}, kSampleFloat, false, 1.0f, 2);
  float *centre = reinterpret_cast<float *>(job.centre.planes[1]);
  float *neighbour = reinterpret_cast<float *>(job.neighbours[0]->planes[0]);
  centre[10 * 96 + 40] = NAN;
  neighbour[30 * 96 + 50] = INFINITY;
  neighbour[31 * 96 + 50] = -INFINITY;
  neighbour[40 * 96 + 20] = 1e30f;
  // The samples were written straight into the planes, so the checksums have to be brought up to
  // date before the job reads the frames.
  job.centre.updateChecksum();
  job.neighbours[0]->updateChecksum();
  TemporalFilterState state(nullptr, 0.0f);
  ASSERT_TRUE(job.run(state));
  const float *out = reinterpret_cast<const float *>(job.outputs[0]->planes[0]);
  // The windows over the infinite samples carry them into the copy.
  EXPECT_FALSE(std::isfinite(out[(30 - 1) * 96 + 50 - 2]));
  for (const NeighbourFrameResult &r : job.results)
    for (const ChannelMatch &m : r.channel) {
      // One bad sample can spoil a whole sum of differences, yet the reported gain must stay a
      // finite number from 0.3 to 3.0 in every channel.
      EXPECT_TRUE(std::isfinite(m.gain));
      EXPECT_GE(m.gain, 0.3f);
      EXPECT_LE(m.gain, 3.0f);
    }
}

using MotionJobDeathTest = MotionJobTest;

// GoogleTest runs suites whose names end in DeathTest first, before other tests start threads.
// Each EXPECT_DEATH statement runs in a child process, so state and job stay usable here.
TEST_F(MotionJobDeathTest, BadCountsAndFramesStopTheJob) {
  MotionScene scene(32, 32, 4, 1);
  MotionJobInputs job;
  job.render(scene, {{1, 0}, {0, 1}}, kSampleUInt8, false);
  TemporalFilterState state(nullptr, 0.0f);
  // Twelve entries cover the count of 11 as well, so the job has to stop because of its range
  // check and not because it reads past the list.
  std::vector<Image *> many(12, job.neighbourList[0]);
  std::vector<Image *> outs(12, job.outputList[0]);
  std::vector<NeighbourFrameResult> results(12);
  for (int64_t count : {int64_t(11), int64_t(-2)})
    EXPECT_DEATH(runFilterJob(state, many.data(), outs.data(), job.centre, 0, count, 1, results.data(),
                              job.stacks.get()),
                 "Filter job neighbour count out of range!");
  Image other;
  scene.render(other, 0, 0, kSampleUInt16, false);
  job.neighbourList[1] = &other;
  EXPECT_DEATH(job.run(state), "Filter job neighbour frame differs from the centre!");
  Image narrow;
  MotionScene(16, 40, 2, 1).render(narrow, 0, 0, kSampleUInt8, false);
  // Without neighbours, only the centre can be the reason to stop. It is 16 samples wide, while 17
  // x 17 is still accepted in the small-frame test.
  job.resize(0);
  job.centre.copyFrom(narrow);
  EXPECT_DEATH(job.run(state), "Filter job centre frame invalid!");
}

} // namespace
