// The batch profiler's window: its states, the folder checks before a start, the stops by Close and
// Escape, the progress bar and the Command key handed to the batch.
#include "ui/tools/BatchProfilerDialog.h"

#include "host/core/PluginEnvironment.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/ModalRecorder.h"
#include "tests/ui/tools/BatchFixtures.h"
#include "tests/ui/tools/ToolsFixtures.h"
#include "ui/tools/BatchProfilerThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

/// Lets the batch's queued calls arrive until it has finished.
bool waitForBatchEnd(BatchProfilerDialog &dialog) {
  // qWaitFor runs the event loop while it polls, which a plain wait on the thread would not do. It
  // gives false if the dialog still has a batch after kHangGuardMs.
  return QTest::qWaitFor([&] { return dialog.batchThread() == nullptr; }, kHangGuardMs);
}

/// What the state table shows.
struct Controls {
  // True only when the source and the output group are both enabled, so an expected false is met
  // as soon as one of them is off.
  bool groups;
  bool start;
  // The text of the one button that serves as "Stop" during a batch and as "Close" otherwise.
  QString stopOrClose;
  bool stopOrCloseEnabled;
};

Controls controlsOf(const BatchProfilerDialog &d) {
  return {d.sourceFolderGroupBox->isEnabled() && d.outputFolderGroupBox->isEnabled(), d.startButton->isEnabled(),
          d.stopOrCloseButton->text(), d.stopOrCloseButton->isEnabled()};
}

void expectControls(const BatchProfilerDialog &d, const Controls &want) {
  // One snapshot is compared field by field, so a failure names the control that differs and the
  // other fields are still checked.
  const Controls got = controlsOf(d);
  EXPECT_EQ(got.groups, want.groups);
  EXPECT_EQ(got.start, want.start);
  EXPECT_EQ(got.stopOrClose, want.stopOrClose);
  EXPECT_EQ(got.stopOrCloseEnabled, want.stopOrCloseEnabled);
}

class BatchDialog : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The temporary path may itself run through a link; the canonical form gives the tests one
    // spelling of the folder.
    m_root = QFileInfo(m_dir.path()).canonicalFilePath();
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(batchtests::writeFile(m_root + QStringLiteral("/i%1.tif").arg(i), batchtests::smallTiff(true, i)));
  }
  // Runs even after a failed ASSERT has ended the test body, so a held Command key cannot leak
  // into the next test.
  void TearDown() override { setCommandKeyPressedForTesting(false); }

  QTemporaryDir m_dir;
  QString m_root;
  batchtests::EngineScript m_script;
  // Declared after m_script because it refers to it: members are destroyed in reverse order, so
  // the scripted engine is taken away before its script goes.
  batchtests::EngineScope m_scope{m_script};
  toolstests::LookScope m_look{false};
};

TEST(BatchProfilerDialogMeta, TheEightSlotsInOrder) {
  const QMetaObject &meta = BatchProfilerDialog::staticMetaObject;
  const char *const names[] = {"setControlsActive()",     "startButtonClicked()",     "batchFinished()",
                               "logMessage(QString,int)", "updateProgress(int)",      "stopOrCloseButtonClicked()",
                               "controlsChanged()",       "onHelpShortcutActivated()"};
  // methodOffset() leaves out the methods inherited from the base classes, so the 8 counts only
  // what the dialog itself declares.
  ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 8);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(meta.method(meta.methodOffset() + i).methodSignature(), QByteArray(names[i])) << i;
}

TEST_F(BatchDialog, TheStateTable) {
  ModalRecorder recorder;
  BatchProfilerDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QLatin1String("Batch Profiler"));
  EXPECT_EQ(dialog.descriptionLabel->text(),
            QLatin1String("Batch Profiler creates device noise profiles using shots or scans of the\nCalibration "
                          "Target. Select the folder where shots or scans are stored and\nspecify the folder to save "
                          "the resulting profiles."));
  EXPECT_EQ(dialog.size(), QSize(437, 482));
  EXPECT_TRUE(dialog.outputToSourceFolderRB->isChecked());
  EXPECT_FALSE(dialog.outputFolderEdit->lineEdit()->isEnabled());
  expectControls(dialog, {true, false, "Close", true});

  dialog.sourceFolderEdit->setDir(m_root);
  expectControls(dialog, {true, true, "Close", true});
  // Choosing a separate output folder before one has been entered enables the field and takes
  // Start away again.
  dialog.outputToSpecifiedFolderRB->click();
  EXPECT_TRUE(dialog.outputFolderEdit->lineEdit()->isEnabled());
  expectControls(dialog, {true, false, "Close", true});
  dialog.outputToSourceFolderRB->click();

  // Running, then stopping while the engine is still in its search.
  m_script.blockSearchAt = 1;
  // Without this hold the search would answer as soon as the stop arrives, and the short state
  // with a disabled "Stop" could not be checked reliably. Both settings are made before the click,
  // while no batch is reading the script.
  m_script.holdAfterStop = true;
  dialog.startButton->click();
  ASSERT_NE(dialog.batchThread(), nullptr);
  // Blocks on the script's condition variable without running the event loop. Once it returns, the
  // worker is known to be inside its search.
  ASSERT_TRUE(m_script.waitFor(m_script.searchBlocked));
  expectControls(dialog, {false, false, "Stop", true});
  dialog.stopOrCloseButton->click();
  expectControls(dialog, {false, false, "Stop", false});
  m_script.set(m_script.releaseSearch);
  ASSERT_TRUE(waitForBatchEnd(dialog));
  EXPECT_FALSE(dialog.batchCompleted());
  expectControls(dialog, {true, true, "Close", true});
  EXPECT_TRUE(dialog.logTextEdit->toPlainText().endsWith("Batch processing cancelled"));

  // Completed: Start waits for a change of the folder choice.
  m_script.blockSearchAt = 0;
  dialog.startButton->click();
  ASSERT_TRUE(waitForBatchEnd(dialog));
  EXPECT_TRUE(dialog.batchCompleted());
  expectControls(dialog, {true, false, "Close", true});
  EXPECT_TRUE(dialog.logTextEdit->toPlainText().endsWith("Building finished"));
  // This radio button is already checked, so the click changes no selection, yet it counts as a
  // new choice and brings Start back.
  dialog.outputToSourceFolderRB->click();
  expectControls(dialog, {true, true, "Close", true});
  EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(BatchDialog, FolderChecksBeforeTheStart) {
  QTemporaryDir empty;
  const QString nonsense = QStringLiteral("nonsense/out");
  struct Case {
    const char *name;
    QString source;
    bool specified;
    QString output;
    // The one message expected; empty means that the text is taken from DirEdit::validateDirs for
    // the same field.
    QString box;
  };
  // Two levels that do not exist yet, so the check at the end proves that the whole path was made.
  const QString missing = empty.path() + "/made/here";
  const QString relative = QStringLiteral("relative/source");
  const Case cases[] = {
      // The disabled output field's text is neither checked nor created.
      {"beside", empty.path(), false, nonsense, "No test images found in input dir."},
      {"missing source is made", missing, false, QString(), "No test images found in input dir."},
      {"relative source", relative, false, QString(), QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModalRecorder recorder;
    BatchProfilerDialog dialog(nullptr);
    dialog.sourceFolderEdit->setDir(c.source);
    dialog.outputFolderEdit->setDir(c.output);
    QString want = c.box;
    if (want.isEmpty())
      want = DirEdit::validateDirs({dialog.sourceFolderEdit});
    // The wait's result is not checked: if the folder check refuses the start, there is no batch
    // and the wait returns at once.
    dialog.startButton->click();
    waitForBatchEnd(dialog);
    EXPECT_EQ(recorder.messages(), QStringList{want});
    EXPECT_FALSE(QFileInfo::exists(nonsense));
    EXPECT_FALSE(QFileInfo::exists(relative));
  }
  EXPECT_TRUE(QFileInfo(missing).isDir());
}

TEST_F(BatchDialog, CloseAndEscapeStopARunningBatch) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "close button");
    // A new script for each round starts the search count at 0 again, so blockSearchAt = 1 takes
    // effect in both rounds.
    batchtests::EngineScript script;
    script.blockSearchAt = 1;
    batchtests::EngineScope scope(script);
    auto dialog = std::make_unique<BatchProfilerDialog>(nullptr);
    dialog->show();
    dialog->sourceFolderEdit->setDir(m_root);
    dialog->startButton->click();
    // Becomes null when the thread object is deleted, so it can still be asked after the dialog is
    // gone.
    QPointer<BatchProfilerThread> thread = dialog->batchThread();
    ASSERT_TRUE(script.waitFor(script.searchBlocked));
    if (escape) {
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
      EXPECT_TRUE(thread->stopRequested());
      dialog.reset(); // the destructor's wait ends at the next step
    } else {
      dialog->close();
      // No event loop is run by the test here: close() itself has to return with the batch ended
      // and its last log line delivered.
      EXPECT_EQ(dialog->batchThread(), nullptr);
      EXPECT_TRUE(dialog->logTextEdit->toPlainText().endsWith("Batch processing cancelled"));
      dialog.reset();
    }
    EXPECT_TRUE(thread.isNull());
    // The folder holds three images; a count of 1 shows that the stop kept the second search from
    // starting.
    EXPECT_EQ(script.searches, 1);
  }
}

// A batch held in a call that a stop cannot end (an open on a stalled network folder) does not hold the
// window: Close and Escape return while it is still held, and the batch deletes itself when let go.
TEST_F(BatchDialog, ClosingNeverWaitsForABatchHeldInTheSystem) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "close button");
    batchtests::EngineScript script;
    script.blockSearchAt = 1;
    script.holdAfterStop = true; // the stop reaches the engine, which stays in its call
    batchtests::EngineScope scope(script);
    auto dialog = std::make_unique<BatchProfilerDialog>(nullptr);
    dialog->show();
    dialog->sourceFolderEdit->setDir(m_root);
    dialog->startButton->click();
    QPointer<BatchProfilerThread> thread = dialog->batchThread();
    ASSERT_TRUE(script.waitFor(script.searchBlocked));
    if (escape)
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    else
      dialog->close();
    dialog.reset();
    // Still held: the window went without waiting for it (the script lets it go only now).
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isRunning());
    EXPECT_TRUE(thread->stopRequested());
    // A QObject deletes its children, and destroying a running QThread aborts the program, so the
    // batch must no longer belong to the window.
    EXPECT_EQ(thread->parent(), QCoreApplication::instance());
    script.set(script.releaseSearch);
    // The deletion needs the event loop, which qWaitFor runs. The wait also keeps `script` alive
    // until the batch is gone, since the engine holds a reference to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 60000)) << "the batch did not delete itself";
  }
}

TEST_F(BatchDialog, TheProgressBarShowsEachImageAndThenZero) {
  BatchProfilerDialog dialog(nullptr);
  std::vector<int> values;
  QObject::connect(dialog.profileProgressBar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
  dialog.sourceFolderEdit->setDir(m_root);
  dialog.startButton->click();
  ASSERT_TRUE(waitForBatchEnd(dialog));
  // Three images give 1/3, 2/3 and 3/3, rounded to 33, 67 and 100; the closing 0 is the bar's
  // reset. valueChanged reports changes only, so setting the same value twice would not show.
  EXPECT_EQ(values, (std::vector<int>{33, 67, 100, 0}));
}

TEST_F(BatchDialog, TheCommandKeyAtStartMakesTheSearchesPhotoSearches) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held);
    BatchProfilerDialog dialog(nullptr);
    dialog.sourceFolderEdit->setDir(m_root);
    setCommandKeyPressedForTesting(held);
    dialog.startButton->click();
    // The key is let go before the event loop runs again, so the dialog has to read it during the
    // click itself.
    setCommandKeyPressedForTesting(false);
    ASSERT_NE(dialog.batchThread(), nullptr);
    // Held gives calibrationTarget() false, a photo search; not held gives true. The batch can
    // still be asked here because its end reaches the dialog only through the event loop.
    EXPECT_EQ(dialog.batchThread()->calibrationTarget(), !held);
    ASSERT_TRUE(waitForBatchEnd(dialog));
  }
}

} // namespace
