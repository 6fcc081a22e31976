// Recursive spin critical section of the engine.
#include "engine/foundation/ZICommonCriticalSection.h"

#include "engine/foundation/ErrorLog.h"

// Owner and recursion are written only by the thread holding the section, and a thread can only
// find its own handle in `m_owner` after storing it itself, so relaxed order suffices for them;
// the lock word's full-order add orders everything the section guards.

ZICommonCriticalSection::~ZICommonCriticalSection() {
  if (m_lockWord.load(std::memory_order_relaxed) != 0 || m_owner.load(std::memory_order_relaxed) != ZIThreadHandle{} ||
      m_recursion.load(std::memory_order_relaxed) != 0)
    showErrorAlert("Zolt Image", "Error: FD9AE0", nullptr, -1, 0, 0);
}

void ZICommonCriticalSection::enter() {
  const ZIThreadHandle self = currentThreadHandle();
  if (m_owner.load(std::memory_order_relaxed) == self) {
    m_recursion.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  for (;;) {
    if (atomicAdd(m_lockWord, 1) == 0) {
      m_owner.store(self, std::memory_order_relaxed);
      return;
    }
    atomicAdd(m_lockWord, -1);
    while (m_lockWord.load(std::memory_order_relaxed) != 0)
      yieldThread();
  }
}

void ZICommonCriticalSection::leave() {
  if (m_recursion.load(std::memory_order_relaxed) > 0) {
    m_recursion.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  m_owner.store(ZIThreadHandle{}, std::memory_order_relaxed);
  atomicAdd(m_lockWord, -1);
}

bool ZICommonCriticalSection::isOwnedByCurrentThread() const {
  return m_owner.load(std::memory_order_relaxed) == currentThreadHandle();
}
