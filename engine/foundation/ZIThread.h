// Engine worker thread: a POSIX thread with inherited scheduling and a fixed stack size.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <pthread.h>

/// Base of the engine's worker threads. Subclasses set their fields, then `start()`; the creator
/// `join()`s and deletes. The destructor of a started, unjoined thread joins it (and reports the
/// misuse once per process); a subclass whose `run` uses members with destructors must join in its
/// own destructor, since they are gone by the time this one runs. An exception leaving `run` is kept
/// and rethrown by `join`. `start` and `join` belong to the creating thread.
class ZIThread {
public:
  /// 1,179,648 bytes: enough for the filter kernels' stack buffers. Sanitizer builds use 8 MiB, as
  /// instrumented frames are several times larger.
  static const size_t kStackSize;

  ZIThread();
  virtual ~ZIThread();
  ZIThread(const ZIThread &) = delete;
  ZIThread &operator=(const ZIThread &) = delete;

  virtual void run() = 0;

  /// System result code of pthread_create (0 on success); does nothing once started. Returns once the
  /// new thread is on its way into run(), so an early destruction does not find it before the call.
  int start();
  /// System result code of pthread_join; EINVAL when not started or already joined.
  int join();

  bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

private:
  static void *threadEntry(void *self);

  pthread_t m_handle{};
  pthread_attr_t m_attributes;
  bool m_startable = true;
  bool m_started = false;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_entered{false};
  bool m_joined = false;
  std::exception_ptr m_exception;
};
