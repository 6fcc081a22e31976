// Spin critical section with a timed enter.
#include "engine/foundation/ZICriticalSectionChecked.h"

#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/PreciseTimer.h"

// Memory order of the fields as in ZICommonCriticalSection.cpp.

ZICriticalSectionChecked::~ZICriticalSectionChecked() {
  if (m_lockWord.load(std::memory_order_relaxed) != 0 || m_owner.load(std::memory_order_relaxed) != ZIThreadHandle{} ||
      m_recursion.load(std::memory_order_relaxed) != 0)
    showErrorAlert("Zolt Image", "Error: 9AB770", nullptr, -1, 0, 0);
}

bool ZICriticalSectionChecked::tryEnterFor(int64_t ms) {
  const ZIThreadHandle self = currentThreadHandle();
  if (m_owner.load(std::memory_order_relaxed) == self) {
    m_recursion.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  PreciseTimer timer;
  for (;;) {
    // Whoever moves the word from 0 owns the section. A loser takes its own add back, then waits
    // for 0 before trying again.
    if (atomicAdd(m_lockWord, 1) == 0) {
      m_owner.store(self, std::memory_order_relaxed);
      return true;
    }
    atomicAdd(m_lockWord, -1);
    while (m_lockWord.load(std::memory_order_relaxed) != 0) {
      // Time is checked only while the word is nonzero; a free section is tried again even after
      // the limit.
      if (ms <= 0 || timer.elapsedMs() > ms)
        return false;
      yieldThread();
    }
  }
}

void ZICriticalSectionChecked::leave() {
  // Counts nested entries only: after three entries it is 2, and the third leave frees the
  // section.
  if (m_recursion.load(std::memory_order_relaxed) > 0) {
    m_recursion.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  // The owner is cleared before the word is released; afterwards it could erase the next holder's
  // handle.
  m_owner.store(ZIThreadHandle{}, std::memory_order_relaxed);
  atomicAdd(m_lockWord, -1);
}
