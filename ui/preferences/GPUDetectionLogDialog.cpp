// "GPU Troubleshooting": the GPU detection report and the switches of NVIDIA and AMD support.
#include "ui/preferences/GPUDetectionLogDialog.h"

#include "engine/gpu/GPUErrors.h"
#include "host/core/PluginEnvironment.h"
#include "host/core/ZoltImageOptions.h"
#include "ui/widgets/MessageBoxes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kInitialWidth = 650;
constexpr int kInitialHeight = 400;

/// The switches as the plug-in read them at its start: the ones in force until the next start.
struct StartSwitches {
  bool cuda;
  bool openCL;
};

// The static is filled at the first call and keeps those values for the rest of the process, even
// after `onButtonsAccepted` has stored others.
const StartSwitches &startSwitches() {
  static const StartSwitches switches{isCUDASupportEnabled(userSettings), isOpenCLSupportEnabled(userSettings)};
  return switches;
}

} // namespace

GPUDetectionLogDialog::GPUDetectionLogDialog(QWidget *parent) : QDialog(parent), DPIReady(this) {
  // Called for its effect alone: it fixes the values to compare with when the dialog first opens,
  // not when it is first closed.
  startSwitches();
  setWindowTitle(tr("GPU Troubleshooting"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("GPU detection log:"), this));
  m_log = new QPlainTextEdit(this);
  m_log->setReadOnly(true);
  m_log->setPlainText(QString::fromLocal8Bit(gpuDetectionLog.text()));
  layout->addWidget(m_log);
  m_cuda = new QCheckBox(tr("Enable NVIDIA GPU support"), this);
  // Shows the stored setting, which differs from the start value if an earlier opening changed it.
  m_cuda->setChecked(isCUDASupportEnabled(userSettings));
  layout->addWidget(m_cuda);
  m_openCL = new QCheckBox(tr("Enable AMD/ATI GPU support"), this);
  m_openCL->setChecked(isOpenCLSupportEnabled(userSettings));
  layout->addWidget(m_openCL);
  layout->addSpacing(8);
  auto *note = new QLabel(tr("Disabling GPU support may help in case of an unstable GPU driver or a problem with "
                             "loading Zolt Image in host application."),
                          this);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addSpacing(4);
  auto *buttons = new QDialogButtonBox(this);
  // The accept role sends this button to `onButtonsAccepted`, which stores the switches. Escape
  // goes to `reject` and skips that.
  buttons->addButton(tr("Close"), QDialogButtonBox::AcceptRole);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &GPUDetectionLogDialog::onButtonsAccepted);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  resize(kInitialWidth, kInitialHeight);
}

void GPUDetectionLogDialog::onButtonsAccepted() {
  const StartSwitches &start = startSwitches();
  // Compares with the start values, not the stored ones. With support on at the start, switching
  // it off shows the note; switching it on again at a later opening shows none, as nothing will
  // differ after a restart.
  if (m_cuda->isChecked() != start.cuda || m_openCL->isChecked() != start.openCL)
    showInformation(tr("The changes will become effective after restart of Zolt Image and host application."));
  // Both switches are stored even when unchanged, which also takes back an earlier change.
  setCUDASupportEnabled(userSettings, m_cuda->isChecked());
  setOpenCLSupportEnabled(userSettings, m_openCL->isChecked());
  accept();
}
