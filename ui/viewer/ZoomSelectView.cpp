// The zoom view with one rectangular selection: drawing, moving, resizing, putting and size classes.
#include "ui/viewer/ZoomSelectView.h"

#include "engine/foundation/Image.h"
#include "ui/viewer/BresenhamDrawer.h"

#include <QAction>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

/// To the nearest integer, halves upward; non-numbers and values beyond int give a point far outside.
int roundHalfUp(double v) {
  if (!std::isfinite(v))
    return INT_MIN / 2;
  // 2.5 becomes 3 and -2.5 becomes -2, so the step from one whole number to the next has the same
  // width on both sides of zero.
  const double r = std::floor(v + 0.5);
  // Half the int range keeps the line arithmetic (X − anchor, fixed ± Wmax) free of overflow.
  return int(std::max(double(INT_MIN / 2), std::min(double(INT_MAX / 2), r)));
}

/// `v` into [lo, hi]; lo wins when the bounds cross (a stored selection may lie outside the image).
int clampLine(int v, int lo, int hi) {
  // With lo = 10, hi = 3 and v = 5 the inner minimum gives 3 and the outer maximum 10.
  // `std::clamp` is undefined for such crossed bounds.
  return std::max(lo, std::min(v, hi));
}

// The handle that takes over when the left and right lines cross; the vertical part of the code is
// kept. A corner dragged across both ways passes through both functions: top left becomes top
// right, then bottom right.
int mirroredHorizontally(int code) {
  switch (code) {
  case ZoomSelectView::LeftEdge:
    return ZoomSelectView::RightEdge;
  case ZoomSelectView::RightEdge:
    return ZoomSelectView::LeftEdge;
  case ZoomSelectView::TopLeftCorner:
    return ZoomSelectView::TopRightCorner;
  case ZoomSelectView::TopRightCorner:
    return ZoomSelectView::TopLeftCorner;
  case ZoomSelectView::BottomLeftCorner:
    return ZoomSelectView::BottomRightCorner;
  case ZoomSelectView::BottomRightCorner:
    return ZoomSelectView::BottomLeftCorner;
  default:
    return code;
  }
}

int mirroredVertically(int code) {
  switch (code) {
  case ZoomSelectView::TopEdge:
    return ZoomSelectView::BottomEdge;
  case ZoomSelectView::BottomEdge:
    return ZoomSelectView::TopEdge;
  case ZoomSelectView::TopLeftCorner:
    return ZoomSelectView::BottomLeftCorner;
  case ZoomSelectView::BottomLeftCorner:
    return ZoomSelectView::TopLeftCorner;
  case ZoomSelectView::TopRightCorner:
    return ZoomSelectView::BottomRightCorner;
  case ZoomSelectView::BottomRightCorner:
    return ZoomSelectView::TopRightCorner;
  default:
    return code;
  }
}

} // namespace

ZoomSelectView::ZoomSelectView(QWidget *parent, bool isMainView) : ZoomView(parent, isMainView) {
  clearSizeClasses();
  // Direct, so the view's own state is up to date before any other receiver hears of a change.
  connect(this, &ZoomView::selectionChanged, this, &ZoomSelectView::onSelectionChanged, Qt::DirectConnection);
}

// --- geometry helpers ---

QSize ZoomSelectView::imageSize() const {
  if (drawer == nullptr || drawer->source == nullptr)
    return QSize(0, 0);
  return QSize(int(std::min<int64_t>(drawer->source->width, INT_MAX / 2)),
               int(std::min<int64_t>(drawer->source->height, INT_MAX / 2)));
}

QPoint ZoomSelectView::gridPoint(const QPointF &viewportPos) const {
  const QPointF rounded(roundHalfUp(viewportPos.x()), roundHalfUp(viewportPos.y()));
  const QPointF scene = viewportTransform().inverted().map(rounded);
  return QPoint(roundHalfUp(scene.x()), roundHalfUp(scene.y()));
}

// Works from the width, because `QRect::right()` is one less than the edge. Left 10 and width 5
// give 12.5.
QPointF ZoomSelectView::selectionCentre() const {
  return QPointF(selection.x() + selection.width() / 2.0, selection.y() + selection.height() / 2.0);
}

// Moves the rectangle back into the image without changing its size: start 90 with span 30 in an
// extent of 100 gives 70. The sum is taken in 64 bits so that a far-off start cannot overflow.
QPoint ZoomSelectView::clampSelectionTopLeft(const QPoint &topLeft, const QSize &size) const {
  const QSize image = imageSize();
  auto clampSpan = [](int start, int span, int extent) {
    if (start < 0)
      return 0;
    if (int64_t(start) + span > extent)
      return extent - span;
    return start;
  };
  return QPoint(clampSpan(topLeft.x(), size.width(), image.width()),
                clampSpan(topLeft.y(), size.height(), image.height()));
}

// --- hit test and cursor ---

void ZoomSelectView::hitTest(const QPointF &scenePos) {
  // The base decides first, and its -1 is final. After that the code depends on the selection
  // alone.
  ZoomView::hitTest(scenePos);
  if (hitCode == -1)
    return;
  if (!m_hasSelection) {
    hitCode = NewSelection;
    return;
  }
  const QTransform toViewport = viewportTransform();
  const QTransform toScene = toViewport.inverted();
  // The handle zones are laid out in viewport pixels, so they stay equally wide on screen at every
  // zoom, and are then mapped back to compare with the scene position.
  const QRect port = toViewport.mapRect(selection);
  const QRect outer = port.adjusted(-kHandleMargin, -kHandleMargin, kHandleMargin, kHandleMargin);
  QRect inner = port;
  // A selection narrower than two margins keeps its full width as the inner area; shrinking it
  // would leave nothing to grab for moving.
  if (port.width() > 2 * kHandleMargin)
    inner.adjust(kHandleMargin, 0, -kHandleMargin, 0);
  if (port.height() > 2 * kHandleMargin)
    inner.adjust(0, kHandleMargin, 0, -kHandleMargin);
  const QRectF outerScene = toScene.mapRect(QRectF(outer));
  const QRectF innerScene = toScene.mapRect(QRectF(inner));
  const QPointF &p = scenePos;
  // The inner area is tested first, then everything beyond the outer rectangle. What remains is
  // the ring between them, where the rows above and below split into corner, edge, corner and the
  // sides are left over.
  if (innerScene.contains(p)) {
    hitCode = MoveSelection;
  } else if (!outerScene.contains(p)) {
    hitCode = NewSelection;
  } else if (p.y() < innerScene.top()) {
    hitCode = p.x() < innerScene.left() ? TopLeftCorner : p.x() > innerScene.right() ? TopRightCorner : TopEdge;
  } else if (p.y() > innerScene.bottom()) {
    hitCode = p.x() < innerScene.left()    ? BottomLeftCorner
              : p.x() > innerScene.right() ? BottomRightCorner
                                           : BottomEdge;
  } else {
    hitCode = p.x() < innerScene.left() ? LeftEdge : RightEdge;
  }
}

void ZoomSelectView::cursorShape(int *shape, QString *pixmapName, int *hotX, int *hotY) {
  ZoomView::cursorShape(shape, pixmapName, hotX, hotY);
  // The base's hands (panning, space held) win; its arrow means it chose none.
  if (*shape != Qt::ArrowCursor)
    return;
  // While a selection is being drawn the cross stays, whatever handle the mouse happens to be
  // over.
  if (creating) {
    *shape = Qt::CrossCursor;
    return;
  }
  switch (hitCode) {
  case NewSelection:
    *shape = Qt::CrossCursor;
    break;
  case MoveSelection:
    *shape = dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    break;
  // `dragHandle` mirrors the code when lines cross, so the cursor changes its shape together with
  // the handle.
  case LeftEdge:
  case RightEdge:
    *shape = Qt::SizeHorCursor;
    break;
  case TopEdge:
  case BottomEdge:
    *shape = Qt::SizeVerCursor;
    break;
  case TopLeftCorner:
  case BottomRightCorner:
    *shape = Qt::SizeFDiagCursor;
    break;
  case TopRightCorner:
  case BottomLeftCorner:
    *shape = Qt::SizeBDiagCursor;
    break;
  default:
    break;
  }
}

// --- base view overrides ---

void ZoomSelectView::applyZoom() {
  // A wheel over a view the user pans keeps the point under the mouse, as it does without a selection.
  if (!m_hasSelection || (zoomAtMouse && panEnabled)) {
    ZoomView::applyZoom();
    return;
  }
  const double factor = currentZoom();
  updateScrollBarPolicies();
  // `scale` multiplies the current transform, so the old zoom has to be cleared first. Centring
  // comes last because it depends on the new scale.
  resetTransform();
  scale(factor, factor);
  centerOn(selectionCentre());
}

// `handleMousePress` asks this, so a second button cannot start another operation while one is
// running.
bool ZoomSelectView::isMouseIdle() {
  return ZoomView::isMouseIdle() && !dragging && !creating;
}

bool ZoomSelectView::isWorkingWithSelection() {
  return dragging || creating;
}

QSize ZoomSelectView::selectionSize() {
  return selection.size();
}

bool ZoomSelectView::hasSelection() {
  return m_hasSelection;
}

// A view with a selection is positioned by that selection, so it does not follow an anchor as
// well.
bool ZoomSelectView::canFollowAnchor() {
  return ZoomView::canFollowAnchor() && !m_hasSelection;
}

bool ZoomSelectView::isNotPanning() {
  return ZoomView::isNotPanning() && !dragging && !creating;
}

QRect ZoomSelectView::selectionRect() {
  return selection;
}

// Fully transparent when there are no size classes.
QColor ZoomSelectView::selectionFrameColor() {
  return sizeClasses.isEmpty() ? QColor(0, 0, 0, 0) : sizeClasses.first().frameColor;
}

// Copies the selection and the state of the running operation, so that a dependent view answers
// questions such as `isWorkingWithSelection` like its source. A source that is a plain `ZoomView`
// passes on just the base state.
void ZoomSelectView::syncStateFrom(ZoomView *source, const DependentView &entry) {
  ZoomView::syncStateFrom(source, entry);
  auto *from = qobject_cast<ZoomSelectView *>(source);
  if (from == nullptr)
    return;
  // Compared before the copying below makes both sides equal. Emitting only on a difference lets a
  // chain of views that update each other come to rest.
  const bool differs = selection != from->selection || m_hasSelection != from->m_hasSelection ||
                       bool(operationInProgress) != bool(from->operationInProgress);
  selection = from->selection;
  autoPlaced = from->autoPlaced;
  m_hasSelection = from->m_hasSelection;
  operationInProgress = from->operationInProgress;
  dragging = from->dragging;
  sizeChanging = from->sizeChanging;
  changedInOperation = from->changedInOperation;
  creating = from->creating;
  if (differs)
    emit selectionChanged(operationInProgress);
}

// Gives the selection's centre in the source's zoomed content, without its scroll position or the
// border around a small image. At 200 % a centre at x = 100 gives 200 both times: 240 in the
// viewport less a border of 40, or 140 plus a scroll value of 60.
QPoint ZoomSelectView::syncCentreFrom(ZoomView *source, int mode) {
  auto *from = qobject_cast<ZoomSelectView *>(source);
  if (mode != 1 || from == nullptr || !from->m_hasSelection || panEnabled)
    return ZoomView::syncCentreFrom(source, mode);
  const QPoint q = from->mapFromScene(from->selectionCentre());
  const QPoint o = from->mapFromScene(QPointF(0, 0));
  return q + QPoint(from->horizontalScrollBar()->value(), from->verticalScrollBar()->value()) -
         QPoint(std::max(0, o.x()), std::max(0, o.y()));
}

void ZoomSelectView::setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) {
  // The old selection refers to the old image, so it goes before the base swaps the pixels, and
  // receivers hear of it while the old image is still in place. Before the first image there is no
  // item, and a selection already set stays.
  if (!keepView && imageItem != nullptr) {
    m_hasSelection = false;
    selection = QRect();
    emit selectionChanged(Bool(false));
  }
  ZoomView::setSrcImage(src, mask, maskRect, keepView);
}

// --- own operations ---

int ZoomSelectView::minimumSelectionWidth() {
  // `mouseReleaseEvent` removes a selection that ends up smaller than these limits.
  return 1;
}

int ZoomSelectView::minimumSelectionHeight() {
  return 1;
}

// The list is not sorted: the first entry counts as the smallest and the last as the largest, so
// classes must be added in ascending order.
void ZoomSelectView::addSizeClass(const SizeClass &sizeClass) {
  sizeClasses.append(sizeClass);
}

void ZoomSelectView::clearSizeClasses() {
  sizeClasses.clear();
}

// False with zero sizes means that no class limits the selection; the drag code then lets the
// image alone be the bound.
bool ZoomSelectView::largestSizeClass(int &width, int &height) const {
  if (sizeClasses.isEmpty()) {
    width = height = 0;
    return false;
  }
  width = sizeClasses.last().size.width();
  height = sizeClasses.last().size.height();
  return true;
}

bool ZoomSelectView::smallestSizeClass(int &width, int &height) const {
  if (sizeClasses.isEmpty()) {
    width = height = 0;
    return false;
  }
  width = sizeClasses.first().size.width();
  height = sizeClasses.first().size.height();
  return true;
}

// The rectangle is stored as given, without clamping it to the image. All fields are set before
// the emit, because `onSelectionChanged` runs inside it and passes them on to the dependent views.
void ZoomSelectView::setSelection(const QRect &rect, Bool placedByProgram) {
  m_hasSelection = true;
  selection = rect;
  autoPlaced = placedByProgram;
  emit selectionChanged(Bool(false));
  refreshMouseCoords();
}

// `selection` keeps its old rectangle, so ask `hasSelection` before using `selectionRect` or
// `selectionSize`.
void ZoomSelectView::clearSelection() {
  m_hasSelection = false;
  emit selectionChanged(Bool(false));
}

bool ZoomSelectView::isSelectionCentreVisible() {
  if (!m_hasSelection)
    return false;
  // Integer halves truncating toward zero, as the page computes its own centre.
  const int cx = int((int64_t(selection.left()) + selection.right()) / 2);
  // Top 10 and height 5 give bottom 14 and a centre of 12, where `selectionCentre` gives 12.5.
  const int cy = int((int64_t(selection.top()) + selection.bottom()) / 2);
  const QPointF tl = mapToScene(QPoint(0, 0));
  const QPointF br = mapToScene(QPoint(viewport()->width(), viewport()->height()));
  // A centre exactly on the border counts as visible.
  return cx >= tl.x() && cx <= br.x() && cy >= tl.y() && cy <= br.y();
}

void ZoomSelectView::onSelectionChanged(Bool inProgress) {
  operationInProgress = inProgress;
  // Only a view that is not panned by dragging (the small views of "1+3") follows the selection: the
  // main view stays pannable and where the user drew.
  if (!inProgress && m_hasSelection && !panEnabled)
    centerOn(selectionCentre());
  // Comes after the centring, so the dependent views are brought in line with this view's final
  // position. It runs for changes in progress too, which makes them follow a drag live.
  syncDependentViews();
}

void ZoomSelectView::onPutSelectionActionTriggered() {
  // The action carries the target point in its data, so one slot serves every such action.
  // `sender()` is null on a direct call, and nothing happens then.
  auto *action = qobject_cast<QAction *>(sender());
  if (action == nullptr || !action->data().canConvert<QPoint>())
    return;
  putSelection(action->data().toPoint());
}

// --- mouse ---

void ZoomSelectView::handleMousePress(QMouseEvent *e, bool &handled) {
  ZoomView::handleMousePress(e, handled);
  if (handled || !isMouseIdle())
    return;
  if (e->button() == Qt::LeftButton) {
    const QPoint p = gridPoint(e->localPos());
    // The hover code may be stale (a scroll or a zoom without a move): the press acts where it lands.
    if (imageItem != nullptr)
      hitTest(
          viewportTransform().inverted().map(QPointF(roundHalfUp(e->localPos().x()), roundHalfUp(e->localPos().y()))));
    if (hitCode == NewSelection && m_scene.sceneRect().contains(QPointF(p))) {
      // Emitted while the old selection is still intact, so receivers can read it one last time.
      if (m_hasSelection)
        emit selectionAboutToBeResetOnLeftPress();
      creating = true;
      sizeChanging = true;
      // Pressing discards the old rectangle, which is already a change. Starting with true makes
      // the release report it even without a move, while a click in a view with an empty rectangle
      // reports no finished change.
      changedInOperation = !selection.isEmpty();
      anchor = p;
      m_hasSelection = false;
      // Empty until the mouse moves, and not yet counted as a selection.
      selection = QRect(p, QSize(0, 0));
      autoPlaced = false;
      emit selectionChanged(Bool(true));
      if (changedInOperation)
        emit selectionMoved();
      updateMouseCoords(QPointF(p));
    } else if (hitCode == MoveSelection) {
      dragging = true;
      sizeChanging = false;
      // For a move the anchor is the grab point's offset inside the selection: a press at (30, 40)
      // on a selection starting at (10, 10) stores (20, 30).
      anchor = p - selection.topLeft();
      updateCursor(false, QPointF(p));
    } else if (hitCode >= LeftEdge && hitCode <= BottomRightCorner) {
      dragging = true;
      sizeChanging = true;
      // Serves just to notice the first real movement; the fixed side of a resize comes from the
      // selection itself.
      anchor = p;
    }
  }
  syncDependentViews();
  e->accept();
}

void ZoomSelectView::mouseMoveEvent(QMouseEvent *e) {
  ZoomView::mouseMoveEvent(e);
  if (!dragging && !creating)
    return;
  const QPoint p = gridPoint(e->localPos());
  const bool moving = dragging && !sizeChanging;
  // A move compares offsets within the selection, the other operations compare points, because
  // their anchors mean different things.
  const bool away = moving ? (p - selection.topLeft()) != anchor : p != anchor;
  // True once per operation, so `selectionMoved` is not repeated. When a new selection replaced an
  // old one, the press has already sent it.
  if (!changedInOperation && away) {
    changedInOperation = true;
    updateCursor(false, QPointF(p));
    syncDependentViews();
    emit selectionMoved();
  }
  if (dragging) {
    if (moving)
      dragSelection(p);
    else
      dragHandle(p);
    // A rectangle changed by the user no longer counts as placed by the program.
    autoPlaced = false;
  } else {
    growSelection(p);
    // Set even while the rectangle is still empty; the release decides whether it is large enough
    // to stay.
    m_hasSelection = true;
  }
  emit selectionChanged(Bool(true));
  updateMouseCoords(QPointF(p));
}

void ZoomSelectView::dragSelection(const QPoint &p) {
  const QSize image = imageSize();
  // With the anchor (20, 30) a pointer at (50, 35) puts the corner at (30, 5). In an image 60
  // wide, a selection 40 wide is then held back at left 20.
  int left = p.x() - anchor.x();
  int top = p.y() - anchor.y();
  if (left < 0)
    left = 0;
  else if (int64_t(left) + selection.width() > image.width())
    left = image.width() - selection.width();
  if (top < 0)
    top = 0;
  else if (int64_t(top) + selection.height() > image.height())
    top = image.height() - selection.height();
  selection.moveTo(left, top);
}

void ZoomSelectView::dragHandle(const QPoint &p) {
  const QSize image = imageSize();
  int wMax = 0, hMax = 0;
  const bool classes = largestSizeClass(wMax, hMax);
  int left = selection.left(), right = selection.right() + 1;
  int top = selection.top(), bottom = selection.bottom() + 1;
  // Limits the dragged line to the image and, with size classes, to the largest span on either
  // side of the fixed line, as it may cross over. Fixed 100, span 32 and a pointer at 150 give 132
  // in an image 200 wide.
  auto dragLine = [&](int value, int fixed, int extent, int span) {
    int lo = 0, hi = extent;
    if (classes) {
      lo = std::max(lo, fixed - span);
      hi = std::min(hi, fixed + span);
    }
    return clampLine(value, lo, hi);
  };
  const int code = hitCode;
  if (code == LeftEdge || code == TopLeftCorner || code == BottomLeftCorner)
    left = dragLine(p.x(), right, image.width(), wMax);
  else if (code == RightEdge || code == TopRightCorner || code == BottomRightCorner)
    right = dragLine(p.x(), left, image.width(), wMax);
  if (code == TopEdge || code == TopLeftCorner || code == TopRightCorner)
    top = dragLine(p.y(), bottom, image.height(), hMax);
  else if (code == BottomEdge || code == BottomLeftCorner || code == BottomRightCorner)
    bottom = dragLine(p.y(), top, image.height(), hMax);
  bool swapped = false;
  // If the left line is dragged to 130 past a right line at 100, the lines become 100 and 130 and
  // the code becomes the right edge. The next move then drags the right line and 100 stays fixed.
  if (left > right) {
    std::swap(left, right);
    hitCode = mirroredHorizontally(hitCode);
    swapped = true;
  }
  if (top > bottom) {
    std::swap(top, bottom);
    hitCode = mirroredVertically(hitCode);
    swapped = true;
  }
  selection = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  if (swapped)
    updateCursor(false, QPointF(p));
}

void ZoomSelectView::growSelection(const QPoint &p) {
  const QSize image = imageSize();
  int wMax = 0, hMax = 0;
  int loX = 0, hiX = image.width(), loY = 0, hiY = image.height();
  // Limits how far the free corner may get from the anchor, in both directions.
  if (largestSizeClass(wMax, hMax)) {
    loX = std::max(loX, anchor.x() - wMax);
    hiX = std::min(hiX, anchor.x() + wMax);
    loY = std::max(loY, anchor.y() - hMax);
    hiY = std::min(hiY, anchor.y() + hMax);
  }
  const int c = clampLine(p.x(), loX, hiX);
  const int d = clampLine(p.y(), loY, hiY);
  // The anchor (50, 50) and the pointer (20, 70) give the rectangle at (20, 50) of size 30 x 20.
  // With a largest width of 16 the free corner stops at x = 34.
  selection =
      QRect(std::min(anchor.x(), c), std::min(anchor.y(), d), std::abs(c - anchor.x()), std::abs(d - anchor.y()));
}

void ZoomSelectView::mouseReleaseEvent(QMouseEvent *e) {
  ZoomView::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && (dragging || creating)) {
    // Saved because the flags are cleared next. They must be down before the signal goes out, so
    // that receivers find the view idle.
    const bool changed = changedInOperation;
    sizeChanging = dragging = changedInOperation = creating = false;
    if (selection.width() >= minimumSelectionWidth() && selection.height() >= minimumSelectionHeight()) {
      m_hasSelection = true;
    } else {
      m_hasSelection = false;
      // A selection that is too small is emptied as well, so the next press does not take it for
      // an old selection being replaced.
      selection = QRect();
    }
    updateCursor(true, viewportTransform().inverted().map(
                           QPointF(roundHalfUp(e->localPos().x()), roundHalfUp(e->localPos().y()))));
    if (changed)
      emit selectionChanged(Bool(false));
  }
  // Runs even when nothing was reported, as the dependent views copied the drag flags and need
  // them cleared.
  syncDependentViews();
  e->accept();
}

void ZoomSelectView::mouseDoubleClickEvent(QMouseEvent *e) {
  if (e->button() != Qt::LeftButton)
    return;
  // Passes a viewport position, not a scene point. Qt sends this event in place of the second
  // press, so no new drag starts before the selection is put.
  putSelection(QPoint(roundHalfUp(e->localPos().x()), roundHalfUp(e->localPos().y())));
  e->accept();
}

bool ZoomSelectView::event(QEvent *e) {
  // Centring happens before the base handles the event. Value 1 moves the view only if part of the
  // selection is out of sight, value 0 moves it in any case, and other values go straight to the
  // base.
  if (e->type() == SyncDependentViewsStateEvent::eventType() && m_hasSelection) {
    const int value = static_cast<SyncDependentViewsStateEvent *>(e)->value;
    if (value == 1 && keepsSelectionInView()) {
      const QRectF shown(mapToScene(QPoint(0, 0)),
                         mapToScene(QPoint(viewport()->width() - 1, viewport()->height() - 1)));
      // A selection larger than the viewport can never be contained, so it is centred every time.
      if (!shown.contains(QRectF(selection)))
        centerOn(selectionCentre());
    } else if (value == 0) {
      centerOn(selectionCentre());
    }
  }
  return ZoomView::event(e);
}
