// Fault injection for the GPU back ends: fail the N-th kernel launch, device allocation, copy or
// context release.
#pragma once

#include <cstdint>

/// The operations a fault can be set on.
enum class GPUFaultSite : int { launch = 0, allocation = 1, copy = 2, release = 3 };
constexpr int kGPUFaultSiteCount = 4;

/// From now on the `nth` call (1-based) at `site` fails; with `always` every call from that one on
/// fails, else only that one. Replaces an earlier fault at the same site. Thread-safe.
void injectGPUFault(GPUFaultSite site, uint64_t nth, bool always);
/// Removes the faults of every site. Thread-safe.
void clearGPUFaults();

/// Counts one call at `site`; when a fault fires it is reported through `reportGPUError` as a
/// native driver error of `apiIndex`'s driver on `device` and thrown as `GPUError`. Back ends call
/// it at the start of each launch, allocation and copy, and in a context release where the wait for
/// the thread's queued work would report a failure. Thread-safe.
void checkGPUFault(GPUFaultSite site, int apiIndex, int device, const char *operation);

/// The native codes of injected faults: what the driver reports for that site.
int32_t injectedFaultNativeCode(GPUFaultSite site, int apiIndex);

/// Calls counted at `site` since load or the last reset, fault or not (tests and the harness
/// report how many launches a run made). Thread-safe.
uint64_t gpuSiteCallCount(GPUFaultSite site);
void resetGPUSiteCallCounts();
