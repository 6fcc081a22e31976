// Window position, geometry and size records in a settings store, and the screens they are checked against.
#pragma once

#include "ui/widgets/ScreenUtilities.h"

#include <QRect>

class QMargins;
class QSettings;
class QWidget;

/// left = area left + (area width - frame width) / 2, the same for top, division toward zero.
QPoint centredPosition(const QRect &availableArea, const QSize &frameSize);

/// Records: position 4 bytes (x, y), geometry 10 bytes (maximised, x, y, width, height), size 6 bytes
/// (maximised, width, height), little-endian int16; x and y of the client area's top-left, saved and
/// restored alike, width and height of the client area divided by the scale and truncated toward zero.
void saveWindowPos(QSettings *store, const char *key, const QWidget *window);
void saveWindowGeometry(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY);
void saveWindowSize(QSettings *store, const char *key, const QWidget *window, double scaleX, double scaleY);

/// The client rectangle a stored one is restored as: unchanged while the title and menu bar (the frame's
/// top edge down to the client's first row) lie inside one screen's available area; otherwise shrunk to
/// the available area of the screen the window overlaps most (the primary one when none), never below
/// `minimum`, and moved inside it, with the top-left corner on it where the window is larger. A size of
/// zero or less takes `fallback`.
QRect fittedWindowGeometry(const QRect &client, const QMargins &frame, const QSize &minimum, const QSize &fallback);

/// A missing or wrong-sized record centres the window on the primary screen; `centre` keeps the
/// current size centred on the screen that held the stored window. A centred window larger than the
/// area keeps its top-left corner on it.
void restoreWindowGeometry(QSettings *store, const char *key, QWidget *window, bool centre);
void restoreWindowPos(QSettings *store, const char *key, QWidget *window, bool centre);
/// A missing record changes nothing; a size whose window lies on no screen is undone and centred.
void restoreWindowSize(QSettings *store, const char *key, QWidget *window);
