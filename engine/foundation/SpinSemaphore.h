// Counting spin semaphore: limits how many callers are inside at once.
#pragma once

#include <atomic>
#include <cstdint>

/// Counting semaphore that waits by yielding. Thread-safe; `init` and `destroy` run unshared.
class SpinSemaphore {
public:
  void init(int64_t limit);
  void acquire();
  void release();
  /// Shows "Error: FD9AE1" when someone is still inside.
  void destroy();

private:
  std::atomic<int64_t> m_count{0};
  int64_t m_limit = 0;
};
