// The motion compensation job with device slots on PoCL: outputs and records equal to the
// processor-only job, the fall-back after any failing call, and every slot given back.
#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/MotionJob.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUManager.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

const std::vector<PlantedShift> kShifts = {{3, -2}, {-7, 5}, {12, 9}, {-18, -11}};

void expectSameJob(MotionJobInputs &expected, MotionJobInputs &actual) {
  ASSERT_EQ(expected.count(), actual.count());
  for (int64_t i = 0; i < expected.count(); ++i) {
    SCOPED_TRACE(testing::Message() << "neighbour " << i);
    EXPECT_TRUE(samePixels(*expected.outputs[size_t(i)], *actual.outputs[size_t(i)]));
    const NeighbourFrameResult &a = expected.results[size_t(i)];
    const NeighbourFrameResult &b = actual.results[size_t(i)];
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
}

/// Answers stop from its k-th question on.
class StopAtQuestion final : public TerminateNotifier {
public:
  explicit StopAtQuestion(int64_t k) : m_k(k) {}
  bool isTerminated() override { return m_questions.fetch_add(1) + 1 >= m_k; }

private:
  int64_t m_k;
  std::atomic<int64_t> m_questions{0};
};

/// Remembers the most workers the job counted when any of them asked: each asks before taking its
/// first neighbour, and none leaves before every neighbour is taken.
class WatchWorkers final : public TerminateNotifier {
public:
  const TemporalFilterState *state = nullptr;
  std::atomic<int64_t> most{0};
  bool isTerminated() override {
    const int64_t active = state->activeWorkers.load();
    int64_t seen = most.load();
    while (active > seen && !most.compare_exchange_weak(seen, active)) {
    }
    return false;
  }
};

class GPUMotionJobTest : public PoclGpuTest {
protected:
  static void SetUpTestSuite() { blendWeightFuncs(); }
  void TearDown() override {
    setGPUMotionLimitForTesting(0);
    PoclGpuTest::TearDown();
  }

  // The job without the GPU manager: the processor-only reference.
  std::unique_ptr<MotionJobInputs> processorJob(const MotionScene &scene, SampleType type, bool grey,
                                                const std::vector<PlantedShift> &shifts = kShifts) {
    auto job = std::make_unique<MotionJobInputs>();
    job->render(scene, shifts, type, grey, 1.5f, 9);
    GPUManager *saved = gpuManager;
    gpuManager = nullptr;
    TemporalFilterState state(nullptr, 0.0f);
    const bool done = job->run(state);
    gpuManager = saved;
    EXPECT_TRUE(done);
    return job;
  }

  std::unique_ptr<MotionJobInputs> gpuJob(const MotionScene &scene, SampleType type, bool grey, uint8_t &errorFlag,
                                          const std::vector<PlantedShift> &shifts = kShifts) {
    auto job = std::make_unique<MotionJobInputs>();
    job->render(scene, shifts, type, grey, 1.5f, 9);
    TemporalFilterState state(nullptr, 0.0f);
    EXPECT_TRUE(job->run(state));
    errorFlag = state.gpuErrorOccurred.load();
    return job;
  }
};

// 8-bit colour and 16-bit grey at 640 x 480, with the device taking levels 0, 1 .. 0 and all
// levels (limits 700, 300 and 1): the same outputs and records as the processor-only job.
TEST_F(GPUMotionJobTest, JobsWithTheDeviceEqualTheProcessorOnlyJob) {
  if (!ready())
    return;
  ProcessorThreadsScope one(1);
  const MotionScene scene(640, 480, 24, 5);
  const uint64_t freeSlots = gpuManager->countFreeDeviceSlots(2);
  const struct {
    SampleType type;
    bool grey;
  } cases[] = {{kSampleUInt8, false}, {kSampleUInt16, true}};
  for (const auto &c : cases) {
    auto expected = processorJob(scene, c.type, c.grey);
    for (uint64_t limit : {uint64_t(0), uint64_t(300), uint64_t(1)}) {
      SCOPED_TRACE(testing::Message() << (c.grey ? "16-bit grey" : "8-bit colour") << ", limit " << limit);
      setGPUMotionLimitForTesting(limit);
      resetGPUSiteCallCounts();
      uint8_t flag = 1;
      auto actual = gpuJob(scene, c.type, c.grey, flag);
      EXPECT_EQ(0, flag);
      EXPECT_GT(gpuSiteCallCount(GPUFaultSite::launch), 0u);
      expectSameJob(*expected, *actual);
      EXPECT_EQ(freeSlots, gpuManager->countFreeDeviceSlots(2));
    }
  }
}

// Two workers holding slots of the one device take turns under its lock: the same records.
TEST_F(GPUMotionJobTest, TwoWorkersOnOneDeviceGiveTheSameRecordsAsOne) {
  if (!ready())
    return;
  const MotionScene scene(320, 240, 24, 5);
  setGPUMotionLimitForTesting(1);
  auto expected = processorJob(scene, kSampleUInt8, false);
  ProcessorThreadsScope two(2);
  uint8_t flag = 1;
  auto actual = gpuJob(scene, kSampleUInt8, false, flag);
  EXPECT_EQ(0, flag);
  expectSameJob(*expected, *actual);
  EXPECT_EQ(2u, gpuManager->countFreeDeviceSlots(2));
}

// Each launch, copy and allocation of a job failing in turn (the centre upload, every push, copy,
// launch and download of every stage): the worker redoes the levels and stays on the processor, so
// the job's outputs and records are the processor's, the flag is set, the host and device stacks
// are back at their depth and every slot is free. With one worker the failing call is the last
// call at its site: no later stage ran (each stage copies before it launches). Allocations happen
// only while the slot's stack grows, so each allocation case starts from a stack without blocks.
TEST_F(GPUMotionJobTest, EveryFailingCallFallsBackToTheProcessorWithTheSameResult) {
  if (!ready())
    return;
  ProcessorThreadsScope one(1);
  const MotionScene scene(160, 128, 24, 5);
  setGPUMotionLimitForTesting(1);
  // Two neighbours: two stages, the second one only while the first succeeded.
  const std::vector<PlantedShift> shifts = {{3, -2}, {-18, -11}};
  auto expected = processorJob(scene, kSampleUInt8, false, shifts);
  const uint64_t freeSlots = gpuManager->countFreeDeviceSlots(2);
  const struct {
    GPUFaultSite site;
    const char *name;
  } sites[] = {
      {GPUFaultSite::launch, "launch"}, {GPUFaultSite::copy, "copy"}, {GPUFaultSite::allocation, "allocation"}};
  // Far above the calls of one job at this size: a bound on the loop, not a figure under test.
  const uint64_t kMostCalls = 20000;
  for (const auto &site : sites) {
    uint64_t failures = 0;
    for (uint64_t k = 1; k < kMostCalls; ++k) {
      SCOPED_TRACE(testing::Message() << site.name << " " << k);
      if (site.site == GPUFaultSite::allocation) {
        ASSERT_TRUE(acquireSlot());
        stack()->releaseUnusedBlocks();
        releaseSlot();
      }
      resetGPUSiteCallCounts();
      injectGPUFault(site.site, k, false);
      uint8_t flag = 0;
      auto actual = gpuJob(scene, kSampleUInt8, false, flag, shifts);
      clearGPUFaults();
      const uint64_t calls = gpuSiteCallCount(site.site);
      expectSameJob(*expected, *actual);
      EXPECT_EQ(0, actual->stacks[0].depth());
      EXPECT_EQ(freeSlots, gpuManager->countFreeDeviceSlots(2));
      // The one worker's slot is the first free one, as the test thread's is.
      ASSERT_TRUE(acquireSlot());
      EXPECT_EQ(0, stack()->depth());
      releaseSlot();
      if (flag == 0) {
        // Fewer than k calls at this site: every one of them has failed once.
        EXPECT_LT(calls, k);
        break;
      }
      ++failures;
      ASSERT_EQ(k, calls);
      if (::testing::Test::HasFailure())
        return;
    }
    EXPECT_GT(failures, 0u) << site.name;
  }
}

// A cancelled job gives every slot back.
TEST_F(GPUMotionJobTest, ACancelledJobGivesEverySlotBack) {
  if (!ready())
    return;
  ProcessorThreadsScope two(2);
  const MotionScene scene(160, 128, 24, 5);
  setGPUMotionLimitForTesting(1);
  for (int64_t k : {1, 2, 4}) {
    MotionJobInputs job;
    job.render(scene, kShifts, kSampleUInt8, false);
    StopAtQuestion stop(k);
    TemporalFilterState state(nullptr, 0.0f);
    state.notifier = &stop;
    EXPECT_FALSE(job.run(state)) << k;
    EXPECT_EQ(2u, gpuManager->countFreeDeviceSlots(2)) << k;
  }
}

// With the device only, the job runs one worker per free slot, at most one per neighbour, whatever
// the processor thread count; otherwise the processor threads decide.
TEST_F(GPUMotionJobTest, DeviceOnlyRunsAWorkerPerFreeSlot) {
  if (!ready())
    return;
  ProcessorThreadsScope one(1);
  const MotionScene scene(160, 128, 24, 5);
  setGPUMotionLimitForTesting(1);
  auto expected = processorJob(scene, kSampleUInt8, false);
  const uint64_t k = gpuManager->countFreeDeviceSlots(2);
  const uint8_t savedOnly = liveGPUSettings.useOnlyGPU;
  for (uint8_t only : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(testing::Message() << "useOnlyGPU " << int(only));
    liveGPUSettings.useOnlyGPU = only;
    MotionJobInputs job;
    job.render(scene, kShifts, kSampleUInt8, false, 1.5f, 9);
    WatchWorkers watch;
    TemporalFilterState state(nullptr, 0.0f);
    watch.state = &state;
    state.notifier = &watch;
    EXPECT_TRUE(job.run(state));
    EXPECT_EQ(only != 0 ? std::min<int64_t>(4, int64_t(k)) : 1, watch.most.load());
    EXPECT_EQ(0, state.gpuErrorOccurred.load());
    expectSameJob(*expected, job);
    EXPECT_EQ(k, gpuManager->countFreeDeviceSlots(2));
  }
  liveGPUSettings.useOnlyGPU = savedOnly;
}

} // namespace
