// The caption drawn in a corner of a view's visible image: white text with a black outline.
#pragma once

#include <QAbstractGraphicsShapeItem>
#include <QFont>
#include <QString>

/// A text anchored by one of its corners (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) at a
/// scene point; drawn unscaled in device pixels, `m_scale` (the view's zoom) keeping its screen size.
/// Owned by its scene or parent item; toolkit thread.
class ZoomViewLabelGraphicsItem : public QAbstractGraphicsShapeItem {
public:
  explicit ZoomViewLabelGraphicsItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);

  QRectF boundingRect() const override;
  void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

  /// "Original", "Filtered" or "Filtered (variant)"; not translated.
  static QString captionText(bool showOriginal, const QString &variant);
  void setCaption(bool showOriginal, const QString &variant);
  void setText(const QString &text);
  /// Nothing when the corner is the same and x, y within 1e-12.
  void setAnchor(int corner, double x, double y);
  /// The zoom factor; hides the item transform's scale on purpose.
  void setScale(double scale);

  /// Where `text` lies in scene units: its size plus 16 × 10 pixels, divided by the zoom.
  QRectF textRect(const QString &text) const;
  /// The union of the rectangles of "Original" and "Filtered".
  QRectF captionsBoundingRect() const;

  QString text;
  double anchorX = 0.0;
  double anchorY = 0.0;
  QFont font;
  int corner = 0;
  /// The zoom factor; prefixed because QGraphicsItem::scale() keeps its name.
  double m_scale = 1.0;
};
