// The zoom view's input: wheel zoom, the pan state machine, gestures, pointer read-out and cursor.
#include "ui/viewer/ZoomView.h"

#include "engine/foundation/Image.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"

#include <QCursor>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPanGesture>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

// One wheel notch.
constexpr int64_t kWheelStep = 120;
// Qt::BitmapCursor: the shape a subclass names for a pixmap cursor.
constexpr int kPixmapCursorShape = 24;

} // namespace

// Turns wheel deltas into zoom steps, at most one step per event. With 80 left over, a delta of 60
// gives 140, so the view zooms in once and 20 stays for the next event. Without an image the event
// goes to the base class.
void ZoomView::wheelEvent(QWheelEvent *e) {
  if (imageItem == nullptr) {
    QGraphicsView::wheelEvent(e);
    return;
  }
  // Raised only while this event is handled, so the work setZoomIndex sets off can tell a zoom at
  // the pointer from others. Every path past this line has to lower it again.
  zoomAtMouse = true;
  const int64_t sum = wheelAccumulator + int64_t(e->angleDelta().y());
  // Taken off even when the index is at its end, so surplus notches don't pile up: after ten
  // notches in at index 12, the first notch back zooms out at once.
  wheelAccumulator = sum % kWheelStep; // C remainder: the sign of the sum
  if (sum >= kWheelStep && zoomIndex < 12)
    setZoomIndex(zoomIndex + 1);
  else if (sum <= -kWheelStep && zoomIndex > 0)
    setZoomIndex(zoomIndex - 1);
  zoomAtMouse = false;
  e->accept();
}

void ZoomView::keyPressEvent(QKeyEvent *e) {
  // A held key repeats its press, and only the first one counts. The repeats fall through to
  // ignore() below.
  if (imageItem != nullptr && e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
    spaceHeld = true;
    updateCursor(false, anchorScenePos);
    e->accept();
    syncDependentViews();
    return;
  }
  e->ignore(); // the page and the window have the other keys
}

void ZoomView::keyReleaseEvent(QKeyEvent *e) {
  if (imageItem != nullptr && e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
    // Leaves panning alone, so a left-button pan begun with the space key runs on until its button
    // is released.
    spaceHeld = false;
    updateCursor(false, anchorScenePos);
    e->accept();
    syncDependentViews();
    return;
  }
  e->ignore();
}

void ZoomView::mousePressEvent(QMouseEvent *e) {
  bool handled = false;
  handleMousePress(e, handled);
}

void ZoomView::mouseDoubleClickEvent(QMouseEvent *e) {
  // Qt delivers the second press of a quick pair as a double click, so without this route a pan
  // could not start on it.
  bool handled = false;
  handleMousePress(e, handled);
}

void ZoomView::handleMousePress(QMouseEvent *e, bool &handled) {
  // Listeners get the press first and can claim it by setting handled. They must be connected
  // directly, because the flag is read right after the emit.
  emit mousePressed(this, e, handled);
  if (handled)
    return;
  if (imageItem == nullptr || !panEnabled) {
    QGraphicsView::mousePressEvent(e);
    return;
  }
  e->accept();
  // A second button pressed during a pan is swallowed here, so panKind keeps naming what started
  // the pan.
  if (!isMouseIdle() || panning)
    return;
  const bool middle = e->button() == Qt::MiddleButton;
  if (middle || (e->button() == Qt::LeftButton && spaceHeld)) {
    viewport()->setCursor(Qt::ClosedHandCursor);
    lastPanPos = e->pos();
    // 1 is a middle-button pan, 0 a left-button pan with space and 2 a gesture pan. The move and
    // release handlers rely on it.
    panKind = middle ? 1 : 0;
    panning = true;
    checkVisibleArea();
  }
}

void ZoomView::mouseMoveEvent(QMouseEvent *e) {
  if (imageItem == nullptr) {
    QGraphicsView::mouseMoveEvent(e);
    return;
  }
  e->accept();
  const QPointF scenePos = mapToScene(e->pos());
  // Kept for the key, gesture and setPanEnabled paths, which update the cursor without a pointer
  // position of their own.
  anchorScenePos = scenePos;
  updateMouseCoords(scenePos);
  if (isMouseIdle()) {
    updateCursor(true, scenePos);
    syncDependentViews();
  } else if (panning && panKind != 2) {
    // The image follows the pointer: from (100, 50) to (110, 45) the horizontal value falls by 10
    // and the vertical one rises by 5. In right-to-left layouts the horizontal bar is mirrored,
    // hence the other sign.
    const int dx = e->pos().x() - lastPanPos.x();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + (isRightToLeft() ? dx : -dx));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + lastPanPos.y() - e->pos().y());
    lastPanPos = e->pos();
    checkVisibleArea();
  }
}

void ZoomView::mouseReleaseEvent(QMouseEvent *e) {
  if (imageItem == nullptr) {
    QGraphicsView::mouseReleaseEvent(e);
    return;
  }
  if (!panEnabled)
    return;
  e->accept();
  // Only the button that started the pan ends it. A gesture pan is ended by handlePanGesture.
  const bool matches =
      (panKind == 1 && e->button() == Qt::MiddleButton) || (panKind == 0 && e->button() == Qt::LeftButton);
  if (panning && panKind != 2 && matches) {
    // Cleared first, so the cursor update and the area check already see the pan as over.
    panning = false;
    updateCursor(true, mapToScene(e->pos()));
    checkVisibleArea();
  }
}

void ZoomView::enterEvent(QEvent *e) {
  // A count below 1 makes updateMouseCoords report (-1, -1) for any position, including one asked
  // for by refreshMouseCoords.
  ++mouseInside;
  QGraphicsView::enterEvent(e);
}

void ZoomView::leaveEvent(QEvent *e) {
  --mouseInside;
  if (imageItem != nullptr)
    updateMouseCoords(QPointF(-1, -1));
  QGraphicsView::leaveEvent(e);
}

bool ZoomView::viewportEvent(QEvent *e) {
  if (e->type() != QEvent::Gesture)
    return QGraphicsView::viewportEvent(e);
  if (imageItem == nullptr)
    return false;
  auto *gestures = static_cast<QGestureEvent *>(e);
  if (auto *pan = static_cast<QPanGesture *>(gestures->gesture(Qt::PanGesture)))
    handlePanGesture(pan->state(), pan->delta());
  if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture)))
    handlePinchGesture(pinch->state(), pinch->changeFlags() & QPinchGesture::ScaleFactorChanged,
                       pinch->totalScaleFactor());
  return true;
}

void ZoomView::handlePanGesture(Qt::GestureState state, const QPointF &delta) {
  // A pan by mouse button wins: gesture events that arrive during it are dropped and cannot end
  // it.
  if (!panEnabled || (panning && panKind != 2))
    return;
  if (state == Qt::GestureStarted) {
    panKind = 2;
    panning = true;
  } else if (state == Qt::GestureFinished || state == Qt::GestureCanceled) {
    panning = false;
  }
  if (state == Qt::GestureStarted || state == Qt::GestureFinished || state == Qt::GestureCanceled)
    updateCursor(false, anchorScenePos);
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(delta.x()));
  verticalScrollBar()->setValue(verticalScrollBar()->value() - int(delta.y()));
  checkVisibleArea();
}

void ZoomView::handlePinchGesture(Qt::GestureState state, bool scaleChanged, double totalScaleFactor) {
  // The total factor counts from the start of the pinch, so it has to multiply the zoom of that
  // moment. Using the current zoom would compound it with each update. From 0.5, a total factor of
  // 3 asks for 1.5.
  if (state == Qt::GestureStarted)
    pinchStartZoomIndex = zoomIndex;
  if ((state == Qt::GestureStarted || state == Qt::GestureUpdated || state == Qt::GestureFinished) && scaleChanged) {
    const double wanted = totalScaleFactor * zoomValue(pinchStartZoomIndex);
    // A factor of 0, a negative one, a non-number or a huge one still names an index of the table.
    if (std::isfinite(wanted))
      setZoomIndex(nearestZoomIndex(wanted));
  } else if (state == Qt::GestureCanceled) {
    setZoomIndex(pinchStartZoomIndex);
  }
}

void ZoomView::updateMouseCoords(const QPointF &scenePos) {
  // Rounds to the nearest pixel: in an image 100 wide, 99.4 gives 99, while 99.5 gives 100 and so
  // counts as outside.
  QPoint p(int(std::lround(scenePos.x())), int(std::lround(scenePos.y())));
  QSize picture(0, 0);
  if (drawer != nullptr && drawer->source != nullptr)
    picture = QSize(int(drawer->source->width), int(drawer->source->height));
  if (!std::isfinite(scenePos.x()) || !std::isfinite(scenePos.y()) || p.x() < 0 || p.y() < 0 ||
      p.x() > picture.width() - 1 || p.y() > picture.height() - 1 || mouseInside < 1)
    p = QPoint(-1, -1);
  float r, g, b, a;
  int type;
  // Also called for (-1, -1), and nothing is preset here, so each override has to fill all five
  // outputs in that case too.
  pixelValuesAt(p, &r, &g, &b, &a, &type);
  emit mouseCoordsChanged(Bool(isWorkingWithSelection()), p, selectionSize(), r, g, b, a, picture, type);
}

void ZoomView::refreshMouseCoords() {
  updateMouseCoords(mapToScene(viewport()->mapFromGlobal(QCursor::pos())));
}

void ZoomView::updateCursor(bool withHitTest, const QPointF &scenePos) {
  // The hit test leaves its result in the view's state, which is why cursorShape takes no
  // position. Without the test the last result stands.
  if (withHitTest)
    hitTest(scenePos);
  int shape = 0;
  QString pixmapName;
  // Negative hot spots make QCursor use the centre of the pixmap.
  int hotX = -1, hotY = -1;
  cursorShape(&shape, &pixmapName, &hotX, &hotY);
  if (shape == kPixmapCursorShape)
    viewport()->setCursor(QCursor(DPICapable::loadPixmap(pixmapName), hotX, hotY));
  else
    viewport()->setCursor(DPICapable::cursor(Qt::CursorShape(shape)));
}

void ZoomView::setPanEnabled(bool enabled) {
  // Refused during a pan, because mouseReleaseEvent returns early while panning is disabled and
  // the running pan would never end.
  if (enabled == panEnabled || (!enabled && panning))
    return;
  panEnabled = enabled;
  updateCursor(false, anchorScenePos);
}

void ZoomView::setPanning(bool value) {
  // Only the change from panning to not panning announces anything. Starting a pan just stores the
  // flag. The flag drops before the sync, so the dependents are synced from a view that has
  // stopped panning.
  if (panning && !value && imageItem != nullptr) {
    // What is announced here is the settled state: a later check of the same area stays quiet.
    visibleArea = visibleImageArea(0);
    reportedPanInProgress = false;
    emit visibleAreaChanged(Bool(false));
    panning = false;
    syncDependentViews();
  }
  panning = value;
}
