// The profile converter: device noise profiles of older formats in a folder tree rebuilt into another tree.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "ProfileConverterDialog" (the generated class lives in
/// Zolt8Space).
inline QString profileConverterDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("ProfileConverterDialog", text, disambiguation);
}

#include "ui/widgets/DPICapable.h"
#include "ui_ProfileConverterDialog.h"

#include <QDialog>

/// Rebuilds every old-format ".dnp" file below the source folder from its noise sample and saves it under
/// the same relative path below the destination folder; current profiles are left alone. The run happens
/// inside `onStartClicked` on the toolkit thread, letting events through once per file so that Close
/// stops it between files. Stores only its window record under "ProfileConverterDialog". Created for one
/// modal run; toolkit thread only.
class ProfileConverterDialog : public QDialog, public DPIReady, public Zolt8Space::Ui::ProfileConverterDialog {
  Q_OBJECT
public:
  explicit ProfileConverterDialog(QWidget *parent);
  ~ProfileConverterDialog() override;

public slots:
  void updateControls();
  void onStartClicked();
  /// Also asks a running conversion to stop after the file in hand.
  void reject() override;

protected:
  void showEvent(QShowEvent *event) override;

private:
  bool m_stopRequested = false;
  /// Keeps Start disabled for the whole run, also when a folder field is edited meanwhile.
  bool m_running = false;
};
