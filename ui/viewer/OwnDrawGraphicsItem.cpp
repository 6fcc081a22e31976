// Graphics items that render their own pixels at screen resolution: the base and the image item.
#include "ui/viewer/OwnDrawGraphicsItem.h"

#include "engine/foundation/Image.h"
#include "ui/viewer/BresenhamDrawer.h"

#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

/// To the nearest integer, halves upward (as the hint item places its frame).
int roundHalfUp(double v) {
  return static_cast<int>(std::floor(v + 0.5));
}

} // namespace

void OwnDrawGraphicsItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) {
  const QRectF exposed = option->exposedRect;
  // One scene unit more on each side, so neighbouring exposures meet without a seam.
  const double left = std::max(exposed.left() - 1.0, bounds.left());
  const double right = std::min(exposed.right() + 1.0, bounds.right());
  const double top = std::max(exposed.top() - 1.0, bounds.top());
  const double bottom = std::min(exposed.bottom() + 1.0, bounds.bottom());
  if (!(right > left) || !(bottom > top))
    return;
  const QRectF area(QPointF(left, top), QPointF(right, bottom));
  const QTransform world = painter->worldTransform();
  const QPointF p1 = world.map(area.topLeft());
  const QPointF p2 = world.map(area.bottomRight());
  const int X1 = roundHalfUp(p1.x());
  const int Y1 = roundHalfUp(p1.y());
  const int X2 = roundHalfUp(p2.x());
  const int Y2 = roundHalfUp(p2.y());
  if (X2 - X1 <= 0 || Y2 - Y1 <= 0)
    return;
  QImage image(X2 - X1, Y2 - Y1, QImage::Format_RGB32);
  if (image.isNull())
    return;
  render(&image, area, world.m11());
  painter->save();
  painter->resetTransform();
  painter->drawImage(QPoint(X1, Y1), image);
  painter->restore();
}

SrcImageGraphicsItem::SrcImageGraphicsItem(BresenhamDrawer *drawer, QGraphicsItem *parent, QGraphicsScene *scene)
    : OwnDrawGraphicsItem(parent), drawer(drawer) {
  if (drawer != nullptr && drawer->source != nullptr)
    bounds = QRectF(0, 0, double(drawer->source->width), double(drawer->source->height));
  setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
  if (scene != nullptr)
    scene->addItem(this);
}

void SrcImageGraphicsItem::render(QImage *target, const QRectF &sceneRect, double scale) {
  if (drawer != nullptr)
    drawer->draw(target, sceneRect, scale);
}
