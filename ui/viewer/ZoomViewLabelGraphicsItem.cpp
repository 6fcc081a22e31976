// The caption drawn in a corner of a view's visible image: white text with a black outline.
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPainter>

#include <cmath>

// Keeps a short text at a fixed size on screen while the image under it zooms. The setters store
// text, anchor corner and zoom, and skip values that change nothing. From these textRect derives
// the scene rectangle the scene uses for repainting, while paint works out the same place in
// device pixels. The two agree only while the stored zoom equals the scale the view draws with.
ZoomViewLabelGraphicsItem::ZoomViewLabelGraphicsItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : QAbstractGraphicsShapeItem(parent) {
  if (scene != nullptr)
    scene->addItem(this);
}

QString ZoomViewLabelGraphicsItem::captionText(bool showOriginal, const QString &variant) {
  if (showOriginal)
    return QStringLiteral("Original");
  if (variant.isEmpty())
    return QStringLiteral("Filtered");
  return QStringLiteral("Filtered (") + variant + QLatin1Char(')');
}

void ZoomViewLabelGraphicsItem::setCaption(bool showOriginal, const QString &variant) {
  setText(captionText(showOriginal, variant));
}

void ZoomViewLabelGraphicsItem::setText(const QString &t) {
  if (t == text)
    return;
  // Has to come before the change, as boundingRect depends on the text and the scene must still be
  // able to clear the old area.
  prepareGeometryChange();
  text = t;
  update();
}

void ZoomViewLabelGraphicsItem::setAnchor(int c, double x, double y) {
  if (c == corner && std::abs(x - anchorX) <= 1e-12 && std::abs(y - anchorY) <= 1e-12)
    return;
  prepareGeometryChange();
  corner = c;
  anchorX = x;
  anchorY = y;
  update();
}

void ZoomViewLabelGraphicsItem::setScale(double s) {
  // The zoom must not be 0, since textRect divides by it.
  if (s == m_scale)
    return;
  prepareGeometryChange();
  m_scale = s;
  update();
}

QRectF ZoomViewLabelGraphicsItem::textRect(const QString &t) const {
  const QFontMetrics metrics(font);
  // Room for the outline and the 7 × 4 pixel inset on both sides.
  const double w = (metrics.horizontalAdvance(t) + 16) / m_scale;
  const double h = (metrics.height() + 10) / m_scale;
  double x = anchorX, y = anchorY;
  if (corner == 1 || corner == 3)
    x -= w;
  if (corner == 2 || corner == 3)
    y -= h;
  return QRectF(x, y, w, h);
}

QRectF ZoomViewLabelGraphicsItem::captionsBoundingRect() const {
  return textRect(QStringLiteral("Original")) | textRect(QStringLiteral("Filtered"));
}

QRectF ZoomViewLabelGraphicsItem::boundingRect() const {
  return textRect(text);
}

void ZoomViewLabelGraphicsItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
  const QTransform world = painter->worldTransform();
  // Maps the anchor to device pixels by hand, since the transform is reset below: anchor 100 at
  // zoom 2 with an offset of -50 lands at 150.
  const int dx = int(std::lround(anchorX * m_scale + world.dx()));
  const int dy = int(std::lround(anchorY * m_scale + world.dy()));
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(text);
  const int x = (corner == 1 || corner == 3) ? dx - 7 - width : dx + 7;
  // drawText takes the baseline, so a top corner adds the ascent and a bottom corner subtracts the
  // descent.
  const int y = (corner == 2 || corner == 3) ? dy - 4 - metrics.descent() : dy + metrics.ascent() + 4;
  painter->save();
  painter->resetTransform();
  painter->setFont(font);
  painter->setPen(Qt::black);
  // Eight black copies, each one pixel off, form the outline. The white text must come last to lie
  // on top.
  for (int oy = -1; oy <= 1; ++oy)
    for (int ox = -1; ox <= 1; ++ox)
      if (ox != 0 || oy != 0)
        painter->drawText(QPoint(x + ox, y + oy), text);
  painter->setPen(Qt::white);
  painter->drawText(QPoint(x, y), text);
  painter->restore();
}
