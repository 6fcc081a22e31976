// Progress additions and stop requests from several threads.
#include "engine/operations/NoiseEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(NoiseEngineThreads, ConcurrentProgressAdditionsLoseNothing) {
  NoiseEngine engine;
  constexpr int kThreads = 8;
  constexpr int kAdds = 1 << 17;
  // 2^-20 steps: every partial sum up to 1.0 is exact in a float, so any lost add shows.
  const float step = 1.0f / float(1 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i)
        engine.addProgress(step);
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(readProgressCounter(&engine), 1.0f);
}

TEST(NoiseEngineThreads, StopFromAnotherThreadIsSeen) {
  NoiseEngine engine;
  ZETerminateNotifier notifier(&engine);
  std::atomic<bool> started{false};
  std::atomic<int64_t> polls{0};
  std::thread worker([&] {
    started = true;
    // A run's poll loop: ends only when the stop arrives.
    while (!notifier.isTerminated())
      polls.fetch_add(1, std::memory_order_relaxed);
  });
  while (!started)
    std::this_thread::yield();
  engine.requestStop();
  worker.join();
  EXPECT_TRUE(engine.isCancelled());
}
