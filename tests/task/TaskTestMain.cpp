// Test main of the task core: a QCoreApplication for signals and queued connections.
#include <QCoreApplication>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The system's toolkit library is not instrumented: the checker cannot see the locks inside its
// thread, wait-condition and event-posting code, and reports their own bookkeeping as races. The
// engine threads hand their results over through an atomic of their own (ZEThread::waitForEnd).
extern "C" const char *__tsan_default_suppressions() {
  return "race:QWaitCondition\n"
         "race:QMutex\n"
         "race:QThreadPrivate\n"
         "race:QThread::~QThread\n"
         "race:QThreadData\n"
         "race:QMetaCallEvent\n"
         "race:QCoreApplication::postEvent\n"
         "race:QCoreApplicationPrivate::sendPostedEvents\n"
         "race:QObject::~QObject\n"
         "race:QObjectPrivate\n"
         // The thread's own finish code asks for its meta-object after run() has returned.
         "race:ZEThread::metaObject\n";
}
#endif
#endif

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
