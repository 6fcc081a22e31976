// The dialog that finds the fastest combination of processor threads and GPU devices.
#include "ui/preferences/DetectBestParametersDialog.h"

#include "engine/foundation/SystemInfo.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/StringConversion.h"
#include "host/ui/WindowRecords.h"
#include "task/CustomEventType.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/WindowUtilities.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <cmath>

namespace {

/// Every widget kind but tab bars.
constexpr unsigned kFontFixKinds = 767;
// Progress is polled five times a second, as the runner has no signal for it.
constexpr int kProgressIntervalMs = 200;
// Restoring and saving the window size must use the same key.
const char *const kSizeKey = "DetectBestParametersDialog";
/// Detection modes: every combination, and the one that skips the unpromising ones.
constexpr int kModeAll = 0;
constexpr int kModeSkipping = 3;

/// The event that starts the first detection once the modal loop runs.
int g_startEventType = 0;

} // namespace

DetectBestParametersDialog::DetectBestParametersDialog(QWidget *parent, BenchmarkRunner *runnerValue)
    : QDialog(parent), DPICapable(this) {
  // Until a detection succeeds, the result is the combination the benchmark uses now.
  if (runnerValue != nullptr && runnerValue->benchmark() != nullptr)
    resultCombination = runnerValue->benchmark()->currentCombination();
  setupUi(this);

  if (ApplicationStylist *stylist = ApplicationStylist::instance()) {
    stylist->setFixedButtonWidth(copyButton);
    stylist->setFixedButtonWidth(acceptButton);
  }
  fixChildWidgetFonts(this, kFontFixKinds, nullptr);
  // Has to come before the event is posted at the end, which reads the registered number.
  registerCustomEventType(&g_startEventType);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  restoreWindowSize(userSettings, kSizeKey, this);

  runner = runnerValue;
  benchmark = runner != nullptr ? runner->benchmark() : nullptr;
  bestDetected = false;

  // A single bit depth is offered and its row is hidden, like the one for the size. The combo is
  // filled before its signal is connected, so filling it calls no slot.
  bitdepthCombo->clear();
  bitdepthCombo->addItem(tr("8 bits per channel"));
  bitdepthWidget->hide();
  sizeWidget->hide();
  sizeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // With one or two logical processors the settings and the check box are hidden. `startDetection`
  // still reads the hidden box, so its state keeps choosing the mode.
  const bool manyProcessors = logicalProcessorCount() > 2;
  settingsWidget->setVisible(manyProcessors);
  doNotSkipCheckBox->setVisible(manyProcessors);

  if (runner != nullptr) {
    connect(runner, &BenchmarkRunner::bestParametersDetected, this,
            &DetectBestParametersDialog::onBestParametersDetected);
    connect(runner, &BenchmarkRunner::stopped, this, &DetectBestParametersDialog::onBenchmarkStopped);
    connect(runner, &BenchmarkRunner::logMessage, this, &DetectBestParametersDialog::onBenchmarkLogMessage);
  }
  connect(bitdepthCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &DetectBestParametersDialog::bitdepthComboChanged);
  connect(startButton, &QPushButton::clicked, this, &DetectBestParametersDialog::startButtonClicked);
  connect(stopButton, &QPushButton::clicked, this, &DetectBestParametersDialog::stopButtonClicked);
  connect(copyButton, &QPushButton::clicked, this, &DetectBestParametersDialog::copyButtonClicked);
  progressTimer.setInterval(kProgressIntervalMs);
  connect(&progressTimer, &QTimer::timeout, this, &DetectBestParametersDialog::onProgressTimerTimeout);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(acceptButton, &QPushButton::clicked, this, &QDialog::accept);

  filterSettingsTextEdit->viewport()->setAutoFillBackground(false);

  updateControls();
  updateDPI();

  // Posted instead of called, so the constructor returns first and the event loop starts the
  // detection. Qt owns the event from here on.
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(g_startEventType)));
}

// The thread has to end in this body, while the widgets and members that the slots use still
// exist.
DetectBestParametersDialog::~DetectBestParametersDialog() {
  saveWindowSize(userSettings, kSizeKey, this, 1, 1);
  if (runner != nullptr) {
    // Its end is delivered inside this call, so this dialog's slots may still run here.
    runner->stop(true);
    // The runner outlives the dialog. Leaving this to the QObject destructor would be late, as the
    // members are gone by then.
    disconnect(runner, nullptr, this, nullptr);
  }
  progressTimer.stop();
}

bool DetectBestParametersDialog::event(QEvent *event) {
  // The test for 0 keeps an unregistered number from matching an event of type 0.
  if (g_startEventType != 0 && event->type() == g_startEventType) {
    startDetection();
    return true;
  }
  return QDialog::event(event);
}

// Both flags are reset before the start, so the outcome of an earlier run neither enables the
// accept button nor keeps its text in the label.
void DetectBestParametersDialog::startDetection() {
  logTextEdit->clear();
  bestDetected = false;
  gpuErrorShown = false;
  if (runner != nullptr)
    runner->detectBestParameters(doNotSkipCheckBox->isChecked() ? kModeAll : kModeSkipping);
  progressBar->setValue(0);
  progressTimer.start();
  // Follows the start, when `isRunning()` is already true, so the stop button becomes available at
  // once.
  updateControls();
}

void DetectBestParametersDialog::bitdepthComboChanged() {}

void DetectBestParametersDialog::sizeComboChanged() {}

void DetectBestParametersDialog::startButtonClicked() {
  startDetection();
}

// Does not wait, which keeps the window responsive. The buttons change when `stopped` arrives.
void DetectBestParametersDialog::stopButtonClicked() {
  if (runner != nullptr)
    runner->stop(false);
}

void DetectBestParametersDialog::copyButtonClicked() {
  if (benchmark == nullptr)
    return;
  // The description is wanted as plain text here but as HTML in `updateControls`, so the flag is
  // switched off for one call and then put back.
  const bool rich = benchmark->richText;
  benchmark->richText = false;
  const QString text = toQString(benchmark->settingsDescription(true, false)) + logTextEdit->toPlainText();
  benchmark->richText = rich;
  QApplication::clipboard()->setText(text);
}

void DetectBestParametersDialog::onProgressTimerTimeout() {
  if (benchmark == nullptr)
    return;
  // Rounds to the nearest percent: a progress of 0.126 gives 12.6, then 13.1 after adding a half,
  // and 13 after the floor.
  progressBar->setValue(static_cast<int>(std::floor(benchmark->totalProgress() * 100.0f + 0.5f)));
}

// Arrives before `stopped`, and not at all for a cancelled run. After a GPU error `bestDetected`
// stays false, so the dialog cannot be accepted, and `gpuErrorShown` keeps `updateControls` from
// clearing the message.
void DetectBestParametersDialog::onBestParametersDetected(bool gpuErrorOccurred) {
  if (gpuErrorOccurred) {
    bestParametersLabel->setText(QCoreApplication::translate(
        "DetectBestParametersDialog", "Best combination could not be detected due to GPU errors"));
    gpuErrorShown = true;
  } else if (benchmark != nullptr) {
    resultCombination = benchmark->bestCombination;
    bestDetected = true;
    bestParametersLabel->setText(tr("Best combination") + QStringLiteral(": ") + toQString(resultCombination.describe()) +
                                 QStringLiteral(" - ") +
                                 toQString(benchmark->speedText(benchmark->resultSpeed.load())));
  }
  updateControls();
}

// Arrives at the end of cancelled and failed runs too, so this is where the polling stops. The
// runner already counts as idle, and `updateControls` enables the start button again.
void DetectBestParametersDialog::onBenchmarkStopped() {
  progressTimer.stop();
  updateControls();
}

void DetectBestParametersDialog::onBenchmarkLogMessage(const QString &message, bool endCurrentLine) {
  // A cursor of its own appends at the end of the document without moving the user's cursor or
  // selection.
  QTextCursor cursor(logTextEdit->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  cursor.insertText(message);
  // Without the flag the line stays open: "a" without it and then "b" with it give the one line
  // "ab".
  if (endCurrentLine)
    cursor.insertText(QStringLiteral("\n"));
  cursor.endEditBlock();
  // Scrolls to the newest text, also when the user had scrolled up.
  QScrollBar *bar = logTextEdit->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// Derives the state of the controls from the runner, `bestDetected` and `gpuErrorShown`, so it has
// to be called after any of them changes.
void DetectBestParametersDialog::updateControls() {
  const bool running = runner != nullptr && runner->isRunning();
  startButton->setEnabled(!running);
  bitdepthCombo->setEnabled(!running);
  sizeCombo->setEnabled(!running);
  doNotSkipCheckBox->setEnabled(!running);
  stopButton->setEnabled(running);
  acceptButton->setEnabled(bestDetected);
  if (running) {
    copyButton->setEnabled(false);
  } else {
    // An idle dialog shows a full bar after a success and an empty one otherwise, whatever the
    // last poll showed.
    progressBar->setValue(bestDetected ? 100 : 0);
    copyButton->setEnabled(!logTextEdit->document()->isEmpty());
  }
  // Clears the label unless it holds a result or the GPU-error message.
  if (!bestDetected && !gpuErrorShown)
    bestParametersLabel->clear();
  if (benchmark != nullptr)
    filterSettingsTextEdit->setHtml(toQString(benchmark->settingsDescription(true, false)));
}
