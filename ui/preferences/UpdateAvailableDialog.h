// The offer of a newer version: its number, release notes and a link to the download area.
#pragma once

#include <QCoreApplication>
#include <QString>

/// The form's texts belong to the context "UpdateAvailableDialog" (the generated class lives in Zolt8Space).
inline QString updateAvailableDialogTranslate(const char *text, const char *disambiguation) {
  return QCoreApplication::translate("UpdateAvailableDialog", text, disambiguation);
}

#include "ui_UpdateAvailableDialog.h"

#include <QDialog>

class QShowEvent;
class QUrl;

/// Shows what the update checker recorded; stores nothing. The texts come from the update server: the address
/// is escaped and linked only when it is a web address, and every link (the address's and the notes') opens
/// only through `openUrl`. The caller reads `doNotShowAganCheckBox` after the modal run. Toolkit thread only.
class UpdateAvailableDialog : public QDialog, public Zolt8Space::Ui::UpdateAvailableDialog {
  Q_OBJECT
public:
  explicit UpdateAvailableDialog(QWidget *parent);

  void setVersionInfo(const QString &version, const QString &releaseNotes, const QString &downloadUrl);

private slots:
  void onStylistStyleChanged();

protected:
  void showEvent(QShowEvent *event) override;

private:
  void onLinkActivated(const QUrl &url);

  QString m_version;
  QString m_releaseNotes;
  QString m_downloadUrl;
};
