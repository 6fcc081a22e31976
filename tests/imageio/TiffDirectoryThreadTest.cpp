// The shared tag tables are created race-free by threads constructing their first directories at once.
#include "imageio/tiff/TiffDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Nothing else in this binary constructs a directory, so the threads below race for the first one.
TEST(TiffDirectoryThreadTest, FirstDirectoriesOnEightThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      TiffDirectory d(nullptr, 0, 0);
      if (d.compression() == 1 && d.rowsPerStrip() == 4294967295u && isTiffPointerTag(34665) &&
          tiffDefaultEntry(296) != nullptr) {
        ++good;
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), kThreads);
}

} // namespace
