// The small dialog that sets which of Smart Profile's two profiles is preferred.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "smartProfileOptionsDialog".
inline QString smartProfileOptionsDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("smartProfileOptionsDialog", text, disambiguation);
}

#include "ui_SmartProfileOptionsDialog.h"

#include <QDialog>

class QWidget;

/// Shows the stored "SmartProfileKind" and writes it back at OK, in memory only: the store takes it at the
/// next save of the options. Fixed size. Built, run modally and destroyed within one click; toolkit thread
/// only.
class SmartProfileOptionsDialog : public QDialog, public Zolt8Space::Ui_smartProfileOptionsDialog {
  Q_OBJECT
public:
  explicit SmartProfileOptionsDialog(QWidget *parent);

public slots:
  void accept() override;
};

/// Runs the dialog with `parent` through `execModalDialog` and destroys it; the launcher the entry installs.
void runSmartProfileOptions(QWidget *parent);
