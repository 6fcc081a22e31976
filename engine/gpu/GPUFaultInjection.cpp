// Fault injection for the GPU back ends.
#include "engine/gpu/GPUFaultInjection.h"

#include "engine/gpu/GPUErrors.h"

#include <atomic>
#include <mutex>

namespace {

// Makes chosen GPU operations fail on demand. A fault is armed per site, and `checkGPUFault`
// counts the calls made there until the armed one comes up, then throws a native driver error. The
// armed faults sit under `g_mutex`, while the running site totals are separate atomics, so arming
// or clearing a fault leaves those totals alone.
struct Fault {
  uint64_t calls = 0;
  uint64_t nth = 0; // 0: no fault set
  bool always = false;
};

std::mutex g_mutex;
Fault g_faults[kGPUFaultSiteCount];
std::atomic<uint64_t> g_siteCalls[kGPUFaultSiteCount] = {{0}, {0}, {0}, {0}};

// Driver codes of the matching real failures: CUDA_ERROR_LAUNCH_FAILED, CUDA_ERROR_OUT_OF_MEMORY,
// CUDA_ERROR_ILLEGAL_ADDRESS, and the launch failure that a stream's wait reports again;
// CL_OUT_OF_RESOURCES, CL_MEM_OBJECT_ALLOCATION_FAILURE, CL_OUT_OF_RESOURCES, CL_OUT_OF_RESOURCES.
constexpr int32_t kNativeCodes[2][kGPUFaultSiteCount] = {{719, 2, 700, 719}, {-5, -4, -5, -5}};

} // namespace

void injectGPUFault(GPUFaultSite site, uint64_t nth, bool always) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Fault &fault = g_faults[static_cast<int>(site)];
  fault.calls = 0;
  fault.nth = nth;
  fault.always = always;
}

void clearGPUFaults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Fault &fault : g_faults)
    fault = Fault();
}

int32_t injectedFaultNativeCode(GPUFaultSite site, int apiIndex) {
  // The mask keeps the row within the table: 0 picks the CUDA codes, 1 the OpenCL ones.
  return kNativeCodes[apiIndex & 1][static_cast<int>(site)];
}

void checkGPUFault(GPUFaultSite site, int apiIndex, int device, const char *operation) {
  bool fires = false;
  g_siteCalls[static_cast<int>(site)].fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Fault &fault = g_faults[static_cast<int>(site)];
    if (fault.nth == 0)
      return;
    fault.calls += 1;
    // With `nth` 3, calls 1 and 2 pass and call 3 fires; call 4 passes again unless `always` is
    // set.
    fires = fault.calls == fault.nth || (fault.always && fault.calls > fault.nth);
  }
  // Thrown after the lock is released, since building the error text queries the back end, and a
  // nested check would deadlock on the non-recursive mutex.
  if (fires)
    throwGPUError(GPUError::makeCode(static_cast<uint32_t>(device), static_cast<uint32_t>(apiIndex), gekNativeError,
                                     injectedFaultNativeCode(site, apiIndex)),
                  operation);
}

uint64_t gpuSiteCallCount(GPUFaultSite site) {
  return g_siteCalls[static_cast<int>(site)].load();
}

void resetGPUSiteCallCounts() {
  for (std::atomic<uint64_t> &calls : g_siteCalls)
    calls.store(0);
}
