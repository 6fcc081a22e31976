// The motion compensation job on PoCL at full size and after each of its device calls failing in
// turn: outputs and records equal to the processor-only job's. One worker: no thread is under test.
#include "engine/gpu/GPUFaultInjection.h"
#include "tests/gpu/GPUMotionJobFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using GPUMotionJobFallbackTest = motionjobtest::GPUMotionJobFixture;
using motionjobtest::expectSameJob;

// 1280 x 960 in every sample kind, with the device taking the levels of the default limit.
TEST_F(GPUMotionJobFallbackTest, FullSizeJobsWithTheDeviceEqualTheProcessorOnlyJob) {
  if (!ready())
    return;
  ProcessorThreadsScope one(1);
  const MotionScene scene(1280, 960, 24, 13);
  const struct {
    SampleType type;
    bool grey;
  } cases[] = {{kSampleUInt8, false}, {kSampleUInt16, true}, {kSampleUInt8, true}, {kSampleUInt16, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.type == kSampleUInt8 ? "8-bit" : "16-bit") << (c.grey ? " grey" : " colour"));
    auto expected = processorJob(scene, c.type, c.grey);
    resetGPUSiteCallCounts();
    uint8_t flag = 1;
    auto actual = gpuJob(scene, c.type, c.grey, flag);
    EXPECT_EQ(0, flag);
    EXPECT_GT(gpuSiteCallCount(GPUFaultSite::launch), 0u);
    expectSameJob(*expected, *actual);
  }
}

// Each launch, copy and allocation of a job failing in turn (the centre upload, every push, copy,
// launch and download of every stage): the worker redoes the levels and stays on the processor, so
// the job's outputs and records are the processor's, the flag is set, the host and device stacks
// are back at their depth and every slot is free. With one worker the failing call is the last
// call at its site: no later stage ran (each stage copies before it launches). Allocations happen
// only while the slot's stack grows, so each allocation case starts from a stack without blocks.
TEST_F(GPUMotionJobFallbackTest, EveryFailingCallFallsBackToTheProcessorWithTheSameResult) {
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

} // namespace
