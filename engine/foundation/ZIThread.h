// Engine worker thread: a POSIX thread with inherited scheduling and a fixed stack size.
#pragma once

#include <atomic>
#include <pthread.h>

/// Base of the engine's worker threads. Subclasses set their fields, then `start()`; the creator
/// `join()`s and deletes. The destructor of a started, unjoined thread joins it (and reports it).
class ZIThread {
public:
  /// 1,179,648 bytes: enough for the filter kernels' stack buffers (more in sanitizer builds).
  static const size_t kStackSize;

  ZIThread();
  virtual ~ZIThread();
  ZIThread(const ZIThread &) = delete;
  ZIThread &operator=(const ZIThread &) = delete;

  virtual void run() = 0;

  /// System result code of pthread_create (0 on success); does nothing once started.
  int start();
  /// System result code of pthread_join.
  int join();

  bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

private:
  static void *threadEntry(void *self);

  pthread_t m_handle{};
  pthread_attr_t m_attributes;
  bool m_startable = true;
  bool m_started = false;
  std::atomic<bool> m_finished{false};
  bool m_joined = false;
};
