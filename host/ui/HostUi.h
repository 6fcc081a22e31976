// The toolkit application of one host call (About, Start), the stylist behind it, help and file opening.
#pragma once

#include "ui/widgets/WebLinks.h"

#include <QString>

class QShortcut;
class QWidget;

/// Registers the resource bundles and creates the application object, stylist and translator when none
/// exists; every caller passes no parent. With no display named (DISPLAY, WAYLAND_DISPLAY) and no
/// platform chosen (QT_QPA_PLATFORM) the application runs on the offscreen platform, and boxes nobody
/// can see write their text to the error log and take their automatic answers (unless hooks of the
/// caller's are installed).
void initHostUi(QWidget *parent, int flag);
/// True while the application of initHostUi runs offscreen for lack of a display: no window of it can
/// be seen, so none may be waited on.
bool hostUiWithoutDisplay();
/// Delivers pending events once, deletes the application with its children and unregisters the resource
/// bundles; nothing when none exists.
void shutdownHostUi();

/// Opens a local file with its default application through the desktop seam (ui/widgets/WebLinks.h);
/// the outcome is ignored (xdg-open reports success even for missing files).
void openFileUrl(const QString &path);

/// Opens the help file when it existed at the first call, else shows why not.
void openHelpFile();
/// The window's F1 shortcut (a child of `window`, active while its window is), for the window to connect
/// to its help slot; null when the help file was not found, so that F1 does nothing there.
QShortcut *createHelpShortcut(QWidget *window);
