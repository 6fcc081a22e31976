// Engine worker thread.
#include "engine/foundation/ZIThread.h"

#include "engine/foundation/ErrorLog.h"

#include <cerrno>
#include <sched.h>

#ifdef ZI_SANITIZER_BUILD
const size_t ZIThread::kStackSize = 8 * 1024 * 1024;
#else
const size_t ZIThread::kStackSize = 0x120000;
#endif

ZIThread::ZIThread() {
  pthread_attr_init(&m_attributes);
  pthread_attr_setinheritsched(&m_attributes, PTHREAD_INHERIT_SCHED);
  pthread_attr_setstacksize(&m_attributes, kStackSize);
}

ZIThread::~ZIThread() {
  if (m_started && !m_joined) {
    // Detaching would let run() go on writing into this object after it is freed: wait for it.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
      showErrorAlert("Zolt Image", "Worker thread destroyed before join", nullptr, -1, 0, 0);
    pthread_join(m_handle, nullptr);
  }
  pthread_attr_destroy(&m_attributes);
}

int ZIThread::start() {
  if (!m_startable)
    return 0;
  const int result = pthread_create(&m_handle, &m_attributes, &ZIThread::threadEntry, this);
  if (result == 0) {
    m_startable = false;
    m_started = true;
    // The thread reads this object's type when it calls run(); a destructor that started before
    // that would leave it calling the base. Wait until it is about to make the call.
    while (!m_entered.load(std::memory_order_acquire))
      sched_yield();
  }
  return result;
}

int ZIThread::join() {
  if (!m_started || m_joined)
    return EINVAL;
  const int result = pthread_join(m_handle, nullptr);
  m_joined = (result == 0);
  if (m_joined && m_exception) {
    std::exception_ptr exception = m_exception;
    m_exception = nullptr;
    std::rethrow_exception(exception);
  }
  return result;
}

void *ZIThread::threadEntry(void *self) {
  ZIThread *thread = static_cast<ZIThread *>(self);
  thread->m_finished.store(false, std::memory_order_release);
  thread->m_entered.store(true, std::memory_order_release);
  try {
    thread->run();
  } catch (...) {
    // No exception may leave a thread entry; the joiner gets it.
    thread->m_exception = std::current_exception();
  }
  thread->m_finished.store(true, std::memory_order_release);
  return nullptr;
}
