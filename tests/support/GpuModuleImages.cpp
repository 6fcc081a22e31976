// Helpers of the tests of the GPU modules' embedded images.
#include "tests/support/GpuModuleImages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

// Reads files byte for byte and asks the modules' image getters from several threads at once,
// counting refusals in one atomic.
std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int failedImageAsksOfEightThreads(const std::vector<OpenCLModuleCallbacks> &openCL,
                                  const std::vector<CudaModuleImageGetter> &cuda) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Own to each thread, so that the threads meet only in the getters and the counter.
      const void *image = nullptr;
      size_t size = 0;
      for (const OpenCLModuleCallbacks &entry : openCL)
        if (!entry.getOpenCLBinary("LLVMIR_addr64", image, size))
          failures.fetch_add(1);
      for (CudaModuleImageGetter getCudaImage : cuda)
        if (!getCudaImage(860, image, size))
          failures.fetch_add(1);
    });
  // The threads use the locals by reference, so they must end before the function returns.
  for (std::thread &thread : threads)
    thread.join();
  return failures.load();
}
