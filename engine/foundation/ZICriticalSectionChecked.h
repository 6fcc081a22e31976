// Spin critical section with a timed enter, held by the engine threads around their runs.
#pragma once

#include "engine/foundation/Atomics.h"

#include <atomic>
#include <cstdint>

/// Recursive spin lock whose enter gives up after a time. Destroying it while held shows
/// the "Error: 9AB770" alert and goes on.
class ZICriticalSectionChecked {
public:
  constexpr ZICriticalSectionChecked() = default;
  ~ZICriticalSectionChecked();
  ZICriticalSectionChecked(const ZICriticalSectionChecked &) = delete;
  ZICriticalSectionChecked &operator=(const ZICriticalSectionChecked &) = delete;

  /// Tries to enter for up to `ms` milliseconds; 0 means one attempt. True when entered.
  bool tryEnterFor(int64_t ms);
  void leave();

private:
  std::atomic<int64_t> m_lockWord{0};
  std::atomic<ZIThreadHandle> m_owner{};
  std::atomic<int64_t> m_recursion{0};
};
