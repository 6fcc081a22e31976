// The profile view's frame item: the hint item with a bold warning line next to the frame.
#pragma once

#include "ui/viewer/HintGraphicsItem.h"

#include <QColor>
#include <QRect>
#include <QString>

/// A `HintGraphicsItem` that also draws `warningText` (bold, 13 pixels, "\n"-separated lines with a black
/// halo) centred above the frame, above the hint box when that went above, or below the frame when there
/// is no room. Its bounding rectangle holds the warning block on every side, and its paint is clipped to
/// that rectangle, so a moved frame leaves no old text behind. Owned by its scene; toolkit thread.
class ProfilePageHintGraphicsItem : public HintGraphicsItem {
public:
  explicit ProfilePageHintGraphicsItem(QGraphicsItem *parent = nullptr, QGraphicsScene *scene = nullptr);

  QRectF boundingRect() const override;
  void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

  void setWarningText(const QString &text);
  void setWarningColor(const QColor &color);
  void setWarningVisible(bool visible);

  /// Where the warning block lands in device pixels for the item's translation (dx, dy) on a viewport.
  QRect warningBlockRect(double dx, double dy, const QRect &viewport) const;
  /// Where the hint box lands, by the base item's rule (empty when the box is off).
  QRect hintBoxRect(double dx, double dy, const QRect &viewport) const;

  QString warningText;
  QColor warningColor;
  bool warningVisible = false;

private:
  /// The frame's device top-left and size for the translation (dx, dy).
  QRect deviceFrame(double dx, double dy) const;
};
