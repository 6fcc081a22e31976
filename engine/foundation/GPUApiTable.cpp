// Storage of the GPU interface table and the GPU manager's per-thread lookup.
#include "engine/gpu/GPUApi.h"

#include <atomic>

GPUApi *gpuApiTable[2] = {nullptr, nullptr};

namespace {
std::atomic<ApiIndexOfThreadFn> g_apiIndexOfThread{nullptr};
} // namespace

void setApiIndexOfThreadHook(ApiIndexOfThreadFn hook) {
  g_apiIndexOfThread.store(hook, std::memory_order_release);
}

GPUApi *currentGpuApi() {
  ApiIndexOfThreadFn hook = g_apiIndexOfThread.load(std::memory_order_acquire);
  // Anything but OpenCL's index falls back to the first entry, as a thread without a slot does.
  int index = (hook && hook() == 1) ? 1 : 0;
  return gpuApiTable[index];
}
