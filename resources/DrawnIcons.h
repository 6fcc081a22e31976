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

/// `glyph` over a soft halo of the other look's colour: unseen on the look the picture is for, it keeps
/// the glyph readable on the other look's backgrounds too (dark ink on the dark look's greys, light ink
/// on white).
QImage withHalo(const QImage &glyph, bool darkLook);

/// The program's own picture for an icon list row, drawn at `size` device pixels; a null image when the
/// name is not one of them (the theme gives it).
QImage drawOwnIcon(const QString &name, const QSize &size);

/// A badge on a light plate filling `area`: "profile" (a falling noise curve) or "preset" (two slider rows);
/// drawn over a theme picture's corner it tells apart commands that share the picture.
void drawBadge(QPainter &painter, const QString &badge, const QRectF &area, const IconInk &ink);
