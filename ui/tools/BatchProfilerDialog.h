// The batch profiler's window: folders, Start and Stop, the log and the progress of one batch at a time.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "batchProfilerDialog" (the generated class lives in Zolt8Space).
inline QString batchProfilerDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("batchProfilerDialog", text, disambiguation);
}

#include "ui/widgets/DPICapable.h"
#include "ui_BatchProfilerDialog.h"

#include <QDialog>

class BatchProfilerThread;
class QShortcut;

/// Names the folder of calibration target images and where the profiles go, runs one
/// `BatchProfilerThread` at a time (owned, also as its parent object) and shows its log and percentage.
/// Stores only its window record under "BatchProfilerDialog". Created for one modal run; toolkit thread only.
class BatchProfilerDialog : public QDialog, public Zolt8Space::Ui_batchProfilerDialog, public DPICapable {
  Q_OBJECT
public:
  /// `parent` goes through `dialogParent` without null.
  explicit BatchProfilerDialog(QWidget *parent);
  /// Stops a remaining batch and waits for it (bounded, see waitForBatch), then saves the window record.
  ~BatchProfilerDialog() override;

  /// The running batch; null when none.
  BatchProfilerThread *batchThread() const { return m_thread; }
  bool batchCompleted() const { return m_batchCompleted; }

public slots:
  void setControlsActive();
  void startButtonClicked();
  void batchFinished();
  void logMessage(const QString &message, int messageKind);
  void updateProgress(int newPercent);
  void stopOrCloseButtonClicked();
  void controlsChanged();
  void onHelpShortcutActivated();

public:
  /// Escape: asks a running batch to stop first, so that the destructor's wait is short.
  void reject() override;

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  /// Stops the batch and waits a bounded time for it, letting its queued calls (the completion among
  /// them) arrive; a batch that does not end in that time is handed to the application, and deletes
  /// itself when it ends.
  void waitForBatch();

  BatchProfilerThread *m_thread = nullptr;
  bool m_batchCompleted = false;
  QShortcut *m_helpShortcut = nullptr;
};
