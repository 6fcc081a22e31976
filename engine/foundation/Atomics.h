// Atomic add, yield, sleep and the calling thread's handle: the primitives under the engine's locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

using ZIThreadHandle = pthread_t;

/// Atomic fetch-and-add with full ordering; returns the previous value.
int64_t atomicAdd(std::atomic<int64_t> &counter, int64_t delta);

/// Adds to a float without a lock (a compare-and-swap loop), so concurrent additions are never
/// lost; returns the previous value. The one progress addition of the engine and the filter core.
float atomicAdd(std::atomic<float> &value, float delta);

/// Gives up the processor (sched_yield).
void yieldThread();

/// Sleeps for `ms` milliseconds; values <= 0 return at once.
void sleepMs(int64_t ms);

ZIThreadHandle currentThreadHandle();
