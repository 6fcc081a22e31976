// The navigator: a small overview of a zoom view's whole image with the shown part and the selection.
#pragma once

#include "engine/foundation/Image.h"
#include "task/TaskTypes.h"
#include "ui/widgets/DPICapable.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QVector>

#include <cstdint>
#include <memory>

class ZoomView;

/// Overview of the followed view's source image, reduced once per content stamp to at most 480 x 360
/// (`sourceCopy`) and resampled from that copy to the navigator's size less its 1-pixel border. The
/// part the view shows is a translucent red rectangle, its selection an outline; pressing and dragging
/// pans the view, the wheel zooms it. The view is followed, never owned (it may die first). Overview
/// coordinates are pixels relative to `imageRect`'s top-left. Toolkit thread only.
class ZoomViewNavigator : public QFrame, public DPIReady {
  Q_OBJECT
public:
  explicit ZoomViewNavigator(QWidget *parent = nullptr);
  ~ZoomViewNavigator() override;

  /// Detaches from the previous view; a non-null view is followed and its current image taken at once.
  /// Null only detaches: the overview stays as it was.
  void setZoomView(ZoomView *view);
  void rebuildOverview();
  void updateCursor(QPoint pos);

  /// The reduced copy's size for a source of `width` x `height` (both above 0): the longer side fills
  /// 480 x 360, each side at least 1.
  static QSize copySizeFor(int64_t width, int64_t height);

  QPointer<ZoomView> view;
  uint32_t sourceStamp = 0;
  /// The stamp alone cannot say a copy exists: an unstamped source has stamp 0, the initial value.
  bool hasCopy = false;
  Image sourceCopy;
  Image overviewImage;
  std::unique_ptr<QImage> overview;
  QRect imageRect;
  QRect visibleRect;
  QRect selectionRect{0, 0, -1, -1};
  QColor selectionColor{0, 0, 0, 0};
  QPoint grabOffset;
  double copyScale = 1.0;
  double scale = 1.0;
  bool dragging = false;
  QPoint lastMousePos;

signals:
  void zoomedIn();
  void zoomedOut();

public slots:
  void onZoomViewSrcImageChanged(const Image *src);
  void onZoomViewVisibleAreaChanged(Bool panInProgress);
  void onZoomViewSelectionChanged();

protected:
  void mousePressEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;

private:
  /// An image-space rectangle in overview pixels, each coordinate rounded with halves up.
  QRect scaled(const QRectF &r) const;
  QRect scaledVisibleArea() const;
  /// The image point that puts the grabbed spot of the visible rectangle under `pos`.
  QPoint target(QPoint pos) const;
  bool viewShowsImage() const;

  QVector<QMetaObject::Connection> m_connections;
};
