// Pixmap and brush helpers of the widget kit: the greyed pixmap of disabled icons, a brush's mean colour.
#pragma once

#include <QColor>
#include <QPixmap>

class QBrush;

/// Every pixel grey from 0.2989 R + 0.5866 G + 0.1145 B, truncated, with its alpha halved (ARGB32).
QPixmap makeGreyedPixmap(const QPixmap &pixmap);

/// A texture brush's opaque mean colour (per channel, rounded); any other brush its colour.
QColor averageBrushColor(const QBrush &brush);
