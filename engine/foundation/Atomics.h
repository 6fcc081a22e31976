// Atomic add, yield, sleep and the calling thread's handle: the primitives under the engine's locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

using ZIThreadHandle = pthread_t;

/// Atomic fetch-and-add with full ordering; returns the previous value.
int64_t atomicAdd(std::atomic<int64_t> &counter, int64_t delta);

/// Gives up the processor (sched_yield).
void yieldThread();

/// Sleeps for `ms` milliseconds; values <= 0 return at once.
void sleepMs(int64_t ms);

ZIThreadHandle currentThreadHandle();
