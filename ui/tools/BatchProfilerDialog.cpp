// The batch profiler's window.
#include "ui/tools/BatchProfilerDialog.h"

#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "host/ui/HostUi.h"
#include "host/ui/WindowRecords.h"
#include "ui/tools/BatchProfilerThread.h"
#include "ui/widgets/MessageBoxes.h"
#include "ui/widgets/WindowUtilities.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QShortcut>
#include <QToolButton>

namespace {

const char *const kSettingsKey = "BatchProfilerDialog";
// Every widget kind but tab bars.
constexpr unsigned kFontKinds = 767;
constexpr int kSourceGroupTopMargin = 10;
constexpr int kOutputGroupTopMargin = 4;
// The kind that asks for a message box instead of a log line.
constexpr int kMessageBoxKind = 4;
// How long closing waits for a stopped batch: a stop ends a batch within an engine step, but a call of
// the system (an open on a stalled network folder) may hold it for good.
constexpr unsigned long kCloseWaitMs = 1500;

} // namespace

BatchProfilerDialog::BatchProfilerDialog(QWidget *parent)
    : QDialog(dialogParent(parent, false), Qt::WindowTitleHint | Qt::WindowCloseButtonHint), DPICapable(this) {
  setupUi(this);
  fixChildWidgetFonts(this, kFontKinds, nullptr);
  restoreWindowGeometry(userSettings, kSettingsKey, this, isCommandKeyDown());

  sourceFolderEdit->browseButton->setToolTip(tr("Select folder with images of the Calibration Target"));
  sourceFolderEdit->browseCaption = tr("Select folder with Calibration Target images");
  if (currentFolders != nullptr)
    sourceFolderEdit->defaultDir = currentFolders->imageOpenDir;
  outputFolderEdit->browseButton->setToolTip(
      tr("Select folder where Zolt Image will save the device noise profiles built using the images of the "
         "Calibration Target"));
  outputFolderEdit->browseCaption = tr("Select folder to save profiles");
  if (globalOptions != nullptr)
    outputFolderEdit->defaultDir = globalOptions->m_matchingProfileDir;

  addTopContentsMargin(sourceFolderGroupBox, kSourceGroupTopMargin);
  addTopContentsMargin(outputFolderGroupBox, kOutputGroupTopMargin);

  connect(outputToSourceFolderRB, &QRadioButton::clicked, this, &BatchProfilerDialog::controlsChanged);
  connect(outputToSpecifiedFolderRB, &QRadioButton::clicked, this, &BatchProfilerDialog::controlsChanged);
  connect(sourceFolderEdit, &DirEdit::dirChanged, this, &BatchProfilerDialog::controlsChanged);
  connect(outputFolderEdit, &DirEdit::dirChanged, this, &BatchProfilerDialog::controlsChanged);
  connect(startButton, &QPushButton::clicked, this, &BatchProfilerDialog::startButtonClicked);
  connect(stopOrCloseButton, &QPushButton::clicked, this, &BatchProfilerDialog::stopOrCloseButtonClicked);
  m_helpShortcut = createHelpShortcut(this);
  if (m_helpShortcut != nullptr)
    connect(m_helpShortcut, &QShortcut::activated, this, &BatchProfilerDialog::onHelpShortcutActivated);

  setControlsActive();
  updateDPI();
}

BatchProfilerDialog::~BatchProfilerDialog() {
  waitForBatch();
  saveWindowGeometry(userSettings, kSettingsKey, this, 1.0, 1.0);
}

void BatchProfilerDialog::waitForBatch() {
  if (m_thread == nullptr)
    return;
  m_thread->stop();
  if (m_thread->wait(kCloseWaitMs)) {
    // Its queued lines and its completion (which deletes it) arrive now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // A batch whose completion did not arrive is deleted here.
    delete m_thread;
    m_thread = nullptr;
    return;
  }
  // Held in a call of the system (a file system that does not answer): the window goes without it, and
  // the batch, stopped and owning nothing of the window, deletes itself when the call returns. The
  // application keeps it meanwhile, so that its end (the plug-in's) waits for the batch before the code
  // the batch runs can go.
  BatchProfilerThread *thread = m_thread;
  m_thread = nullptr;
  disconnect(thread, nullptr, this, nullptr);
  thread->setParent(QCoreApplication::instance());
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // It may have ended between the wait and the connection.
  if (thread->isFinished())
    thread->deleteLater();
}

void BatchProfilerDialog::setControlsActive() {
  const bool running = m_thread != nullptr && m_thread->isRunning();
  sourceFolderGroupBox->setEnabled(!running);
  outputFolderGroupBox->setEnabled(!running);
  outputFolderEdit->setControlsEnabled(outputToSpecifiedFolderRB->isChecked());
  startButton->setEnabled(!m_batchCompleted && !running && !sourceFolderEdit->dir().isEmpty() &&
                          (outputToSourceFolderRB->isChecked() || !outputFolderEdit->dir().isEmpty()));
  stopOrCloseButton->setEnabled(!running || !m_thread->stopRequested());
  stopOrCloseButton->setText(running ? tr("Stop") : tr("Close"));
}

void BatchProfilerDialog::startButtonClicked() {
  const QString problems = DirEdit::validateDirs({sourceFolderEdit, outputFolderEdit});
  if (!problems.isEmpty()) {
    showInformation(problems);
    return;
  }
  if (m_thread != nullptr)
    return;
  logTextEdit->clear();
  // The mirrored tree cuts the source folder's length off the images' folders, so linked and "/./"
  // spellings must become the folder's one canonical form. validateDirs has made it exist.
  QString source = QFileInfo(sourceFolderEdit->dir()).canonicalFilePath();
  if (source.isEmpty())
    source = sourceFolderEdit->dir();
  m_thread = new BatchProfilerThread(this, source, outputToSourceFolderRB->isChecked(), outputFolderEdit->dir());
  // The toolkit's modifier query belongs to this thread.
  m_thread->setCalibrationTarget(!isCommandKeyDown());
  connect(m_thread, &BatchProfilerThread::logMessage, this, &BatchProfilerDialog::logMessage);
  connect(m_thread, &BatchProfilerThread::updateProgress, this, &BatchProfilerDialog::updateProgress);
  connect(m_thread, &QThread::finished, this, &BatchProfilerDialog::batchFinished);
  m_thread->start(QThread::InheritPriority);
  setControlsActive();
}

void BatchProfilerDialog::batchFinished() {
  if (m_thread == nullptr)
    return;
  profileProgressBar->setValue(0);
  m_thread->wait();
  m_batchCompleted = !m_thread->stopRequested();
  delete m_thread;
  m_thread = nullptr;
  setControlsActive();
}

void BatchProfilerDialog::logMessage(const QString &message, int messageKind) {
  qDebug().noquote() << message;
  if (messageKind == kMessageBoxKind)
    showInformation(message);
  else
    logTextEdit->appendPlainText(message);
}

void BatchProfilerDialog::updateProgress(int newPercent) {
  profileProgressBar->setValue(newPercent);
}

void BatchProfilerDialog::stopOrCloseButtonClicked() {
  if (m_thread == nullptr) {
    reject();
    return;
  }
  m_thread->stop();
  setControlsActive();
}

void BatchProfilerDialog::controlsChanged() {
  m_batchCompleted = false;
  setControlsActive();
}

void BatchProfilerDialog::onHelpShortcutActivated() {
  openHelpFile();
}

void BatchProfilerDialog::reject() {
  if (m_thread != nullptr)
    m_thread->stop();
  QDialog::reject();
}

void BatchProfilerDialog::closeEvent(QCloseEvent *event) {
  waitForBatch();
  QDialog::closeEvent(event);
}
