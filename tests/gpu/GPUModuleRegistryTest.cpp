// The module registries and the per-thread kernel-set tables, without a device.
#include "engine/gpu/GPUModuleRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Distinct callbacks per entry: one function template instance per tag.
template <int Tag> bool match(const char *) {
  return Tag >= 0;
}

// Only matchesBinaryName is set, so two results differ just in that pointer: the same Tag yields
// the same function, another Tag another one.
template <int Tag> OpenCLModuleCallbacks callbacks() {
  OpenCLModuleCallbacks c;
  c.matchesBinaryName = match<Tag>;
  return c;
}

TEST(GPUModuleRegistry, AppendsRemovesKeepingOrderAndRefusesASeventeenth) {
  GPUModuleRegistry<OpenCLModuleCallbacks> registry;
  const OpenCLModuleCallbacks entries[] = {callbacks<0>(), callbacks<1>(), callbacks<2>(), callbacks<3>(),
                                           callbacks<4>(), callbacks<5>(), callbacks<6>(), callbacks<7>()};
  for (const OpenCLModuleCallbacks &entry : entries)
    ASSERT_TRUE(registry.add(entry));
  ASSERT_EQ(8, registry.count);
  // Removal from the middle: the entries behind index 3 must move up one place with their order
  // unchanged, which the index list below spells out.
  registry.remove(entries[3]);
  ASSERT_EQ(7, registry.count);
  const int order[] = {0, 1, 2, 4, 5, 6, 7};
  for (int i = 0; i < 7; ++i)
    EXPECT_TRUE(registry.entries[i] == entries[order[i]]) << i;
  // Tag 99 was never added, so removing it must leave the count at 7.
  registry.remove(callbacks<99>());
  EXPECT_EQ(7, registry.count);
  // Equal entries all go.
  registry.add(entries[0]);
  // The entry now stands at both ends: the count went from 7 to 8, and one remove drops it to 6
  // and brings entries[1] to the front.
  registry.remove(entries[0]);
  EXPECT_EQ(6, registry.count);
  EXPECT_TRUE(registry.entries[0] == entries[1]);

  // Filling up with one repeated entry also shows that add accepts duplicates.
  while (registry.count < kGpuModuleRegistrySize)
    ASSERT_TRUE(registry.add(callbacks<42>()));
  EXPECT_FALSE(registry.add(callbacks<43>()));
  EXPECT_EQ(kGpuModuleRegistrySize, registry.count);
}

TEST(GPUModuleData, ASetParkedByOneThreadIsAttachedByAnother) {
  GPUModuleData<int> table;
  int setA = 1, setB = 2;
  std::thread first([&] {
    ASSERT_TRUE(table.add(&setA));
    EXPECT_EQ(&setA, table.current());
    // Parks the set under the key 0x1000; from here on this thread has no current set, and
    // whichever thread attaches that key gets it.
    table.detach(0x1000);
    EXPECT_EQ(nullptr, table.current());
  });
  // Each thread is joined before the next one starts, so the hand-over order is fixed.
  first.join();
  std::thread second([&] {
    ASSERT_TRUE(table.add(&setB));
    table.detach(0x2000);
  });
  second.join();
  std::thread third([&] {
    table.attach(0x1000);
    EXPECT_EQ(&setA, table.current());
    EXPECT_EQ(&setA, table.take());
    EXPECT_EQ(nullptr, table.take());
  });
  third.join();
  // setA has been taken out, while setB is still parked under 0x2000: parked sets count too.
  EXPECT_EQ(1, table.count());
  // Nothing owned by this thread: nothing taken.
  EXPECT_EQ(nullptr, table.take());
  table.attach(0x2000);
  EXPECT_EQ(&setB, table.take());
  EXPECT_EQ(0, table.count());
}

TEST(GPUModuleData, ThreadsWorkingAtOnceKeepTheirOwnSets) {
  GPUModuleData<int> table;
  // Only the addresses are compared; the values are never read.
  int sets[8];
  std::atomic<int> wrong{0};
  std::thread threads[8];
  for (int t = 0; t < 8; ++t)
    threads[t] = std::thread([&, t] {
      for (int round = 0; round < 200; ++round) {
        if (!table.add(&sets[t]))
          continue;
        // One key per thread, 0x100 for t = 0 up to 0x800 for t = 7, so no thread can attach
        // another's parked set.
        const uint64_t context = uint64_t(t + 1) << 8;
        table.detach(context);
        table.attach(context);
        if (table.current() != &sets[t])
          wrong.fetch_add(1);
        if (table.take() != &sets[t])
          wrong.fetch_add(1);
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(0, wrong.load());
  // Every successful add was followed by a take in the same round, so nothing may be left.
  EXPECT_EQ(0, table.count());
}

} // namespace
