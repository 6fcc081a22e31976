// The motion compensation job on PoCL at full size and after each of its device calls failing in
// turn: outputs and records equal to the processor-only job's. One worker: no thread is under test.
#include "engine/filter/GPUMotionFrontEnd.h"
#include "engine/gpu/GPUApi.h"
#include "engine/gpu/GPUFaultInjection.h"
#include "tests/gpu/GPUMotionJobFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using GPUMotionJobFallbackTest = motionjobtest::GPUMotionJobFixture;
using motionjobtest::expectSameJob;
using motionjobtest::kShifts;

#define ZI_FORWARD_MOTION_OP(op)                                                                                       \
  void op(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,          \
          size_t wordCount) override {                                                                                 \
    m_real->op(launch, buffers, bufferCount, words, wordCount);                                                        \
  }
#define ZI_FORWARD_MIRROR(stage)                                                                                       \
  void stage(const GPULaunch &launch, GPUKernelBuffer plane, uint64_t width, uint64_t height, uint64_t stride,         \
             uint64_t margin) override {                                                                               \
    m_real->stage(launch, plane, width, height, stride, margin);                                                       \
  }

/// The installed motion module with a damaged level-0 download: after the real gather, one 32-bit
/// word of the exchange buffer (download layout: cost, dx, dy, x, y of n blocks) is overwritten.
class DamagedDownloadModule final : public GPUMotionModule {
public:
  DamagedDownloadModule(GPUMotionModule *real, int field, int64_t block, int32_t value)
      : m_real(real), m_field(field), m_block(block), m_value(value) {}
  int gathers = 0;

  ZI_FORWARD_MIRROR(mirrorStage1)
  ZI_FORWARD_MIRROR(mirrorStage2)
  ZI_FORWARD_MIRROR(mirrorByteStrideStage1)
  ZI_FORWARD_MIRROR(mirrorByteStrideStage2)
  ZI_FORWARD_MOTION_OP(motionOp5)
  ZI_FORWARD_MOTION_OP(motionOp6)
  ZI_FORWARD_MOTION_OP(motionOp7)
  ZI_FORWARD_MOTION_OP(motionOp8)
  ZI_FORWARD_MOTION_OP(motionOp9)
  ZI_FORWARD_MOTION_OP(motionOp10)
  ZI_FORWARD_MOTION_OP(motionOp11)
  ZI_FORWARD_MOTION_OP(motionOp12)
  ZI_FORWARD_MOTION_OP(motionOp13)
  ZI_FORWARD_MOTION_OP(motionOp14)
  ZI_FORWARD_MOTION_OP(motionOp15)
  ZI_FORWARD_MOTION_OP(motionOp16)
  ZI_FORWARD_MOTION_OP(motionOp17)
  ZI_FORWARD_MOTION_OP(motionOp18)
  ZI_FORWARD_MOTION_OP(motionOp19)
  ZI_FORWARD_MOTION_OP(motionOp20)
  ZI_FORWARD_MOTION_OP(motionOp21)
  ZI_FORWARD_MOTION_OP(motionOp22)

  void motionOp23(const GPULaunch &launch, const GPUKernelBuffer *buffers, size_t bufferCount, const uint64_t *words,
                  size_t wordCount) override {
    m_real->motionOp23(launch, buffers, bufferCount, words, wordCount);
    ++gathers;
    // words[0] is the block count, buffers[1] the exchange buffer in 4-byte units.
    const int64_t n = int64_t(words[0]);
    const int64_t block = m_block < 0 ? n - 1 : m_block;
    const uint64_t byteOffset = (buffers[1].offset + uint64_t(m_field * n + block)) * 4;
    currentGpuApi()->memcpyHtoD(&m_value, buffers[1].handle, byteOffset, 4);
  }

private:
  GPUMotionModule *m_real;
  int m_field;
  int64_t m_block;
  int32_t m_value;
};

#undef ZI_FORWARD_MOTION_OP
#undef ZI_FORWARD_MIRROR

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

// A level-0 download whose positions are not the blocks' own is device damage: the stage fails,
// the worker redoes the levels on the processor and stays there, and the job equals the
// processor-only job. Damaged vectors and costs are data the blend takes as they are.
TEST_F(GPUMotionJobFallbackTest, DownloadedPositionsOtherThanTheBlocksOwnFallBack) {
  if (!ready())
    return;
  ProcessorThreadsScope one(1);
  const MotionScene scene(160, 128, 24, 5);
  setGPUMotionLimitForTesting(1);
  auto expected = processorJob(scene, kSampleUInt8, false);
  const uint64_t freeSlots = gpuManager->countFreeDeviceSlots(2);
  GPUMotionModule *real = gpuMotionModuleTable[1];
  ASSERT_NE(nullptr, real);
  const struct {
    int field;
    int64_t block;
    int32_t value;
    bool fails;
  } cases[] = {{3, -1, 1 << 30, true},   // x of the last block far outside the frame
               {4, 0, -100000, true},    // y of the first block above it
               {3, 1, 0, true},          // x of block 1 onto block 0's
               {1, 0, INT32_MIN, false}, // an extreme dx: a vector, not a position
               {0, 2, -1, false}};       // the largest cost
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << ", block " << c.block << ", value " << c.value);
    DamagedDownloadModule damaged(real, c.field, c.block, c.value);
    gpuMotionModuleTable[1] = &damaged;
    uint8_t flag = 0;
    auto actual = gpuJob(scene, kSampleUInt8, false, flag);
    gpuMotionModuleTable[1] = real;
    EXPECT_EQ(c.fails ? 1 : 0, flag);
    EXPECT_EQ(c.fails ? 1 : int(kShifts.size()), damaged.gathers) << "a failed stage ends the worker's device use";
    if (c.fails)
      expectSameJob(*expected, *actual);
    EXPECT_EQ(freeSlots, gpuManager->countFreeDeviceSlots(2));
  }
}

} // namespace
