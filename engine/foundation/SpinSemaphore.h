// Counting spin semaphore: limits how many callers are inside at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/// Counting semaphore that waits by yielding for a short while, then sleeps until a release:
/// a caller that waits for a long measurement leaves its processor to the workers. Thread-safe;
/// `init` and `destroy` run unshared.
class SpinSemaphore {
public:
  /// Yields of a waiting caller before it sleeps.
  static constexpr int kYieldsBeforeSleep = 16;

  void init(int64_t limit);
  void acquire();
  void release();
  /// Shows "Error: FD9AE1" when someone is still inside.
  void destroy();

private:
  bool tryAcquire();

  std::atomic<int64_t> m_count{0};
  int64_t m_limit = 0;
  std::atomic<int64_t> m_sleepers{0};
  std::mutex m_mutex;
  std::condition_variable m_wake;
};
