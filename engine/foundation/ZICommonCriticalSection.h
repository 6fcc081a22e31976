// Recursive spin critical section of the engine, and its RAII guard.
#pragma once

#include "engine/foundation/Atomics.h"

#include <atomic>
#include <cstdint>

/// Recursive spin lock that waits by yielding. Any thread may enter; only the owner leaves.
/// Destroying it while held shows the "Error: FD9AE0" alert and goes on.
class ZICommonCriticalSection {
public:
  constexpr ZICommonCriticalSection() = default;
  ~ZICommonCriticalSection();
  ZICommonCriticalSection(const ZICommonCriticalSection &) = delete;
  ZICommonCriticalSection &operator=(const ZICommonCriticalSection &) = delete;

  void enter();
  void leave();

  /// True when the calling thread owns the section (tests and assertions).
  bool isOwnedByCurrentThread() const;

private:
  std::atomic<int64_t> m_lockWord{0};
  std::atomic<ZIThreadHandle> m_owner{};
  std::atomic<int64_t> m_recursion{0};
};

/// Enters a section for the life of the guard.
class ZICriticalSectionGuard {
public:
  explicit ZICriticalSectionGuard(ZICommonCriticalSection &section) : m_section(section) { m_section.enter(); }
  ~ZICriticalSectionGuard() { m_section.leave(); }
  ZICriticalSectionGuard(const ZICriticalSectionGuard &) = delete;
  ZICriticalSectionGuard &operator=(const ZICriticalSectionGuard &) = delete;

private:
  ZICommonCriticalSection &m_section;
};
