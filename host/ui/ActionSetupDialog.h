// The action set-up dialog: how the plug-in starts (profile mode, Dori Dida-Zavo, preset).
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "ActionSetupDialog" (the generated class lives in Zolt8Space).
inline QString actionSetupDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("ActionSetupDialog", text, disambiguation);
}

#include "ui_ActionSetupDialog.h"
#include "ui/widgets/DPICapable.h"

#include <QDialog>

class ZITask;

/// Lets the user choose the start-up choices of the task (`profileMode`, `actionAutoFineTune`,
/// `presetMode`); OK writes them into the task, Cancel leaves it alone. Created by the editor window for
/// one modal run; the task is not owned. Saves its geometry when destroyed. Toolkit thread only.
class ActionSetupDialog : public QDialog, public Zolt8Space::Ui_ActionSetupDialog, public DPICapable {
  Q_OBJECT
public:
  /// Profile modes the dialog writes; 255 when no choice is selected.
  enum ProfileMode { AutoProfile = 1, AutoMatch = 2, CurrentProfile = 3, SmartProfile = 5, NoProfileMode = 255 };

  ActionSetupDialog(ZITask *task, QWidget *parent);
  ~ActionSetupDialog() override;

public slots:
  void okButtonClick();
  void syncControls();
  void smartProfileSettingsLabelLinkActivated();

protected:
  void showEvent(QShowEvent *event) override;

private:
  ZITask *m_task;
};
