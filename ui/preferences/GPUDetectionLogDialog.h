// "GPU Troubleshooting": the GPU detection report and the switches of NVIDIA and AMD support.
#pragma once

#include "ui/widgets/DPICapable.h"

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;

/// Shows the report GPU detection wrote at start-up and writes "EnableCUDASupport" and
/// "EnableOpenCLSupport" at "Close"; they take effect at the next start, which a note says when a
/// switch differs from its value at the first opening in this process. Escape writes nothing. Run
/// modally and destroyed by its caller; toolkit thread only.
class GPUDetectionLogDialog : public QDialog, public DPIReady {
  Q_OBJECT
public:
  explicit GPUDetectionLogDialog(QWidget *parent);

  QPlainTextEdit *logEdit() const { return m_log; }
  QCheckBox *cudaCheckBox() const { return m_cuda; }
  QCheckBox *openCLCheckBox() const { return m_openCL; }

public slots:
  void onButtonsAccepted();

private:
  QPlainTextEdit *m_log;
  QCheckBox *m_cuda;
  QCheckBox *m_openCL;
};
