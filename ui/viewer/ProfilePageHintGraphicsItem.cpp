// The profile view's frame item: the hint item with a bold warning line next to the frame.
#include "ui/viewer/ProfilePageHintGraphicsItem.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The warning's font: bold at 13 pixels, whatever the hint box uses.
constexpr int kWarningWeight = 75;
constexpr int kWarningPixelSize = 13;
// The black halo reaches one pixel around each glyph.
constexpr int kHalo = 1;

// Halves go up on both sides of zero: −2.5 becomes −2, where std::round gives −3. A frame moved
// across the viewport's origin therefore keeps rounding the same way.
int roundHalfUp(double v) {
  return static_cast<int>(std::floor(v + 0.5));
}

// Family and the other attributes come from the hint box's font, so changing that font changes the
// warning as well.
QFont warningFont(const QFont &base) {
  QFont f = base;
  f.setWeight(kWarningWeight);
  f.setPixelSize(kWarningPixelSize);
  return f;
}

/// The widest line and the block height of `text` in `font`.
QSize blockSize(const QFont &font, const QString &text) {
  const QFontMetrics metrics(font);
  // Splitting an empty text gives one empty line, so its block is 0 wide but still one line high.
  const QStringList lines = text.split(QLatin1Char('\n'));
  int widest = 0;
  for (const QString &line : lines)
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return QSize(widest, lines.size() * metrics.height());
}

} // namespace

ProfilePageHintGraphicsItem::ProfilePageHintGraphicsItem(QGraphicsItem *parent, QGraphicsScene *scene)
    : HintGraphicsItem(parent, scene) {}

QRect ProfilePageHintGraphicsItem::deviceFrame(double dx, double dy) const {
  // The position is rounded but the size is cut off: a width of 50 at scale 1.25 is 62.5 and
  // becomes 62.
  return QRect(roundHalfUp(rect.x() * m_scale + dx), roundHalfUp(rect.y() * m_scale + dy),
               static_cast<int>(rect.width() * m_scale), static_cast<int>(rect.height() * m_scale));
}

QRect ProfilePageHintGraphicsItem::hintBoxRect(double dx, double dy, const QRect &viewport) const {
  if (!textVisible)
    return QRect();
  const QRect frame = deviceFrame(dx, dy);
  const QSize box = blockSize(font, text);
  // Room for the frame's own stroke: a pen of 3 with an outline keeps the box 5 pixels away.
  const int gap = pen().width() + (outlineEnabled ? 2 : 0);
  const int frameRight = frame.x() + frame.width() - 1;
  const int frameBottom = frame.y() + frame.height() - 1;
  // The frame's edges are inclusive: a frame from 100 to 199 and a box 60 wide give (299 − 60) / 2
  // = 119.
  int left = (frame.x() + frameRight - box.width()) / 2;
  if (left + box.width() > viewport.right())
    left = viewport.right() - box.width() + 1;
  // Checked after the right edge, so a box wider than the viewport keeps the start of its lines in
  // view.
  if (left < viewport.left())
    left = viewport.left();
  int top = frameBottom + gap + 1;
  // A frame ending at 560 with gap 3 and a box 40 high needs 604; if the viewport ends at 599, the
  // box goes above the frame. That place is not checked for room.
  if (frameBottom + gap + box.height() + 1 > viewport.bottom())
    top = frame.y() - gap - box.height();
  return QRect(left, top, box.width(), box.height());
}

QRect ProfilePageHintGraphicsItem::warningBlockRect(double dx, double dy, const QRect &viewport) const {
  const QRect frame = deviceFrame(dx, dy);
  const QSize block = blockSize(warningFont(font), warningText);
  const int c = pen().width() + (outlineEnabled ? 2 : 0);
  int left = (2 * frame.x() + frame.width() - 1 - block.width()) / 2;
  if (left + block.width() - 1 > viewport.right())
    left = viewport.right() - block.width() + 1;
  if (left < viewport.left())
    left = viewport.left();
  const QRect box = hintBoxRect(dx, dy, viewport);
  // The whole block stands above the frame (several lines would otherwise run over it).
  int top = frame.y() - c - block.height() - 2;
  // A hint box that went above takes the place next to the frame, and the warning stacks on top:
  // frame at 300, c 3 and block 15 give 280, with a box of 20 then 260.
  if (!box.isNull() && box.top() < frame.y())
    top -= box.height();
  // Below the frame, the box's height is skipped first: a bottom edge at 119 with c 3 gives 123,
  // and 143 with a box of 20.
  if (top < viewport.top())
    top = frame.y() + frame.height() - 1 + c + 1 + (box.isNull() ? 0 : box.height());
  return QRect(left, top, block.width(), block.height());
}

QRectF ProfilePageHintGraphicsItem::boundingRect() const {
  const QRectF base = HintGraphicsItem::boundingRect();
  if (!warningVisible)
    return base;
  // The block may stand above or below the frame and the hint box, and be pulled sideways to stay
  // in the viewport: the rectangle holds it on every side.
  const QSize block = blockSize(warningFont(font), warningText);
  const QSize box = textVisible ? blockSize(font, text) : QSize(0, 0);
  const int c = pen().width() + (outlineEnabled ? 2 : 0);
  // The text keeps its device size at every zoom, so its extent is divided by the scale to get
  // item units: 60 pixels at scale 0.5 need a margin of 120. This must cover every place
  // warningBlockRect can choose, or paint clips the text.
  const double mx = (block.width() + 2 * kHalo + 2) / m_scale;
  const double my = (c + 2 + block.height() + box.height() + 2 * kHalo + 2) / m_scale;
  const QRectF r(rect.x(), rect.y(), rect.width(), rect.height());
  return base.united(r.adjusted(-mx, -my, mx, my));
}

void ProfilePageHintGraphicsItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) {
  HintGraphicsItem::paint(painter, option, widget);
  if (!warningVisible || warningText.isEmpty())
    return;
  const QTransform world = painter->worldTransform();
  // Clip and position are taken from the transform before it is reset below; after that, drawing
  // is in device pixels and the glyphs are not scaled.
  const QRect clip = world.mapRect(boundingRect()).toAlignedRect();
  const QRect viewport = painter->viewport();
  const QRect block = warningBlockRect(world.dx(), world.dy(), viewport);
  painter->save();
  painter->resetTransform();
  painter->setClipRect(clip, Qt::IntersectClip);
  const QFont font = warningFont(this->font);
  const QFontMetrics metrics(font);
  painter->setFont(font);
  const QStringList lines = warningText.split(QLatin1Char('\n'));
  // drawText takes the baseline, not the top, hence the ascent.
  int baseline = block.top() + metrics.ascent();
  for (const QString &line : lines) {
    const int x = (2 * block.left() + block.width() - metrics.horizontalAdvance(line) - 1) / 2;
    painter->setPen(Qt::black);
    // The line is drawn in black at each offset around its place, and the coloured text goes over
    // it last.
    for (int oy = -kHalo; oy <= kHalo; ++oy)
      for (int ox = -kHalo; ox <= kHalo; ++ox)
        painter->drawText(QPoint(x + ox, baseline + oy), line);
    painter->setPen(warningColor);
    painter->drawText(QPoint(x, baseline), line);
    baseline += metrics.height();
  }
  painter->restore();
}

void ProfilePageHintGraphicsItem::setWarningText(const QString &t) {
  // The bounding rectangle depends on the text and on warningVisible, so the scene must be told
  // before either changes, or it keeps working with the old area. A new colour needs just a
  // repaint.
  prepareGeometryChange();
  warningText = t;
  update();
}

void ProfilePageHintGraphicsItem::setWarningColor(const QColor &color) {
  warningColor = color;
  update();
}

void ProfilePageHintGraphicsItem::setWarningVisible(bool visible) {
  prepareGeometryChange();
  warningVisible = visible;
  update();
}
