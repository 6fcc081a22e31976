// Tests of the best-combination detection dialog over a scripted benchmark: the log growing in place,
// Stop, GPU errors, the mode by processor count, and closing during a run (also under ThreadSanitizer).
#include "ui/preferences/DetectBestParametersDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScriptedBenchmark.h"
#include "tests/ui/preferences/PreferencesDialogsFixture.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/widgets/ModalHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Drives the detection dialog through a real BenchmarkRunner whose passes come from a script, so
// no GPU or timing decides a result. A test installs the script, builds the dialog on the
// fixture's runner, then spins until a flag or count shows how far the run has got. Passes report
// through inPass and wait for gateOpen or a stop request, which lets a test inspect the dialog in
// mid-run. The runner's stopped signal increments stops, and checks of a finished run wait for
// that count first. The script must be in place before the run that uses it starts.
QString lastLine(const QString &text) {
  // A log ending in a newline splits into a final empty entry: "a\nb\n" gives "a", "b" and "", so
  // trailing empties are dropped to reach "b". A text with nothing but newlines yields an empty
  // string.
  QStringList lines = text.split(QLatin1Char('\n'));
  while (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines.isEmpty() ? QString() : lines.last();
}

/// A scripted benchmark on a pretend two-processor machine with its runner, a settings store of its own,
/// and a gate that holds the scripted passes until the test opens it.
class DetectBestParametersDialogTest : public testing::Test {
protected:
  void SetUp() override {
    // The count is saved before any run and put back in TearDown, so a value set during a test
    // does not reach later tests.
    m_threads = processorThreadCount();
    QObject::connect(&runner, &BenchmarkRunner::stopped, &context, [this] { ++stops; });
  }
  void TearDown() override {
    // Stopping comes first: a pass held at the closed gate leaves only on a stop request, and the
    // script still uses this fixture's members.
    runner.stop(true);
    setProcessorThreadCount(m_threads);
  }

  /// Passes wait at the gate (or for a Stop) while it is closed.
  void holdPasses(bool gpuError = false) {
    // The script replaces the previous one, so call this only while no run is active. It captures
    // the fixture, and every pass sets inPass before it waits, which tells the test that a pass
    // has really begun.
    benchmark.script = [this, gpuError](int64_t, int64_t, int64_t) {
      inPass.store(true);
      while (!gateOpen.load() && !benchmark.stopRequested.load())
        std::this_thread::yield();
      ScriptedPass pass;
      pass.gpuError = gpuError;
      return pass;
    };
  }
  // The count is a running total for the whole test, not per run: a second run is awaited with 2,
  // or with a saved value plus one.
  bool waitForStops(int count) {
    return spinUntil([&] { return stops >= count; });
  }

  // Declared first so that the pretend counts already hold while the members below are
  // constructed.
  ProcessorCountsScope counts{2, 2};
  preferencestests::SettingsScope settings;
  // Must stay above the runner, which keeps a pointer to it: members are destroyed in reverse
  // order, so the runner goes first.
  ScriptedBenchmark benchmark{2};
  BenchmarkRunner runner{nullptr, &benchmark};
  QObject context;
  // A plain int is enough because the slot runs in the thread of context, the test's own. The two
  // flags below are atomic since the script shares them with the test.
  int stops = 0;
  std::atomic<bool> inPass{false};
  std::atomic<bool> gateOpen{false};
  int64_t m_threads = 1;
};

TEST_F(DetectBestParametersDialogTest, TheFormKeepsItsTextsWithTheirBlanksAndCancelRejects) {
  DetectBestParametersDialog dialog(nullptr, &runner);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Optimizing Performance Settings"));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  const struct {
    QAbstractButton *button;
    const char *text;
  } buttons[] = {{dialog.startButton, "Start"},
                 {dialog.stopButton, "Stop"},
                 {dialog.copyButton, " Copy Log to Clipboard "},
                 {dialog.acceptButton, " Accept Best Combination "},
                 {dialog.cancelButton, "Cancel"},
                 {dialog.doNotSkipCheckBox, "Run all combinations"}};
  for (const auto &b : buttons)
    EXPECT_EQ(b.button->text(), QString::fromLatin1(b.text));
  EXPECT_EQ(dialog.doNotSkipCheckBox->toolTip(),
            QStringLiteral("Do not skip combinations that are unlikely to outperform the others"));
  EXPECT_FALSE(dialog.doNotSkipCheckBox->isChecked());
  ASSERT_EQ(dialog.bitdepthCombo->count(), 1);
  EXPECT_EQ(dialog.bitdepthCombo->itemText(0), QStringLiteral("8 bits per channel"));
  EXPECT_EQ(dialog.sizeCombo->count(), 0);
  EXPECT_EQ(dialog.sizeLabel->text(), QStringLiteral(" Size:"));
  EXPECT_TRUE(dialog.filterSettingsTextEdit->isReadOnly());
  EXPECT_EQ(dialog.filterSettingsTextEdit->maximumWidth(), 280);
  EXPECT_TRUE(dialog.logTextEdit->isReadOnly());
  EXPECT_EQ(dialog.progressBar->maximum(), 100);
  EXPECT_TRUE(dialog.bestParametersLabel->text().isEmpty());
  dialog.cancelButton->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(stops, 0); // the detection had not started: its event waits for an event loop
}

TEST_F(DetectBestParametersDialogTest, TheModalRunDetectsAndTheLogCompletesEachLineInPlace) {
  // With the gate closed the first result cannot arrive, so the unfinished line stays observable.
  holdPasses();
  QString pendingLine;
  QString completedLog;
  QString label;
  bool acceptEnabled = false;
  int progress = -1;
  // The hook plays the user's part while the dialog is modal. It uses EXPECT throughout because
  // ASSERT returns void and would not compile in a lambda that returns a result.
  const ModalDialogHook previous = setModalDialogHook([&](QDialog &shown) {
    auto &dialog = static_cast<DetectBestParametersDialog &>(shown);
    dialog.show();
    // The detection starts once the loop runs, and its first line waits for the result.
    EXPECT_TRUE(spinUntil([&] { return dialog.logTextEdit->toPlainText().endsWith(QStringLiteral("1 core: ")); }));
    pendingLine = lastLine(dialog.logTextEdit->toPlainText());
    EXPECT_FALSE(dialog.startButton->isEnabled());
    EXPECT_TRUE(dialog.stopButton->isEnabled());
    EXPECT_FALSE(dialog.copyButton->isEnabled());
    EXPECT_FALSE(dialog.acceptButton->isEnabled());
    gateOpen.store(true);
    EXPECT_TRUE(waitForStops(1));
    // Copied out here because the dialog is gone when the checks after the block run.
    completedLog = dialog.logTextEdit->toPlainText();
    label = dialog.bestParametersLabel->text();
    acceptEnabled = dialog.acceptButton->isEnabled();
    progress = dialog.progressBar->value();
    EXPECT_TRUE(dialog.copyButton->isEnabled());
    EXPECT_EQ(dialog.filterSettingsTextEdit->toPlainText(), QStringLiteral("scripted settings"));
    dialog.acceptButton->click();
    return dialog.result();
  });
  int answer = QDialog::Rejected;
  {
    DetectBestParametersDialog dialog(nullptr, &runner);
    answer = execModalDialog(dialog);
  }
  setModalDialogHook(previous);

  EXPECT_EQ(answer, QDialog::Accepted);
  // Mode 3 is the run with "Run all combinations" unchecked.
  EXPECT_EQ(runner.detectionMode(), 3);
  EXPECT_EQ(pendingLine, QStringLiteral("1 core: "));
  const QStringList lines = completedLog.split(QLatin1Char('\n'));
  // The same line now carries its speed; no line holds a bare result.
  ASSERT_TRUE(lines.contains(QStringLiteral("1 core: 10.000")))
      << completedLog.toStdString();
  for (const QString &line : lines)
    EXPECT_FALSE(line.endsWith(QStringLiteral(": "))) << line.toStdString();
  EXPECT_EQ(lastLine(completedLog), QStringLiteral("Best combination: 1 core"));
  EXPECT_EQ(label, QStringLiteral("Best combination: 1 core - 10.000"));
  EXPECT_TRUE(acceptEnabled);
  EXPECT_EQ(progress, 100);
}

TEST_F(DetectBestParametersDialogTest, StopDuringTheFirstCombinationLeavesNoResultAndCopiesThePartialLog) {
  holdPasses();
  DetectBestParametersDialog dialog(nullptr, &runner);
  dialog.show();
  // Waiting for inPass makes the click land inside the first pass; the gate stays closed, so only
  // the stop request can end it.
  ASSERT_TRUE(spinUntil([&] { return inPass.load(); }));
  dialog.stopButton->click();
  ASSERT_TRUE(waitForStops(1));

  EXPECT_EQ(dialog.progressBar->value(), 0);
  EXPECT_FALSE(dialog.acceptButton->isEnabled());
  EXPECT_TRUE(dialog.startButton->isEnabled());
  EXPECT_TRUE(dialog.bestParametersLabel->text().isEmpty());
  const QString log = dialog.logTextEdit->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("1 core: terminated\n"))) << log.toStdString();
  EXPECT_EQ(lastLine(log), QStringLiteral("Detection of best combination terminated"));

  ASSERT_TRUE(dialog.copyButton->isEnabled());
  // Set to true beforehand so that the last check can tell a restored value from one left at false
  // by the copy.
  benchmark.richText = true;
  QApplication::clipboard()->clear();
  dialog.copyButton->click();
  // The plain description, then the log as shown; the benchmark's look is switched back.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("scripted settings") + log);
  EXPECT_TRUE(benchmark.richText);
}

TEST_F(DetectBestParametersDialogTest, AGpuErrorMessageStaysUntilTheNextStart) {
  // This script has no gate, so each pass fails at once and the run ends by itself.
  benchmark.script = [](int64_t, int64_t, int64_t) {
    ScriptedPass pass;
    pass.gpuError = true;
    return pass;
  };
  DetectBestParametersDialog dialog(nullptr, &runner);
  dialog.show();
  ASSERT_TRUE(waitForStops(1));
  const QString gpuError = QStringLiteral("Best combination could not be detected due to GPU errors");
  EXPECT_EQ(dialog.bestParametersLabel->text(), gpuError);
  EXPECT_EQ(lastLine(dialog.logTextEdit->toPlainText()),
            QStringLiteral("Could not detect best combination because of GPU errors"));
  EXPECT_FALSE(dialog.acceptButton->isEnabled());
  EXPECT_EQ(dialog.progressBar->value(), 0);
  // Still there after the controls were brought up to date again.
  dialog.onBenchmarkStopped();
  EXPECT_EQ(dialog.bestParametersLabel->text(), gpuError);

  inPass.store(false);
  holdPasses();
  dialog.startButton->click();
  // Checked before events are processed again, so the click itself must have cleared the message.
  EXPECT_TRUE(dialog.bestParametersLabel->text().isEmpty());
  ASSERT_TRUE(spinUntil([&] { return inPass.load(); }));
  EXPECT_FALSE(dialog.logTextEdit->toPlainText().contains(QStringLiteral("GPU errors")));
  gateOpen.store(true);
  ASSERT_TRUE(waitForStops(2));
  EXPECT_TRUE(dialog.acceptButton->isEnabled());
  EXPECT_TRUE(dialog.bestParametersLabel->text().startsWith(QStringLiteral("Best combination: 1 core")));
}

TEST_F(DetectBestParametersDialogTest, RunAllCombinationsIsOfferedAboveTwoProcessorsOnly) {
  gateOpen.store(true);
  struct Case {
    int64_t logical;
    int64_t physical;
    bool offered;
  };
  // The offer follows the logical count: 2 logical with 1 or 2 physical gives none, while 4
  // logical with 2 physical does.
  const Case cases[] = {{1, 1, false}, {2, 1, false}, {2, 2, false}, {4, 2, true}, {8, 4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "L " << c.logical << " P " << c.physical);
    ProcessorCountsScope machine(c.logical, c.physical);
    // Runs add up across the cases. For the 4 and 2 machine three runs have already stopped, so
    // the waits are for 4 and then 5.
    const int before = stops;
    DetectBestParametersDialog dialog(nullptr, &runner);
    // Shown before the visibility checks, since a child widget of a hidden window never counts as
    // visible.
    dialog.show();
    EXPECT_EQ(dialog.settingsWidget->isVisible(), c.offered);
    EXPECT_EQ(dialog.doNotSkipCheckBox->isVisible(), c.offered);
    EXPECT_FALSE(dialog.bitdepthWidget->isVisible());
    EXPECT_FALSE(dialog.sizeWidget->isVisible());
    ASSERT_TRUE(waitForStops(before + 1));
    EXPECT_EQ(runner.detectionMode(), 3);
    if (c.offered) {
      dialog.doNotSkipCheckBox->setChecked(true);
      dialog.startButton->click();
      ASSERT_TRUE(waitForStops(before + 2));
      EXPECT_EQ(runner.detectionMode(), 0);
    }
  }
}

TEST_F(DetectBestParametersDialogTest, ClosingDuringARunWaitsHandlesTheLastLogLinesAndKeepsTheSize) {
  holdPasses();
  QStringList delivered;
  QObject::connect(&runner, &BenchmarkRunner::logMessage, &context,
                   [&](const QString &text, bool) { delivered << text; });
  const QSize size(700, 480);
  {
    DetectBestParametersDialog dialog(nullptr, &runner);
    dialog.show();
    dialog.resize(size);
    ASSERT_TRUE(spinUntil([&] { return inPass.load(); }));
    // Drops the lines from the start of the run, so what is found later was delivered during the
    // close.
    delivered.clear();
    ASSERT_TRUE(runner.isRunning());
    ASSERT_EQ(stops, 0);
  } // the pass ends only at the cancel of the destructor, whose wait delivers the last lines
  EXPECT_FALSE(runner.isRunning());
  EXPECT_FALSE(benchmark.isActive());
  // No events are spun after the block, so the stop must have been delivered before the destructor
  // returned.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(delivered.contains(QStringLiteral("Detection of best combination terminated")));

  // Opened so that a pass started for the second dialog would not be held.
  gateOpen.store(true);
  DetectBestParametersDialog again(nullptr, &runner);
  EXPECT_EQ(again.size(), size);
}

} // namespace
