// ThreadSanitizer suppressions for the toolkit's own thread bookkeeping, linked into the thread tests.
//
// The toolkit is not built with ThreadSanitizer: a QThread's end (its wait condition woken under a
// futex-based QMutex) and the owner's wait() on that QMutex are invisible to it, so deleting a
// finished thread after wait() is reported as a race with the thread's last wake-up. The ordering is
// real (wait() returned), so only reports inside the wait condition's destructor are suppressed.

extern "C" const char *__tsan_default_suppressions();

extern "C" const char *__tsan_default_suppressions() {
  return "race:QWaitCondition::~QWaitCondition\n";
}
