// The dialog shown when the system cannot open an address or a file: the text to copy instead.
#pragma once

#include "ui_UnableToOpenURLDialog.h"

#include <QDialog>

/// Names the web address, mail address or file location that could not be opened, in plain text, and
/// copies it to the clipboard on request. Created on the stack for one modal run; toolkit thread only.
class UnableToOpenURLDialog : public QDialog, public Zolt8Space::Ui::unableToOpenURLDialog {
  Q_OBJECT
public:
  enum Mode { WebAddress = 0, MailAddress = 1, LocalFile = 2 };

  UnableToOpenURLDialog(QWidget *parent, const QString &text);

  int mode() const { return m_mode; }
  /// What the copy button puts on the clipboard (a mail address without "mailto:").
  const QString &copyText() const { return m_text; }

public slots:
  void copyToClipboard();

private:
  QString m_text;
  int m_mode = WebAddress;
};
