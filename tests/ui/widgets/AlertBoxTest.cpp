// The windowed alert sink and the auto-answer hooks: boxes on the toolkit thread, the replaced sink
// elsewhere, who counts as interactive, and the out-of-memory stop under automatic answers.
#include "ui/widgets/AlertBox.h"

#include "engine/foundation/Allocator.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/SystemAllocatorSeam.h"
#include "host/ui/HostUi.h"
#include "tests/support/RecordingAlertSink.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/support/ui/UiTestSupport.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/ModalHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// The test runs on the toolkit thread, so the sink has to turn the alert into a message box, which
// the recorder takes in place of a real window. The zero count on the fallback shows that the box
// replaces the wrapped sink's alert and does not come on top of it.
TEST(WindowedAlertSink, ToolkitThreadAlertsBecomeBoxesThroughTheHook) {
  RecordingAlertSink fallback;
  WindowedAlertSink sink(&fallback);
  ModalRecorder recorder;
  sink.showAlert("Assertion failed!", "x > 0 in filter.cpp");
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].title, "Assertion failed!");
  EXPECT_EQ(recorder.boxes[0].message, "x > 0 in filter.cpp");
  EXPECT_EQ(recorder.boxes[0].answer, QMessageBox::Ok);
  EXPECT_EQ(fallback.count(), 0u);
}

// Here the alert takes the whole path: assertionAlert looks up the process-wide sink, and that
// sink raises the box. The type check comes first because with another sink installed the recorder
// would stay empty for a reason unrelated to the hook.
TEST(WindowedAlertSink, AnAssertionAlertOfTheToolkitThreadIsRecordedByTheHook) {
  ASSERT_NE(dynamic_cast<WindowedAlertSink *>(&currentAlertSink()), nullptr); // installed by initHostUi
  ModalRecorder recorder;
  assertionAlert("index < count", 3, 4);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].title, "Assertion failed!");
  EXPECT_TRUE(recorder.boxes[0].message.contains("index < count")) << recorder.boxes[0].message.toStdString();
}

TEST(WindowedAlertSink, WorkerAlertsReachTheReplacedSinkWithoutWidgets) {
  RecordingAlertSink fallback;
  WindowedAlertSink sink(&fallback);
  ModalRecorder recorder;
  // Qt widgets may be created only on the application's thread, so the worker's alert must leave
  // this count unchanged.
  const int widgetsBefore = QApplication::allWidgets().size();
  // Starts as true so that the false expected below can come only from the worker's own call.
  std::atomic<bool> interactive{true};
  std::thread worker([&] {
    sink.showAlert("Error!", "from a worker");
    interactive = sink.isInteractive();
  });
  // The recorder, the fallback and the widget count are read only after this join, so everything
  // the worker did is complete and visible here.
  worker.join();
  EXPECT_FALSE(interactive.load());
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
  ASSERT_EQ(fallback.count(), 1u);
  EXPECT_EQ(fallback.alerts()[0].title, "Error!");
  EXPECT_EQ(fallback.alerts()[0].text, "from a worker");
}

TEST(WindowedAlertSink, InteractiveOnlyOnTheToolkitThreadWithoutAutomaticAnswers) {
  RecordingAlertSink fallback(true);
  WindowedAlertSink sink(&fallback);
  // An empty hook takes away whatever box hook the test program had set, since automatic answers
  // would make the sink non-interactive. The old hook is kept for the last line of the test.
  const MessageBoxHook previous = setMessageBoxHook({});
  EXPECT_TRUE(sink.isInteractive());
  installAutoAnswerHooks();
  EXPECT_TRUE(autoAnswerHooksInstalled());
  EXPECT_FALSE(sink.isInteractive());
  // The automatic answers cover boxes, modal dialogs and file dialogs, so all three hooks are
  // emptied. The false on the worker below is then due to the thread alone.
  setMessageBoxHook({});
  setModalDialogHook({});
  setFileDialogHook({});
  // Starts as true for the same reason as above: only the worker can make it false. The temporary
  // thread is joined within the next statement, so a plain bool is enough.
  bool onWorker = true;
  std::thread([&] { onWorker = sink.isInteractive(); }).join();
  EXPECT_FALSE(onWorker);
  setMessageBoxHook(previous);
}

// The calling thread is the same as in the first test; only the application is gone. That alone
// must make the sink non-interactive and send the alert to the fallback.
TEST(WindowedAlertSink, NoApplicationMeansTheReplacedSink) {
  shutdownHostUi();
  {
    RecordingAlertSink fallback(true);
    WindowedAlertSink sink(&fallback);
    EXPECT_FALSE(sink.isInteractive());
    sink.showAlert("Error!", "no window");
    EXPECT_EQ(fallback.count(), 1u);
  }
  // Later tests in this process need an application and the hooks for unexpected dialogs, so both
  // are set up again once the sinks of the inner scope have ended.
  startTestApplication();
  installUnexpectedModalHooks();
}

TEST(WindowedAlertSink, InitHostUiInstallsItAndShutdownPutsThePreviousBack) {
  shutdownHostUi();
  {
    // Its end puts back the sink before it: the application below must not sit on a dead one.
    RecordingAlertSink previous;
    // The recorder is the current sink at this point, so initHostUi has to remember it while
    // installing its own and hand it back at shutdown.
    initHostUi(nullptr, 0);
    EXPECT_NE(&currentAlertSink(), &previous);
    EXPECT_NE(dynamic_cast<WindowedAlertSink *>(&currentAlertSink()), nullptr);
    shutdownHostUi();
    // Addresses are compared because the very same object must be current again, not merely a sink
    // of the same type.
    EXPECT_EQ(&currentAlertSink(), &previous);
  }
  startTestApplication();
  installUnexpectedModalHooks();
}

// Allocation function that fails for every size, so the first Malloc under it runs out of memory.
void *refuseEverything(uint64_t) {
  return nullptr;
}

// The block runs in a child process, so the hooks, the sink and the failing allocator set there
// never reach the other tests. The expected text is matched against what the child writes to
// stderr before it dies.
TEST(WindowedAlertSinkDeathTest, OutOfMemoryUnderAutomaticAnswersStopsTheProcess) {
  EXPECT_DEATH(
      {
        installAutoAnswerHooks();
        WindowedAlertSink sink(&currentAlertSink());
        installAlertSink(&sink);
        setSystemAllocator({refuseEverything, std::free});
        void *block = Malloc(1024, 0x1234);
        Free(block);
      },
      "Error!: Line: 280"); // the box line of the automatic answer, then the stop
}

TEST(AutoAnswer, PrintsEachLineAndAnswersDefaultRejectsAndCancels) {
  const MessageBoxHook previous = setMessageBoxHook({});
  installAutoAnswerHooks();
  // The capture spans only the four message boxes, so the exact comparison below sees their lines
  // and nothing from the dialogs that follow.
  testing::internal::CaptureStderr();
  EXPECT_EQ(showInformation(QStringLiteral("Image is too small.")), QMessageBox::Ok);
  EXPECT_EQ(showError(QStringLiteral("broken")), QMessageBox::Ok);
  // The answer follows the box's default button: this question yields No, while the next one names
  // Save as its default and gets Save.
  EXPECT_EQ(askConfirmation(QStringLiteral("Delete?")), QMessageBox::No);
  EXPECT_EQ(askConfirmationWithButtons("Save?", QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Save),
            QMessageBox::Save);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "Information: Image is too small.\nError: broken\nConfirm: Delete?\nConfirm: Save?\n");
  QDialog dialog;
  EXPECT_EQ(execModalDialog(dialog), QDialog::Rejected);
  FileDialogRequest request;
  EXPECT_TRUE(runFileDialog(request).isEmpty());
  installUnexpectedModalHooks();
  (void)previous;
}

TEST(AutoAnswer, TheVariableCountsOnlyAsOne) {
#ifdef ZI_NO_TEST_HOOKS
  GTEST_SKIP() << "built without test hooks: the variable is never read";
#endif
  // The value is copied at once because the pointer from getenv may no longer be valid after
  // setenv. Later only its being null or not is used, to tell an unset variable from a set one.
  const char *before = std::getenv("ZI_TEST_AUTO_ANSWER");
  const std::string saved = before != nullptr ? before : "";
  // Only the exact text 1 switches the answers on; 11 shows that a matching first character is not
  // enough, and yes that words do not count.
  for (const char *value : {"1", "0", "yes", "", "11"}) {
    setenv("ZI_TEST_AUTO_ANSWER", value, 1);
    EXPECT_EQ(autoAnswerRequested(), std::string(value) == "1") << value;
  }
  unsetenv("ZI_TEST_AUTO_ANSWER");
  EXPECT_FALSE(autoAnswerRequested());
  if (before != nullptr)
    setenv("ZI_TEST_AUTO_ANSWER", saved.c_str(), 1);
}

} // namespace
