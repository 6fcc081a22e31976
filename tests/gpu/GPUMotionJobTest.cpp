// The motion compensation job with device slots on PoCL: outputs and records equal to the
// processor-only job with one or two workers, the worker count of device-only jobs, and every slot
// given back after a cancelled job.
#include "engine/filter/BlendWeightFuncs.h"
#include "engine/filter/MotionJob.h"
#include "engine/filter/TerminateNotifier.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "engine/gpu/GPUManager.h"
#include "engine/gpu/GPUThreadRecord.h"
#include "tests/gpu/GPUMotionJobFixture.h"
#include "tests/support/MotionFixtures.h"
#include "tests/support/PoclGpuFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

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

using GPUMotionJobTest = motionjobtest::GPUMotionJobFixture;
using motionjobtest::expectSameJob;
using motionjobtest::kShifts;

// 8-bit and 16-bit, colour and grey at 640 x 480, with the device taking levels 0, 1 .. 0 and all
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
  } cases[] = {{kSampleUInt8, false}, {kSampleUInt16, true}, {kSampleUInt8, true}, {kSampleUInt16, false}};
  for (const auto &c : cases) {
    auto expected = processorJob(scene, c.type, c.grey);
    for (uint64_t limit : {uint64_t(0), uint64_t(300), uint64_t(1)}) {
      SCOPED_TRACE(testing::Message() << (c.type == kSampleUInt8 ? "8-bit" : "16-bit") << (c.grey ? " grey" : " colour")
                                      << ", limit " << limit);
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
