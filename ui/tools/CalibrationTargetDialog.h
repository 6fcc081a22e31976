// The calibration target's instructions dialog: how to profile with it, display it, save it.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "calibrationTargetDialog" (the generated class lives in
/// Zolt8Space).
inline QString calibrationTargetDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("calibrationTargetDialog", text, disambiguation);
}

#include "ui/widgets/DPICapable.h"
#include "ui_CalibrationTargetDialog.h"

#include <QDialog>

class QShortcut;

/// The instructions for cameras, flatbed and film scanners, with the commands that show the chart full
/// screen (`CalibrationTableDialog`) and save it as a PNG image for printing. Stores no settings. Created
/// for one modal run; toolkit thread only.
class CalibrationTargetDialog : public QDialog, public Zolt8Space::Ui_calibrationTargetDialog, public DPICapable {
  Q_OBJECT
public:
  /// `parent` goes through `dialogParent` without null.
  explicit CalibrationTargetDialog(QWidget *parent);

public slots:
  void moreInfoLabelLinkActivated();
  void displayTargetButtonClicked();
  /// Asks for a file and writes the chart of the desktop's size cut to 4:3; a failed write shows an error
  /// and the dialog stays open.
  void saveTargetButtonClicked();
  void onHelpShortcutActivated();

protected:
  void showEvent(QShowEvent *event) override;

private:
  QShortcut *m_helpShortcut = nullptr;
};
