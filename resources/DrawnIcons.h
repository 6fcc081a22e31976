// Build-time drawings of the pictures no icon theme has: the program's own rows, indicators and marks.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

/// The inks of the two looks. "Dark" pictures sit on the dark look's greys, the others on the system
/// look's light window colour.
struct IconInk {
  QColor line;   ///< outlines and glyphs
  QColor muted;  ///< the parts that are not the subject
  QColor accent; ///< the subject of a picture
};
IconInk inkFor(bool darkLook);

/// Whether the name's picture is meant for the dark look (light ink).
bool isDarkLookName(const QString &name);

/// The program's own picture for an icon list row, drawn at `size` device pixels; a null image when the
/// name is not one of them (the theme gives it).
QImage drawOwnIcon(const QString &name, const QSize &size);

/// A corner badge drawn over a theme picture: "profile" (a falling noise curve) or "preset" (two slider
/// rows). `unit` is one sixteenth of the icon's height.
void drawBadge(QPainter &painter, const QString &badge, const QRectF &area, const IconInk &ink);

/// The application icon at one size: the product's mark.
QImage drawApplicationIcon(int size);
/// The about box's picture (272 x 318): the mark, the product's name and the version-and-build line.
QImage drawAboutLogo(const QString &buildLine);
/// A background tile of the about box's blocks: one green, so it repeats without seams or lines.
QImage drawAboutTile(const QSize &size, int level);
