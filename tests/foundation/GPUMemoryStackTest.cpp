// Tests of the device scratch stack over the fake GPU, the push frames and the GPU lookup seam.
#include "engine/foundation/GPUMemoryStack.h"

#include "engine/foundation/MemStackFrame.h"
#include "engine/gpu/GPUApi.h"
#include "tests/support/FakeGpuApi.h"
#include "tests/support/RecordingAlertSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

constexpr int64_t kMiB = 1048576;
constexpr uint64_t kTag = 0x87AE411F;

/// A fresh fake serving the calling thread through table entry 0.
class GPUMemoryStackTest : public testing::Test {
protected:
  FakeGpuApi m_fake;
  ScopedGpuApi m_table{0, &m_fake};
};

int g_hookIndex = 0;
int hookIndex() {
  return g_hookIndex;
}

} // namespace

TEST_F(GPUMemoryStackTest, ElementsArePlacedInGrowingDeviceBlocks) {
  GPUMemoryStack stack;
  GPUBufferView first;
  GPUBufferView second;
  second.sizeLog2 = 2; // floats: the element offset is the byte offset / 4
  EXPECT_EQ(stack.pushList({{&first, 10}}), 1);
  EXPECT_EQ(stack.pushList({{&second, 300}}), 1);
  ASSERT_EQ(stack.blockCount(), 1);
  EXPECT_EQ(stack.blockSize(0), 8 * kMiB);
  EXPECT_EQ(first.handle, stack.blockHandle(0));
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(second.handle, first.handle);
  EXPECT_EQ(second.offset, 256u / 4);
  EXPECT_EQ(m_fake.mallocSizes(), std::vector<uint64_t>{8 * kMiB});
  // The views address memory the fake really has.
  EXPECT_NO_THROW(m_fake.hostAddress(second, 300));
  stack.pop();
  stack.pop();

  GPUMemoryStack fresh;
  GPUBufferView large;
  fresh.pushList({{&large, 9 * kMiB}});
  EXPECT_EQ(fresh.nextBlockSize(), 16 * kMiB);
  EXPECT_EQ(fresh.blockSize(0), 16 * kMiB);
  EXPECT_EQ(fresh.totalBlockBytes(), 16 * kMiB);
  fresh.pop();
  fresh.releaseUnusedBlocks();
  stack.releaseUnusedBlocks();
  EXPECT_EQ(m_fake.liveBuffers(), 0);
}

TEST_F(GPUMemoryStackTest, ZeroSizesGiveTheNullViewAndArraysPushLikeLists) {
  GPUMemoryStack stack;
  GPUBufferView views[3];
  views[1].handle = 77;
  views[1].offset = 5;
  const int64_t sizes[3] = {512, 0, 1};
  EXPECT_EQ(stack.pushArray(3, sizes, views), 2);
  EXPECT_TRUE(sameGpuBuffer(views[1], GPUBufferView{}));
  EXPECT_EQ(views[0].offset, 0u);
  EXPECT_EQ(views[2].offset, 512u);
  GPUBufferView none;
  EXPECT_EQ(stack.pushList({{&none, 0}}), 0);
  EXPECT_EQ(stack.depth(), 2);
  EXPECT_EQ(stack.elemCount(), 2);
  stack.pop();
  stack.pop();
  EXPECT_EQ(stack.elemCount(), 0);
  stack.releaseUnusedBlocks();
}

TEST_F(GPUMemoryStackTest, BestFitAndReleaseOfBlocksFromBeforeAGrowth) {
  GPUMemoryStack stack;
  GPUBufferView a, b, c;
  stack.pushList({{&a, 7 * kMiB}});
  stack.pushList({{&b, 9 * kMiB}}); // grows: 16 MiB block after the 8 MiB one
  ASSERT_EQ(stack.blockCount(), 2);
  stack.pushList({{&c, kMiB / 2}}); // best fit: the 8 MiB block has 1 MiB room, the 16 MiB one 7 MiB
  EXPECT_EQ(c.handle, a.handle);
  EXPECT_EQ(c.offset, static_cast<uint64_t>(7 * kMiB));
  stack.pop();
  stack.pop();
  // The 16 MiB block is of the current size: kept while the 8 MiB one is still used.
  EXPECT_EQ(stack.blockCount(), 2);
  stack.pop();
  // Emptying the older, smaller block releases every trailing empty block.
  EXPECT_EQ(stack.blockCount(), 0);
  EXPECT_EQ(m_fake.liveBuffers(), 0);
  EXPECT_EQ(stack.nextBlockSize(), 16 * kMiB);
}

TEST_F(GPUMemoryStackTest, DeviceFailuresPassOnAndLeaveTheStackAsItWas) {
  GPUMemoryStack stack;
  GPUBufferView kept, a, b;
  stack.pushList({{&kept, 100}});
  m_fake.setMallocFailsAfter(0);
  // `a` fits the first block; `b` needs a new one, which the device refuses.
  EXPECT_THROW(stack.pushList({{&a, 1000}, {&b, 8 * kMiB}}), GPUError);
  EXPECT_EQ(stack.depth(), 1);
  EXPECT_EQ(stack.elemCount(), 1);
  m_fake.setMallocFailsAfter(-1);
  // Sizes no device has (negative from a caller, or beyond rounding) fail like the device would.
  EXPECT_THROW(stack.pushList({{&a, -1}}), GPUError);
  EXPECT_THROW(stack.pushList({{&a, INT64_MAX}}), GPUError);
  EXPECT_EQ(stack.depth(), 1);
  GPUBufferView next;
  stack.pushList({{&next, 10}});
  EXPECT_EQ(next.offset, 256u); // right after `kept`: the failed push left nothing behind
  stack.pop();
  stack.pop();

  // A failing freeGPU is ignored and the block forgotten.
  m_fake.setFreeFails(true);
  stack.releaseUnusedBlocks();
  EXPECT_EQ(stack.blockCount(), 0);
  EXPECT_EQ(m_fake.freeCalls(), 1);
}

TEST_F(GPUMemoryStackTest, PopOnAnEmptyStackAlertsAndChangesNothing) {
  RecordingAlertSink sink;
  GPUMemoryStack stack;
  stack.pop();
  ASSERT_EQ(sink.count(), 1u);
  EXPECT_EQ(sink.alerts()[0].title, "Assertion failed!");
  EXPECT_EQ(sink.alerts()[0].text, "Error: GPU stack imbalance\nID1: 0x581054CE\nID2: 0x0");
  EXPECT_EQ(stack.depth(), 0);
  EXPECT_EQ(stack.blockCount(), 0);
}

TEST_F(GPUMemoryStackTest, PopAllThenAnExceptionThroughTheGuardKeepsTheEnclosingPushes) {
  GrowingMemoryStack host;
  GPUMemoryStack device;
  float *outer = nullptr;
  GPUBufferView outerView;
  host.pushList(kTag, {{&outer, 64}});
  device.pushList({{&outerView, 64}});

  MemStackFrame hostFrame(&host);
  GpuMemStackFrame deviceFrame(&device);
  try {
    FramePopGuard<MemStackFrame> hostGuard(hostFrame);
    FramePopGuard<GpuMemStackFrame> deviceGuard(deviceFrame);
    float *scratch = nullptr;
    GPUBufferView view;
    hostFrame.push(kTag, {{&scratch, 1000}});
    hostFrame.pushBlock(2000, kTag);
    deviceFrame.push(kTag, {{&view, 1000}});
    deviceFrame.push(kTag, {{&view, 2000}});
    // A pass that meets a GPU failure pops what it pushed, then lets the error go on.
    hostFrame.popAll();
    deviceFrame.popAll();
    throw GPUError(1, "device lost");
  } catch (const GPUError &) {
  }
  EXPECT_EQ(host.depth(), 1);
  EXPECT_EQ(device.depth(), 1);
  EXPECT_EQ(hostFrame.count(), 0);
  EXPECT_EQ(deviceFrame.count(), 0);

  // Without an explicit popAll the guard pops the frame's pushes, and only those.
  try {
    FramePopGuard<MemStackFrame> hostGuard(hostFrame);
    FramePopGuard<GpuMemStackFrame> deviceGuard(deviceFrame);
    GPUBufferView view;
    hostFrame.pushBlock(100, kTag);
    deviceFrame.push(kTag, {{&view, 100}});
    throw std::runtime_error("cancelled");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(host.depth(), 1);
  EXPECT_EQ(device.depth(), 1);
  host.pop();
  device.pop();
  device.releaseUnusedBlocks();
  EXPECT_EQ(m_fake.liveBuffers(), 0);
}

TEST_F(GPUMemoryStackTest, TheCallingThreadsInterfaceComesThroughTheManagerHook) {
  FakeGpuApi opencl;
  ScopedGpuApi table(1, &opencl);
  EXPECT_EQ(currentGpuApi(), &m_fake);
  setApiIndexOfThreadHook(&hookIndex);
  g_hookIndex = 1;
  EXPECT_EQ(currentGpuApi(), &opencl);
  {
    GPUMemoryStack stack;
    GPUBufferView view;
    stack.pushList({{&view, 10}});
    EXPECT_EQ(opencl.liveBuffers(), 1);
    EXPECT_EQ(m_fake.liveBuffers(), 0);
    stack.pop();
    stack.releaseUnusedBlocks();
    EXPECT_EQ(opencl.liveBuffers(), 0);
  }
  g_hookIndex = 0;
  EXPECT_EQ(currentGpuApi(), &m_fake);
  setApiIndexOfThreadHook(nullptr);
  EXPECT_EQ(currentGpuApi(), &m_fake);
}

TEST(GPUBufferViewTest, SameGpuBufferComparesHandlesAndTheLow62BitsOfOffsets) {
  const uint64_t kHigh = uint64_t{3} << 62;
  const struct {
    GPUBufferView a;
    GPUBufferView b;
    bool same;
  } cases[] = {
      {{}, {}, true},
      {{5, 10, 2}, {5, 10, 0}, true}, // the size logarithm is not compared
      {{5, 10, 0}, {6, 10, 0}, false},
      {{5, 10, 0}, {5, 11, 0}, false},
      {{5, 10 | kHigh, 0}, {5, 10, 0}, true},
      {{0, kHigh, 0}, {}, true},
      {{0, 1, 0}, {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.handle << "/" << c.a.offset << " vs " << c.b.handle << "/" << c.b.offset);
    EXPECT_EQ(sameGpuBuffer(c.a, c.b), c.same);
    EXPECT_EQ(sameGpuBuffer(c.b, c.a), c.same);
  }
}

TEST(GPUMemoryStackDeathTest, OverflowsAreFatal) {
  FakeGpuApi fake;
  ScopedGpuApi table(0, &fake);
  // More outstanding pushes than the push record holds, even pushes of no element.
  EXPECT_DEATH(
      {
        GPUMemoryStack stack;
        GPUBufferView view;
        for (int i = 0; i < 97; ++i)
          stack.pushList({{&view, 0}});
      },
      "GPU Memory pushes overflow!\nID1: 0x51CE8A05");
  EXPECT_DEATH(
      {
        GPUMemoryStack stack;
        GPUBufferView views[97];
        for (int i = 0; i < 48; ++i)
          stack.pushList({{&views[2 * i], 16}, {&views[2 * i + 1], 16}});
        stack.pushList({{&views[96], 16}});
      },
      "GPU Memory elements overflow!\nID1: 0x51CE8A04");
  EXPECT_DEATH(
      {
        GPUMemoryStack stack;
        GPUBufferView view;
        for (int i = 0; i < 65; ++i)
          stack.pushList({{&view, 8 * kMiB}});
      },
      "GPU Memory blocks overflow!\nID1: 0xA19E482");
}
