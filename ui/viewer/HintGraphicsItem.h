// The frame of an image rectangle drawn with a pen of constant screen width, with outlines and text lines.
#pragma once

#include <QAbstractGraphicsShapeItem>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

/// Frames `rect` (image pixels, inclusive corners) just outside its screen pixels with the item's pen,
/// optionally between two 1-pixel outlines, and shows a box of "\n"-separated text lines below the
/// frame (above it when it would leave the viewport). Draws in device pixels: the painter's transform
/// only places it, `m_scale` (the view's zoom) sizes it. Owned by its scene; toolkit thread.
class HintGraphicsItem : public QAbstractGraphicsShapeItem {
public:
  explicit HintGraphicsItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);

  QRectF boundingRect() const override;
  void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

  void setRect(const QRect &rect);
  void setTextVisible(bool visible);
  void setText(const QString &text);
  void setFont(const QFont &font);
  void setTextColor(const QColor &color);
  void setTextBackground(const QBrush &brush);
  void setOutlineColor(const QColor &color);
  void setOutlineEnabled(bool enabled);
  /// The zoom factor (screen pixels per image pixel); hides the item transform's scale on purpose.
  void setScale(double scale);

  /// m = pen width + 2 with outlines: before = −m, after = m, in scene units divided by the zoom.
  void frameMargin(double &before, double &after, bool inSceneUnits) const;

  QRect rect;
  bool textVisible = false;
  QString text;
  QFont font;
  QColor textColor;
  QBrush textBackground;
  QColor outlineColor;
  bool outlineEnabled = false;
  /// The zoom factor; prefixed because QGraphicsItem::scale() keeps its name.
  double m_scale = 1.0;

private:
  int frameWidth() const;
};
