// The program's message boxes, the parent choice of dialogs and the editor window they fall back to.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string>

class QWidget;

/// The one message-box class of the program: the kind's picture, bold title word, label sized to the message.
/// Created on the stack for one run (through `runMessageBox`); toolkit thread only.
class OSXMessageBox : public QMessageBox {
  Q_OBJECT
public:
  /// `text` is the title word (the bold main text); `informativeText` is the message, shown as plain text;
  /// `kind` picks the style's standard picture of an information, warning, question or error.
  OSXMessageBox(QWidget *parent, const QString &text, const QString &informativeText,
                QMessageBox::Icon kind = QMessageBox::Information);
  ~OSXMessageBox() override;

  /// Gives the Yes and No buttons, where present, one width of at least 40.
  void equalizeYesNoButtonWidths();
};

/// Each shows its box through the message-box hook and returns the pressed standard button.
int showInformation(const QString &message);
/// Decoded from the local 8-bit encoding.
int showInformation(const char *message);
int showInformation(const std::string &message);
int showError(const QString &message);
/// Yes and No of equal widths.
int askConfirmation(const QString &message);
/// `message` is UTF-8.
int askConfirmationWithButtons(const char *message, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton);

/// "Image is too small. It should be at least <w>x<h> pixels large."
QString imageTooSmallText(int width, int height);
int showImageTooSmall(int width, int height);

/// The editor window while one runs (Start sets and clears it), else null. Toolkit thread only.
extern QWidget *currentEditorWindow;

/// `widget` when set or when `allowNull`; else the active window, else `currentEditorWindow`, else null.
QWidget *dialogParent(QWidget *widget, bool allowNull);
