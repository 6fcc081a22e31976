// Graphics items that render their own pixels at screen resolution: the base and the image item.
#pragma once

#include <QGraphicsItem>
#include <QRectF>

class BresenhamDrawer;
class QImage;

/// An item whose paint renders only the exposed part (grown by one scene unit, clipped to `bounds`)
/// into an RGB32 image of its device size and draws it unscaled: the toolkit never scales pixels.
/// Owned by its scene or parent item; toolkit thread.
class OwnDrawGraphicsItem : public QGraphicsItem {
public:
  using QGraphicsItem::QGraphicsItem;

  QRectF boundingRect() const override { return bounds; }
  void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

  /// Changes `bounds`, announcing the geometry change to the scene first.
  void setBounds(const QRectF &rect) {
    prepareGeometryChange();
    bounds = rect;
  }

  /// Fills `target` with the scene area `sceneRect` at `scale` device pixels per scene unit.
  virtual void render(QImage *target, const QRectF &sceneRect, double scale) = 0;

  /// Scene units.
  QRectF bounds;
};

/// The image of a view: bounds (0, 0, width, height) of the drawer's source, painted by the drawer.
/// The drawer is the view's.
class SrcImageGraphicsItem : public OwnDrawGraphicsItem {
public:
  explicit SrcImageGraphicsItem(BresenhamDrawer *drawer, QGraphicsItem *parent = nullptr,
                                QGraphicsScene *scene = nullptr);

  void render(QImage *target, const QRectF &sceneRect, double scale) override;

  BresenhamDrawer *drawer;
};
