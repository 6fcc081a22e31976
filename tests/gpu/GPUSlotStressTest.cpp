// Many threads taking and giving back device slots: no slot is ever shared.
#include "tests/support/GpuLayerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(GpuSlotStress, ThreadsNeverShareASlot) {
  ScriptedDevice device;
  ScriptedGpuLayer layer({device, device}, {device});
  ASSERT_TRUE(layer.enableAll(2));
  const uint64_t slots = layer.manager().slotCount();
  ASSERT_EQ(slots, 6u);

  constexpr int kThreads = 8;
  constexpr int kRounds = 10000;
  // Holders per slot, counted between a thread's acquire and its release: a slot's stack is its own,
  // so two holders of one stack would be two threads in one slot.
  std::mutex mutex;
  std::map<GPUMemoryStack *, int> holders;
  std::atomic<int> faults{0};
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        GPUMemoryStack *stack = nullptr;
        int api = 0;
        if (!gpuManager->acquireDeviceSlot(stack, api, 0, true, false))
          continue;
        taken += 1;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (++holders[stack] != 1)
            faults += 1;
        }
        if (currentGPUThreadRecord() == nullptr || currentGpuApi() != gpuApiTable[api] ||
            gpuManager->apiIndexOfThread() != api)
          faults += 1;
        {
          std::lock_guard<std::mutex> lock(mutex);
          holders[stack] -= 1;
        }
        gpuManager->releaseDeviceSlot(true);
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_LE(holders.size(), slots);
  EXPECT_EQ(layer.manager().freeSlotCount(), slots);
  EXPECT_EQ(gpuManager->countFreeDeviceSlots(0), slots);
}

} // namespace
