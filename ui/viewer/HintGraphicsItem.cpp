// The frame of an image rectangle drawn with a pen of constant screen width, with outlines and text lines.
#include "ui/viewer/HintGraphicsItem.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

/// To the nearest integer, halves upward.
int roundHalfUp(double v) {
  // floor keeps the rule the same left of zero: -2.7 gives -3, where a bare cast of v + 0.5 would
  // give -2.
  return static_cast<int>(std::floor(v + 0.5));
}

} // namespace

HintGraphicsItem::HintGraphicsItem(QGraphicsItem *parent, QGraphicsScene *scene) : QAbstractGraphicsShapeItem(parent) {
  if (scene != nullptr)
    scene->addItem(this);
}

int HintGraphicsItem::frameWidth() const {
  // In screen pixels: the 2 is one outline on each side of the pen, so a 3-pixel pen with outlines
  // takes 5.
  return pen().width() + (outlineEnabled ? 2 : 0);
}

void HintGraphicsItem::frameMargin(double &before, double &after, bool inSceneUnits) const {
  const double m = frameWidth();
  before = -m;
  after = m;
  if (inSceneUnits) {
    // The zoom must not be 0 here or in boundingRect. A frame of 5 pixels at zoom 2 is 2.5 scene
    // units.
    before /= m_scale;
    after /= m_scale;
  }
}

QRectF HintGraphicsItem::boundingRect() const {
  QRectF r(rect.x(), rect.y(), rect.width(), rect.height());
  // The frame keeps its screen width, so it covers more of the scene when zoomed out: 5 pixels at
  // zoom 0.5 need a margin of 10.
  const double m = frameWidth() / m_scale;
  r.adjust(-m, -m, m, m);
  if (textVisible) {
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString &line : lines)
      widest = std::max(widest, metrics.horizontalAdvance(line));
    // The box may sit below or above the frame and be pulled sideways to stay in the viewport, so the
    // rectangle holds it on every side.
    const double h = (lines.size() * metrics.height() + 1) / m_scale;
    const double w = (widest + 1) / m_scale;
    r.adjust(-w, -h, w, h);
  }
  return r;
}

void HintGraphicsItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) {
  // Has to be read before resetTransform, as its translation is what places the frame.
  const QTransform world = painter->worldTransform();
  const int X0 = roundHalfUp(rect.x() * m_scale + world.dx());
  const int Y0 = roundHalfUp(rect.y() * m_scale + world.dy());
  const int Wd = static_cast<int>(rect.width() * m_scale);
  const int Hd = static_cast<int>(rect.height() * m_scale);
  painter->save();
  painter->resetTransform();
  painter->setPen(pen());
  painter->setBrush(brush());

  const int pw = pen().width();
  const int o = outlineEnabled ? 1 : 0;
  // The near sides step out one pixel more for odd pens, because drawRect puts the far edges one
  // pixel beyond the rectangle. With a 3-pixel pen and outlines, g is 3 and e is 2: the pen covers
  // X0 - 4 to X0 - 2 and leaves X0 - 1 to the inner outline, while the outer one runs at X0 - 5.
  const int g = pw / 2 + pw % 2 + o;
  const int e = pw / 2 + o;
  painter->drawRect(QRect(QPoint(X0 - g, Y0 - g), QPoint(X0 + Wd - 1 + e, Y0 + Hd - 1 + e)));
  if (outlineEnabled) {
    painter->setPen(QPen(outlineColor, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(X0 - 1, Y0 - 1, Wd + 1, Hd + 1));
    painter->drawRect(QRect(X0 - pw - 2, Y0 - pw - 2, Wd + 2 * pw + 3, Hd + 2 * pw + 3));
  }

  if (textVisible) {
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int boxWidth = 0;
    for (const QString &line : lines)
      boxWidth = std::max(boxWidth, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height();
    const int boxHeight = lines.size() * lineHeight;
    // The same total as frameWidth(), so the text box starts right beyond the outermost line.
    const int gap = pw + 2 * o;
    const QRect viewport = painter->viewport();
    const int frameRight = X0 + Wd - 1;
    const int frameBottom = Y0 + Hd - 1;
    int left = (X0 + frameRight - boxWidth) / 2;
    if (left + boxWidth > viewport.right())
      left = viewport.right() - boxWidth + 1;
    // Comes after the right-hand correction, so a box wider than the viewport shows the start of
    // its lines.
    if (left < viewport.left())
      left = viewport.left();
    int top = frameBottom + gap + 1;
    if (frameBottom + gap + boxHeight + 1 > viewport.bottom())
      top = Y0 - gap - boxHeight;
    painter->fillRect(QRect(left, top, boxWidth, boxHeight), textBackground);
    painter->setFont(font);
    painter->setPen(textColor);
    // drawText takes the baseline, not the top of the line.
    int baseline = top + metrics.ascent();
    for (const QString &line : lines) {
      const int x = (2 * left + boxWidth - 1 - metrics.horizontalAdvance(line)) / 2;
      painter->drawText(QPoint(x, baseline), line);
      baseline += lineHeight;
    }
  }
  painter->restore();
}

void HintGraphicsItem::setRect(const QRect &r) {
  // Must run before the field changes, because the scene still has to find the item under its old
  // bounds. The same holds for the other setters whose field boundingRect reads.
  prepareGeometryChange();
  rect = r;
  update();
}

void HintGraphicsItem::setTextVisible(bool visible) {
  prepareGeometryChange();
  textVisible = visible;
  update();
}

void HintGraphicsItem::setText(const QString &t) {
  prepareGeometryChange();
  text = t;
  update();
}

void HintGraphicsItem::setFont(const QFont &f) {
  prepareGeometryChange();
  font = f;
  update();
}

void HintGraphicsItem::setTextColor(const QColor &color) {
  // Colours do not affect boundingRect, so a repaint is enough.
  textColor = color;
  update();
}

void HintGraphicsItem::setTextBackground(const QBrush &b) {
  textBackground = b;
  update();
}

void HintGraphicsItem::setOutlineColor(const QColor &color) {
  outlineColor = color;
  update();
}

void HintGraphicsItem::setOutlineEnabled(bool enabled) {
  if (enabled == outlineEnabled)
    return;
  prepareGeometryChange();
  outlineEnabled = enabled;
  update();
}

void HintGraphicsItem::setScale(double s) {
  // An unchanged zoom skips the geometry change and the repaint, so a view can pass its zoom
  // repeatedly at little cost.
  if (s == m_scale)
    return;
  prepareGeometryChange();
  m_scale = s;
  update();
}
