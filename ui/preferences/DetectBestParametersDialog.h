// The dialog that finds the fastest combination of processor threads and GPU devices.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "detectBestParametersDialog".
inline QString detectBestParametersDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("detectBestParametersDialog", text, disambiguation);
}

#include "ui/preferences/BenchmarkCombination.h"
#include "ui/widgets/DPICapable.h"
#include "ui_DetectBestParametersDialog.h"

#include <QDialog>
#include <QTimer>

class Benchmark;
class BenchmarkRunner;
class QEvent;

/// "Optimizing Performance Settings": runs the best-combination detection of the runner's benchmark as
/// soon as its modal loop runs, shows the settings, the growing log and the progress, and accepts only
/// after a detection found a best combination, which the caller then reads from the benchmark. Neither
/// the runner nor the benchmark is owned; both outlive the dialog, whose destruction stops the runner
/// and waits for its thread. Toolkit thread only: the runner emits every signal there.
class DetectBestParametersDialog : public QDialog,
                                   public Zolt8Space::Ui_detectBestParametersDialog,
                                   public DPICapable {
  Q_OBJECT
public:
  DetectBestParametersDialog(QWidget *parent, BenchmarkRunner *runner);
  ~DetectBestParametersDialog() override;

  bool event(QEvent *event) override;

public slots:
  void bitdepthComboChanged();
  void sizeComboChanged();
  void startButtonClicked();
  void stopButtonClicked();
  void copyButtonClicked();
  void onProgressTimerTimeout();
  void onBestParametersDetected(bool gpuErrorOccurred);
  void onBenchmarkStopped();
  void onBenchmarkLogMessage(const QString &message, bool endCurrentLine);

private:
  void startDetection();
  void updateControls();

  QTimer progressTimer;
  /// The detected best combination (named apart from `QDialog::result`, which callers read).
  BenchmarkCombination resultCombination;
  BenchmarkRunner *runner = nullptr;
  Benchmark *benchmark = nullptr;
  bool bestDetected = false;
  /// The label holds the GPU-error message of the detection that has just ended.
  bool gpuErrorShown = false;
};
