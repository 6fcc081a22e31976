// Thread tests of the block-matching filter: one build of the shared tables, equal outputs per thread.
#include "engine/filter/SADFilter.h"

#include "tests/support/NoisePlanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

// First in this binary, so the tables are not yet built when the threads ask.
TEST(SADFilterThreadTest, TablesAreBuiltOnceForConcurrentReaders) {
  std::atomic<int> ready{0};
  const SADFilterStatics *seen[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads)
        std::this_thread::yield();
      seen[i] = &sadFilterStatics();
    });
  for (std::thread &t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(seen[i], seen[0]);
  EXPECT_EQ(seen[0]->scale1.count1, 224);
}

TEST(SADFilterThreadTest, ThreadsWithOwnFiltersGiveEqualOutputs) {
  const int64_t w = 80, h = 64;
  std::vector<float> plane = makeNoisePlane(w, h, 4.0f, 77, 0.0f);
  // Stripes of period 8: structure the filter takes out.
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      plane[size_t(y * w + x)] += (x / 4) % 2 == 0 ? 20.0f : -20.0f;
  NoiseParameters record;
  record.clearSADMeasurements();
  SADMeasurements m = record.sad;
  for (auto &level : m.patternStrengths)
    level[0] = 0.0f;
  for (int s = 0; s < 2; ++s)
    for (int l = 0; l < 5; ++l) {
      m.ratioMedians[s][l] = 1.0f;
      m.ratioUpperQuantiles[s][l] = 1.3f;
    }
  std::vector<std::vector<float>> outputs(kThreads, std::vector<float>(plane.size()));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      GrowingMemoryStack stack;
      SADFilter filter(w, h, &stack);
      filter.filterPlane(plane.data(), plane.data(), outputs[size_t(i)].data(), 0, m, 1.0f, 1.0f);
    });
  for (std::thread &t : threads)
    t.join();
  for (int i = 1; i < kThreads; ++i)
    EXPECT_EQ(outputs[size_t(i)], outputs[0]) << i;
  EXPECT_NE(outputs[0], plane);
}

} // namespace
