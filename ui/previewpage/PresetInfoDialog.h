// The preset description dialog: the description of the current filter preset, editable or read-only.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "presetInfoDialog" (the generated class lives in Zolt8Space).
inline QString presetInfoDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("presetInfoDialog", text, disambiguation);
}

#include "ui/widgets/DPICapable.h"
#include "ui_PresetInfoDialog.h"

#include <QDialog>

class QPushButton;

/// Shows a preset's description; the editable form offers "&Apply" while the text differs from the
/// initial one, the read-only form an OK button and the "do not show again" check box. The text never
/// exceeds the byte limit in UTF-8: over-long input loses whole characters from its end. The caller
/// constructs it on its stack, runs it modally and reads the text or the check box; the height is kept
/// in "PresetInfoDlgHeight". Toolkit thread only.
class PresetInfoDialog : public QDialog, public Zolt8Space::Ui::presetInfoDialog, public DPICapable {
  Q_OBJECT
public:
  PresetInfoDialog(QWidget *parent, const QString &text, int byteLimit, bool readOnly);
  ~PresetInfoDialog() override;

  QString text() const;
  bool doNotShowAgain() const;
  /// Null in the read-only form.
  QPushButton *applyButton() const { return m_applyButton; }

  bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
  void onTextChanged();

protected:
  void showEvent(QShowEvent *event) override;

private:
  QString m_initialText;
  int m_byteLimit;
  QPushButton *m_applyButton = nullptr;
};
