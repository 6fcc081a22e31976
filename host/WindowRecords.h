// Window position, geometry and size records in a settings store, and the screens they are checked against.
#pragma once

#include "ui/widgets/ScreenUtilities.h"

#include <QRect>

class QSettings;
class QWidget;

/// left = area left + (area width - frame width) / 2, the same for top, division toward zero.
QPoint centredPosition(const QRect &availableArea, const QSize &frameSize);

/// Records: position 4 bytes (x, y), geometry 10 bytes (maximised, x, y, width, height), size 6 bytes
/// (maximised, width, height), little-endian int16; x and y of the frame, width and height of the
/// client area divided by the scale and truncated toward zero.
void saveWindowPos(QSettings *store, const char *key, const QWidget *window);
void saveWindowGeometry(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY);
void saveWindowSize(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY);

/// A missing or wrong-sized record centres the window on the primary screen; `centre` keeps the
/// current size centred on the screen that held the stored window.
void restoreWindowGeometry(QSettings *store, const char *key, QWidget *window, bool centre);
void restoreWindowPos(QSettings *store, const char *key, QWidget *window, bool centre);
/// A missing record changes nothing; a size whose window lies on no screen is undone and centred.
void restoreWindowSize(QSettings *store, const char *key, QWidget *window);
