// Counting spin semaphore.
#include "engine/foundation/SpinSemaphore.h"

#include "engine/foundation/Atomics.h"
#include "engine/foundation/ErrorLog.h"

void SpinSemaphore::init(int64_t limit) {
  m_count.store(0, std::memory_order_relaxed);
  m_limit = limit;
}

void SpinSemaphore::acquire() {
  for (;;) {
    if (atomicAdd(m_count, 1) < m_limit)
      return;
    atomicAdd(m_count, -1);
    while (m_count.load(std::memory_order_relaxed) >= m_limit)
      yieldThread();
  }
}

void SpinSemaphore::release() {
  atomicAdd(m_count, -1);
}

void SpinSemaphore::destroy() {
  if (m_count.load(std::memory_order_relaxed) != 0)
    showErrorAlert("Zolt Image", "Error: FD9AE1", nullptr, -1, 0, 0);
}
