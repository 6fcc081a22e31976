// The navigator's reduced copy, its rendered overview, the mouse that pans and zooms the view, the paint.
#include "ui/viewer/ZoomViewNavigator.h"

#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/ZoomView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The reduced copy fits this box; resizes resample only the copy, never the full image.
constexpr double kCopyWidth = 480.0;
constexpr double kCopyHeight = 360.0;
// Below this the overview would be too small to read or hit.
constexpr int kMinimumOverviewSide = 40;

// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double v) {
  const double r = std::floor(v + 0.5);
  // Coordinates far outside any widget still stay a valid int.
  return int(std::max(-1e9, std::min(1e9, r)));
}

} // namespace

ZoomViewNavigator::ZoomViewNavigator(QWidget *parent) : QFrame(parent), DPIReady(this) {
  // Without tracking, moves would arrive only with a button held, and the cursor could not change
  // while hovering.
  setMouseTracking(true);
}

ZoomViewNavigator::~ZoomViewNavigator() {
  for (const QMetaObject::Connection &c : m_connections)
    disconnect(c);
}

// Fits the image into the box and keeps its proportions, enlarging small ones. 4000 × 2000 has
// ratio 0.5, and 0.5 * 480 = 240 is below 360, so the copy is 480 × 240. 2000 × 3000 would need
// 720 rows, so the height rules and the copy is 240 × 360. Both sides must be positive; the caller
// checks this.
QSize ZoomViewNavigator::copySizeFor(int64_t width, int64_t height) {
  const double ratio = double(height) / double(width);
  double w = 0, h = 0;
  if (ratio * kCopyWidth < kCopyHeight) {
    w = kCopyWidth;
    h = ratio * kCopyWidth;
  } else {
    w = kCopyHeight / ratio;
    h = kCopyHeight;
  }
  // Very thin images would truncate to a zero side: keep one pixel row or column.
  return QSize(std::max(1, int(w + 0.5)), std::max(1, int(h + 0.5)));
}

void ZoomViewNavigator::setZoomView(ZoomView *newView) {
  // The old links go first, or the previous view would keep driving this navigator and would still
  // zoom with its wheel.
  for (const QMetaObject::Connection &c : m_connections)
    disconnect(c);
  m_connections.clear();
  if (newView == nullptr) {
    view = nullptr;
    return;
  }
  view = newView;
  m_connections << connect(newView, &ZoomView::srcImageChanged, this, &ZoomViewNavigator::onZoomViewSrcImageChanged)
                << connect(newView, &ZoomView::visibleAreaChanged, this,
                           &ZoomViewNavigator::onZoomViewVisibleAreaChanged)
                << connect(newView, &ZoomView::selectionChanged, this, &ZoomViewNavigator::onZoomViewSelectionChanged)
                << connect(this, &ZoomViewNavigator::zoomedIn, newView, &ZoomView::zoomIn)
                << connect(this, &ZoomViewNavigator::zoomedOut, newView, &ZoomView::zoomOut);
  // An image the view already holds sends no signal any more, so it is fetched here.
  onZoomViewSrcImageChanged(newView->srcImage);
}

void ZoomViewNavigator::onZoomViewSrcImageChanged(const Image *src) {
  if (src == nullptr || src->width <= 0 || src->height <= 0)
    return;
  // Stamp 0 means "never computed": two such sources may differ, so they never count as the same.
  if (hasCopy && src->contentStamp != 0 && src->contentStamp == sourceStamp)
    return;
  const QSize size = copySizeFor(src->width, src->height);
  src->resampleTo(sourceCopy, size.width(), size.height());
  sourceStamp = src->contentStamp;
  hasCopy = sourceCopy.hasPixels;
  // Taken from the longer side, where rounding to whole pixels weighs less: 1000 × 333 becomes 480
  // × 160, which gives 0.48 by width but about 0.4805 by height.
  copyScale = src->height >= src->width ? double(size.height()) / double(src->height)
                                        : double(size.width()) / double(src->width);
  rebuildOverview();
}

// The result is relative to the overview's top-left corner, not to the widget. Whoever draws or
// hit-tests with it has to add imageRect.topLeft() first.
QRect ZoomViewNavigator::scaled(const QRectF &r) const {
  return QRect(roundHalfUp(r.x() * scale), roundHalfUp(r.y() * scale), roundHalfUp(r.width() * scale),
               roundHalfUp(r.height() * scale));
}

QRect ZoomViewNavigator::scaledVisibleArea() const {
  const QRectF area = view->visibleImageArea(0);
  QRect r = scaled(area);
  // The area ends at the last pixel's coordinate (width - 1, height - 1), a pixel short of the image's
  // end: where it reaches that pixel the rectangle reaches the overview's edge, so a whole image shown
  // is told apart from one pixel hidden.
  if (const Image *src = view->srcImage) {
    // QRect::right() is inclusive: an overview 200 wide ends at 199 here, and after the shift by
    // imageRect's left edge of 1 it matches imageRect's own right edge of 200.
    if (area.right() >= double(src->width - 1))
      r.setRight(imageRect.width() - 1);
    if (area.bottom() >= double(src->height - 1))
      r.setBottom(imageRect.height() - 1);
  }
  return r;
}

bool ZoomViewNavigator::viewShowsImage() const {
  return view != nullptr && view->srcImage != nullptr;
}

void ZoomViewNavigator::rebuildOverview() {
  if (width() < kMinimumOverviewSide || height() < kMinimumOverviewSide) {
    // A null overview also switches off painting and mouse handling, as those methods test for it
    // first.
    overview.reset();
    update();
    return;
  }
  overview.reset();
  if (sourceCopy.hasPixels) {
    // Leaves one pixel free on each side for the border. The rectangle is then built from the size
    // the resampling produced, not from the size asked for.
    sourceCopy.resampleTo(overviewImage, width() - 2, height() - 2);
    imageRect = QRect(1, 1, int(overviewImage.width), int(overviewImage.height));
    overview = std::make_unique<QImage>(imageRect.size(), QImage::Format_RGB32);
    {
      BresenhamDrawer drawer(&overviewImage);
      drawer.draw(overview.get(), QRectF(0, 0, imageRect.width(), imageRect.height()), 1.0);
    }
    // Chains overview to copy and copy to image, so scale leads straight from image pixels to
    // overview pixels. For 4000 × 2000 with a 480 × 240 copy and an overview 240 wide it is 0.5 *
    // 0.12 = 0.06.
    scale = (sourceCopy.height >= sourceCopy.width ? double(imageRect.height()) / double(sourceCopy.height)
                                                   : double(imageRect.width()) / double(sourceCopy.width)) *
            copyScale;
    // The stored rectangles are in overview pixels, so a new scale makes them stale. They must be
    // renewed before the cursor is chosen from them.
    if (view != nullptr) {
      visibleRect = scaledVisibleArea();
      selectionRect = scaled(QRectF(view->selectionRect())) & imageRect;
      selectionColor = view->selectionFrameColor();
    }
    updateCursor(lastMousePos);
  }
  update();
}

void ZoomViewNavigator::onZoomViewVisibleAreaChanged(Bool) {
  if (overview == nullptr || !viewShowsImage())
    return;
  const QRect old = visibleRect;
  visibleRect = scaledVisibleArea();
  updateCursor(lastMousePos);
  // Covers the old and the new place of the frame, or the old frame would stay on screen. The
  // extra pixel on each side covers rounding at the edges.
  update((old | visibleRect).translated(imageRect.topLeft()).adjusted(-1, -1, 1, 1));
}

void ZoomViewNavigator::onZoomViewSelectionChanged() {
  if (view == nullptr)
    return;
  const QRect old = selectionRect;
  selectionRect = scaled(QRectF(view->selectionRect()));
  selectionColor = view->selectionFrameColor();
  update((old | selectionRect).translated(imageRect.topLeft()).adjusted(-1, -1, 1, 1));
}

void ZoomViewNavigator::updateCursor(QPoint pos) {
  const QRect v = visibleRect.translated(imageRect.topLeft()) & imageRect;
  // The order matters: with the whole image in view there is nothing to pan, so the arrow wins
  // even during a drag. The closed hand comes before the contains test, so it stays when the
  // pointer slips off the frame.
  if (v == imageRect)
    setCursor(DPICapable::cursor(Qt::ArrowCursor));
  else if (dragging)
    setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
  else if (v.contains(pos))
    setCursor(DPICapable::cursor(Qt::OpenHandCursor));
  else
    setCursor(DPICapable::cursor(Qt::PointingHandCursor));
}

// Gives the image point for the top-left corner of the visible area. With scale 0.06, imageRect at
// 1, the pointer at 61 and a grab offset of 30, it is (61 - 30 - 1) / 0.06 = 500.
QPoint ZoomViewNavigator::target(QPoint pos) const {
  return QPoint(roundHalfUp(double(pos.x() - grabOffset.x() - imageRect.x()) / scale),
                roundHalfUp(double(pos.y() - grabOffset.y() - imageRect.y()) / scale));
}

void ZoomViewNavigator::mousePressEvent(QMouseEvent *e) {
  if (overview == nullptr) {
    QFrame::mousePressEvent(e);
    return;
  }
  const QPoint pos = e->pos();
  dragging = true;
  updateCursor(pos);
  // A press inside the frame keeps the pointer's place within it, so nothing jumps. A press
  // outside centres the frame on the pointer. This has to be settled before the scroll below,
  // which can change visibleRect through the view's signal, and it then holds for the whole drag.
  if (visibleRect.translated(imageRect.topLeft()).contains(pos))
    grabOffset = pos - imageRect.topLeft() - visibleRect.topLeft();
  else
    grabOffset = QPoint(visibleRect.width() / 2, visibleRect.height() / 2);
  if (view != nullptr) {
    // Set before the scroll, so the view already counts that movement as part of a pan.
    view->setPanning(true);
    view->scrollToImagePoint(target(pos));
  }
  lastMousePos = pos;
  e->accept();
}

void ZoomViewNavigator::mouseMoveEvent(QMouseEvent *e) {
  if (overview == nullptr) {
    QFrame::mouseMoveEvent(e);
    return;
  }
  const QPoint pos = e->pos();
  updateCursor(pos);
  if (dragging && view != nullptr)
    view->scrollToImagePoint(target(pos));
  // Remembered for the cursor updates that come without a mouse event, when the view scrolls or
  // the overview is rebuilt.
  lastMousePos = pos;
  e->accept();
}

void ZoomViewNavigator::mouseReleaseEvent(QMouseEvent *e) {
  if (overview == nullptr) {
    QFrame::mouseReleaseEvent(e);
    return;
  }
  const QPoint pos = e->pos();
  // Cleared before the cursor update, or the closed hand would remain after the release.
  dragging = false;
  updateCursor(pos);
  if (view != nullptr) {
    view->setPanning(false);
    view->scrollToImagePoint(target(pos));
  }
  e->accept();
}

void ZoomViewNavigator::wheelEvent(QWheelEvent *e) {
  if (overview == nullptr) {
    QFrame::wheelEvent(e);
    return;
  }
  const QPoint pos = e->position().toPoint();
  updateCursor(pos);
  // Only the direction counts here: an event emits one signal whatever the size of its delta, and
  // setZoomView has tied these signals to the view's zoom slots.
  if (e->angleDelta().y() > 0)
    emit zoomedIn();
  else
    emit zoomedOut();
  lastMousePos = pos;
  e->accept();
}

void ZoomViewNavigator::paintEvent(QPaintEvent *e) {
  QFrame::paintEvent(e);
  if (overview == nullptr)
    return;
  QPainter painter(this);
  const QRect exposed = e->rect() & imageRect;
  // Copies just the exposed part. The source rectangle is shifted back because the overview image
  // starts at (0, 0) and imageRect at (1, 1).
  if (!exposed.isEmpty())
    painter.drawImage(exposed, *overview, exposed.translated(-imageRect.topLeft()));
  QPen pen;
  pen.setWidth(1);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setBrush(Qt::NoBrush);

  // Clipped to the overview, as rounding can push a scaled rectangle past its edge.
  const QRect s = selectionRect.translated(imageRect.topLeft()) & imageRect;
  if (!s.isEmpty() && s.intersects(e->rect())) {
    pen.setColor(selectionColor);
    painter.setPen(pen);
    // The outline keeps inside the selection's pixels.
    painter.drawRect(s.adjusted(0, 0, -1, -1));
  }

  const QRect v = visibleRect.translated(imageRect.topLeft()) & imageRect;
  // With the whole image in view no frame is drawn, as it would only tint the overview. Otherwise
  // it comes after the selection and lies over it, half transparent so that both stay visible.
  if (v != imageRect && !v.isEmpty() && v.intersects(e->rect())) {
    painter.fillRect(v, QColor(255, 74, 74, 127));
    pen.setColor(QColor(255, 74, 74, 210));
    painter.setPen(pen);
    // QRect's corners are inclusive, so these lines run on the frame's own outermost pixels.
    painter.drawLine(v.bottomRight(), v.topRight());
    painter.drawLine(v.bottomRight(), v.bottomLeft());
    pen.setColor(QColor(255, 127, 127, 210));
    painter.setPen(pen);
    painter.drawLine(v.topLeft(), v.bottomLeft());
    painter.drawLine(v.topLeft(), v.topRight());
  }
}

void ZoomViewNavigator::resizeEvent(QResizeEvent *e) {
  // Size, scale and both rectangles depend on the widget's size, so all of them are renewed
  // together.
  rebuildOverview();
  QFrame::resizeEvent(e);
}
