// Test main of the task object's tests: a QCoreApplication for signals and queued connections.
#include <QCoreApplication>

#include <gtest/gtest.h>

#ifdef ZI_TSAN_BUILD
// The toolkit library is not built with the thread sanitizer, so the locks inside QThread::wait
// are invisible to it: the wait condition that a finished thread signalled looks unsynchronised
// when the owner destroys the thread after waiting for it.
extern "C" const char *__tsan_default_suppressions() {
  return "race:QWaitCondition::~QWaitCondition\n";
}
#endif

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
