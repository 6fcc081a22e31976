// Build-time drawings of the product's own pictures: the application icon and the about box's art.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

/// The application icon at one size: the product's mark, a grainy half and a clean half of one disc.
QImage drawApplicationIcon(int size);
/// The about box's picture (272 x 318): the mark, the product's name and the version-and-build line.
QImage drawAboutLogo(const QString &buildLine);
/// A background tile of the about box's blocks: one green, so it repeats without seams or lines.
QImage drawAboutTile(const QSize &size, int level);
