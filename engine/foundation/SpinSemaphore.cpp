// Counting spin semaphore.
#include "engine/foundation/SpinSemaphore.h"

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"

void SpinSemaphore::init(int64_t limit) {
  m_count.store(0, std::memory_order_relaxed);
  m_sleepers.store(0, std::memory_order_relaxed);
  m_limit = limit;
}

bool SpinSemaphore::tryAcquire() {
  int64_t count = m_count.load(std::memory_order_seq_cst);
  while (count < m_limit)
    if (m_count.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst))
      return true;
  return false;
}

void SpinSemaphore::acquire() {
  for (int k = 0; k < kYieldsBeforeSleep; ++k) {
    if (tryAcquire())
      return;
    yieldThread();
  }
  // The sleeper is counted before its last test: a release that does not see it has already
  // lowered the count that test reads, and one that does see it notifies under the mutex, which the
  // sleeper holds from that test until it waits.
  std::unique_lock<std::mutex> lock(m_mutex);
  m_sleepers.fetch_add(1, std::memory_order_seq_cst);
  while (!tryAcquire())
    m_wake.wait(lock);
  m_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void SpinSemaphore::release() {
  atomicAdd(m_count, -1);
  if (m_sleepers.load(std::memory_order_seq_cst) > 0) {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_wake.notify_one();
  }
}

void SpinSemaphore::destroy() {
  if (m_count.load(std::memory_order_relaxed) != 0)
    showErrorAlert("Zolt Image", "Error: FD9AE1", nullptr, -1, 0, 0);
}
