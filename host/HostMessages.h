// Information boxes of the host bridge and the parent choice of dialogs; wave-1 stand-ins write to
// standard error until the widget kit's message box exists.
#pragma once

#include <QString>

#include <string>

class QWidget;

/// Shows "Information" with `message`. The stand-in writes "Information: <text>" to standard error.
void showInformation(const QString &message);
void showInformation(const char *message);
void showInformation(const std::string &message);

/// "Image is too small. It should be at least <w>x<h> pixels large."
QString imageTooSmallText(int width, int height);
void showImageTooSmall(int width, int height);

/// Where information texts go; null restores standard error. Tests record the texts.
using InformationSink = void (*)(const QString &message);
void setInformationSinkForTesting(InformationSink sink);

/// The editor window while Start runs it, else null; `dialogParent` falls back to it.
void setDialogEditorWindow(QWidget *window);
QWidget *dialogEditorWindow();

/// `widget` when set or when `allowNull`; else the active window, the editor window, or null.
QWidget *dialogParent(QWidget *widget, bool allowNull);
