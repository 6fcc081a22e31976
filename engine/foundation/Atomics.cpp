// Atomic add, yield, sleep and the calling thread's handle.
#include "engine/foundation/Atomics.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

int64_t atomicAdd(std::atomic<int64_t> &counter, int64_t delta) {
  return counter.fetch_add(delta, std::memory_order_seq_cst);
}

float atomicAdd(std::atomic<float> &value, float delta) {
  float current = value.load(std::memory_order_relaxed);
  while (!value.compare_exchange_weak(current, current + delta, std::memory_order_relaxed))
    ;
  return current;
}

void yieldThread() {
  sched_yield();
}

void sleepMs(int64_t ms) {
  if (ms <= 0)
    return;
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(ms / 1000);
  remaining.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  // A signal cuts nanosleep short; sleep on for the rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

ZIThreadHandle currentThreadHandle() {
  return pthread_self();
}
