// The toolkit application of a host call: twenty rounds in one process, help opening, the density question.
#include "host/ui/HostUi.h"

#include "host/core/PluginEnvironment.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ModalRecorder.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <vector>

namespace {

// The empty run() ends the thread as soon as it starts, so finished is emitted from the worker
// thread while the test's own thread runs no event loop.
class FinishAtOnce : public QThread {
protected:
  void run() override {}
};

// Twenty applications are built and destroyed in turn while one run object and its timer outlive
// them all. No application may exist when the test starts.
TEST(HostUiLifetime, TwentyRoundsKeepTheRunObjectsAndDeliverQueuedSignals) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(isMainScreenRetina());
  // It has no parent, so no application's destruction can take it along; the guarded pointer shows
  // whether it is still alive.
  auto *runObject = new QObject();
  QPointer<QObject> watch(runObject);
  QPointer<QTimer> timer;
  QDialog *dialog = nullptr;
  int delivered = 0;
  int closedByTimer = 0;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    initHostUi(nullptr, 0);
    ASSERT_NE(qobject_cast<QApplication *>(QCoreApplication::instance()), nullptr);
    ASSERT_NE(ApplicationStylist::instance(), nullptr);
    EXPECT_EQ(ApplicationStylist::instance()->parent(), QCoreApplication::instance());
    if (round == 1) {
      // Created and connected in round 1 only. A second connection would raise closedByTimer by
      // more than one a round and break the count below.
      timer = new QTimer(runObject);
      timer->setSingleShot(true);
      timer->setInterval(0);
      QObject::connect(timer, &QTimer::timeout, runObject, [&] {
        ++closedByTimer;
        if (dialog != nullptr)
          dialog->reject();
      });
    }
    ASSERT_FALSE(timer.isNull());
    {
      QDialog modal;
      dialog = &modal;
      timer->start(); // the timer of round 1 must work under every later application
      EXPECT_EQ(modal.exec(), QDialog::Rejected);
      // The timer's lambda holds this variable by reference, so it is cleared before the dialog
      // leaves its scope.
      dialog = nullptr;
    }
    EXPECT_EQ(closedByTimer, round);

    // Posted after the last event loop: only shutdownHostUi's pass can deliver it.
    FinishAtOnce thread;
    // The receiver lives in this thread, so the queued call waits here as a posted event; wait()
    // blocks without running events.
    QObject::connect(&thread, &QThread::finished, runObject, [&] { ++delivered; }, Qt::QueuedConnection);
    thread.start();
    ASSERT_TRUE(thread.wait(kHangGuardMs));
    shutdownHostUi();
    EXPECT_EQ(delivered, round);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(ApplicationStylist::instance(), nullptr);
    EXPECT_FALSE(watch.isNull());
  }
  shutdownHostUi(); // without an application: nothing
  // The timer is a child of this object and goes with it.
  delete runObject;
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(timer.isNull());
}

// The help test never clears these lists, so its expected sizes are running totals.
std::vector<QString> g_opened;
std::vector<QString> g_errors;
bool recordOpen(const QUrl &url) {
  g_opened.push_back(url.toLocalFile());
  return true;
}
void recordError(OSXMessageBox &box) {
  g_errors.push_back(box.informativeText());
}

TEST(HostUiHelp, OpensAnExistingHelpFileElseShowsTheError) {
  initHostUi(nullptr, 0); // the error box needs the application
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  setDesktopOpenerForTesting(recordOpen);
  ModalRecorder recorder;
  recorder.setBoxInspector(recordError);
  PluginFolders folders;
  folders.programFolder = dir.path();
  // This points at a local object and must be reset before the test returns.
  pluginFolders = &folders;

  initHelpFilePath();
  openHelpFile();
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "Help file is missing:\n " + dir.path() +
                             "/ZoltImage.pdf\n\nRe-installing Zolt Image may help to resolve this issue.");
  EXPECT_TRUE(g_opened.empty());

  {
    QFile file(dir.path() + "/ZoltImage.pdf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  openHelpFile(); // existence is noted when the path is set, not at every open
  // The file exists by now, yet the error count rises from 1 to 2, because the path was last
  // checked before the file was made.
  EXPECT_EQ(g_errors.size(), 2u);
  initHelpFilePath();
  openHelpFile();
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], dir.path() + "/ZoltImage.pdf");
  EXPECT_EQ(g_errors.size(), 2u);

  pluginFolders = nullptr;
  setDesktopOpenerForTesting(nullptr);
  shutdownHostUi();
}

} // namespace
