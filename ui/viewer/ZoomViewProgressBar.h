// The thin progress bar drawn over a view's image, with a short hide delay at 100 %.
#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QTimer>

class QGraphicsItem;
class QGraphicsRectItem;

/// Two rectangle items (frame and fill) 8 screen pixels high at any zoom. Hiding a full bar waits 30 ms
/// so the full bar is seen. The items belong to the bar while they have no parent item; once placed
/// under one they are the scene's, and the bar forgets them when the watched view is destroyed, so it
/// never deletes what the scene already has. Toolkit thread.
class ZoomViewProgressBar : public QObject {
  Q_OBJECT
public:
  ZoomViewProgressBar(QGraphicsItem *parentItem, QObject *watched);
  ~ZoomViewProgressBar() override;

  /// Nothing when the rectangle is the same (fuzzy) and the zoom equal.
  void setGeometry(const QRectF &rect, double zoom);
  void setValue(double percent);
  void setColors(const QColor &frameColor, const QColor &fillColor);
  void setVisible(bool visible);
  void setZValue(double z);
  void setParentItem(QGraphicsItem *parent);

  static constexpr int kHideDelayMs = 30;

  QTimer hideDelayTimer;
  QGraphicsRectItem *fillItem;
  QGraphicsRectItem *frameItem;
  QRectF geometry;
  double zoom = 1.0;
  double value = 0.0;

private slots:
  void onHideDelayTimerTick();
  void onParentWidgetDestroyed();

private:
  void placeItems();

  /// The items were put under a parent item: the scene owns them.
  bool m_placed;
};
