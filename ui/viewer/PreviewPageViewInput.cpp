// The preview page view's base-view overrides: hit test and cursor, mouse, overlays, putting, sync, images.
#include "ui/viewer/PreviewPageView.h"

#include "engine/foundation/Image.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"
#include "ui/viewer/ZoomViewProgressBar.h"

#include <QGraphicsRectItem>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// Keeps the overlays of a zoomable image view in step with its selection, its preview rectangle
// and the image on display. Mouse and sync handlers change the shared state (the selection,
// filteredShown, the drawer's alternative flag) and then call updateOverlayItems, which works out
// pens, frames, progress bar and caption from it. Overrides run the base method first where they
// depend on its result, such as hitCode or handled. The overlays are children of imageItem, so a
// change of image has to detach them before and attach them again after.
constexpr double kProgressBarZ = 2;
constexpr double kCaptionZ = 3;
constexpr double kSelectionFrameZ = 4;
constexpr double kPreviewFrameZ = 5;
constexpr double kPreviewDashZ = 5.5;

// The tolerance is absolute up to 1 and relative above it: near 1000 a difference of 1e-9 still
// counts as equal, near 0.001 one of 1e-12.
bool fuzzyEqual(double a, double b) {
  return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

bool fuzzyEqual(const QRectF &a, const QRectF &b) {
  return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width()) &&
         fuzzyEqual(a.height(), b.height());
}

// QRect::right() is left + width − 1, so the frame comes out one less than the pixel size: x 10
// with width 100 gives a frame from 10 to 109.
QRectF previewFrameRect(const QRect &r) {
  return QRectF(r.x(), r.y(), r.right() - r.left(), r.bottom() - r.top());
}

/// The visible area's pixels, as the centred rectangle counts them.
QRect visiblePixels(const QRectF &a, const QSize &image) {
  // The area can reach past the image, so both ends are clamped to its pixels; otherwise a preview
  // of the whole image would not count as covering the view. An area from 10.4 to 30.7 gives 10 to
  // 31, or 10 to 24 on an image 25 wide.
  const int left = int(std::max(0.0, std::trunc(a.x())));
  const int top = int(std::max(0.0, std::trunc(a.y())));
  const int right = int(std::min(double(image.width() - 1), std::trunc(std::ceil(a.x() + a.width()))));
  const int bottom = int(std::min(double(image.height() - 1), std::trunc(std::ceil(a.y() + a.height()))));
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

void PreviewPageView::hitTest(const QPointF &scenePos) {
  ZoomSelectView::hitTest(scenePos);
  // Relies on the hitCode the base call has just set. The finite checks come before the casts
  // because converting NaN or infinity to int is undefined; the position rounds half up, 10.5 to
  // 11.
  pointerOverPreview =
      hitCode == NewSelection && drawer != nullptr && std::isfinite(scenePos.x()) && std::isfinite(scenePos.y()) &&
      drawer->altRect.contains(QPoint(int(std::floor(scenePos.x() + 0.5)), int(std::floor(scenePos.y() + 0.5))));
}

void PreviewPageView::cursorShape(int *shape, QString *pixmapName, int *hotX, int *hotY) {
  // The hand marks where holding the button compares with the unfiltered image. It gives way to
  // the base's cursor during a pan, a scroll bar drag or a changing selection, and when the
  // filtered preview is off and there is nothing to compare.
  if ((hitCode == MoveSelection || pointerOverPreview) && !spaceHeld && !panning && scrollBarDrags <= 0 &&
      !changedInOperation && filteredShown) {
    *shape = Qt::PointingHandCursor;
    return;
  }
  ZoomSelectView::cursorShape(shape, pixmapName, hotX, hotY);
}

void PreviewPageView::updateCaption() {
  ZoomSelectView::updateCaption();
  updateOverlayItems(true);
}

void PreviewPageView::pixelValuesAt(const QPoint &pos, float *r, float *g, float *b, float *a, int *sampleType) {
  ZoomSelectView::pixelValuesAt(pos, r, g, b, a, sampleType);
  // The type from the base call is replaced by the source image's, whichever image is on display;
  // without a source the base's answer stands.
  if (drawer != nullptr && drawer->source != nullptr)
    *sampleType = int(drawer->source->sampleType);
}

QColor PreviewPageView::selectionFrameColor() {
  // This is the colour updateOverlayItems last put into the pen, so it follows a new selection
  // only after that pass.
  return selectionPen.color();
}

bool PreviewPageView::keepsSelectionInView() {
  return true;
}

int PreviewPageView::minimumSelectionWidth() {
  // One above the first class, so the smallest selection is just too large for it: a first class
  // 64 wide gives 65. This relies on the list starting with the smallest class.
  return sizeClasses.isEmpty() ? 1 : sizeClasses.first().size.width() + 1;
}

int PreviewPageView::minimumSelectionHeight() {
  return sizeClasses.isEmpty() ? 1 : sizeClasses.first().size.height() + 1;
}

void PreviewPageView::addSizeClass(const SizeClass &sizeClass) {
  ZoomSelectView::addSizeClass(sizeClass);
  // The new class may be the first match for the present selection, so the pen is chosen again;
  // false leaves the progress bar alone.
  updateOverlayItems(false);
}

void PreviewPageView::clearSizeClasses() {
  ZoomSelectView::clearSizeClasses();
  updateOverlayItems(false);
}

void PreviewPageView::updateOverlayItems(bool showProgress) {
  const double zoom = currentZoom();
  selectionFrameItem->setScale(zoom);
  // 2. The selection frame in its class's pen.
  const SizeClass *found = nullptr;
  // The first class that reaches the selection in either dimension wins, so list order matters:
  // 300×50 matches a 64×64 class through its height alone. The pointer refers into sizeClasses and
  // is good only while the list stays unchanged.
  for (const SizeClass &sizeClass : sizeClasses)
    if (sizeClass.size.width() >= selection.width() || sizeClass.size.height() >= selection.height()) {
      found = &sizeClass;
      break;
    }
  const Qt::PenStyle style = found != nullptr ? Qt::PenStyle(found->penStyle) : Qt::SolidLine;
  const int width = found != nullptr ? found->penWidth : 1;
  const QColor color = found != nullptr ? found->frameColor : QColor();
  if (selectionPen.style() != style || selectionPen.width() != width || selectionPen.color() != color) {
    selectionPen.setStyle(style);
    selectionPen.setWidth(width);
    selectionPen.setColor(color);
    selectionFrameItem->setPen(selectionPen);
    selectionFrameItem->setOutlineColor(found != nullptr ? found->outlineColor : QColor());
    selectionFrameItem->setOutlineEnabled(found != nullptr && found->hasOutline);
  }
  // 3. One screen pixel wide, through the corner pixels' top-left corners.
  const QRectF frame = previewFrameRect(m_previewRect);
  for (QGraphicsRectItem *item : {previewFrameItem, previewFrameDashItem}) {
    // Pen widths are in image pixels and get multiplied by the zoom: at zoom 4 a width of 0.25
    // gives one screen pixel. Unchanged values are not set again, which spares the item an update.
    if (!fuzzyEqual(item->pen().widthF(), 1.0 / zoom)) {
      QPen pen = item->pen();
      pen.setWidthF(1.0 / zoom);
      item->setPen(pen);
    }
    if (!fuzzyEqual(item->rect(), frame))
      item->setRect(frame);
  }
  // 4. The frames show what the preview leaves out of the visible area.
  const bool suspended = overlaysSuspended();
  const QSize image = imageSize();
  const QRect visible = visiblePixels(visibleImageArea(0), image);
  // A preview spanning 0 to 499 gets no frame while 0 to 399 is visible, and gets one when the
  // view widens to 0 to 799.
  const bool framesShown =
      !m_hasSelection && !suspended && !m_previewRect.isNull() && drawer != nullptr && !m_previewRect.contains(visible);
  // Only the plain frame's state is tested, so the two items must be shown and hidden together.
  if (previewFrameItem->isVisible() != framesShown) {
    previewFrameItem->setVisible(framesShown);
    previewFrameDashItem->setVisible(framesShown);
  }
  // 5.
  if (showProgress)
    updateProgressBar(filteredShown && !suspended && progress != 100 && !previewDelayed, QRectF(m_previewRect));
  // 6.-8. The caption at the preview's top-right corner, inside the visible area.
  if (drawer == nullptr) {
    previewCaptionItem->setVisible(false);
    return;
  }
  previewCaptionItem->setScale(zoom);
  const QRectF area = visibleImageArea(0);
  // A preview reaching right to 900 in an area ending at 700 is anchored at 700; one starting at
  // 50 above an area starting at 120 is anchored at 120.
  previewCaptionItem->setAnchor(1, std::min(double(m_previewRect.right()), area.right()),
                                std::max(area.top(), double(m_previewRect.top())));
  previewCaptionItem->setCaption(!showsPreviewImage(), variantName);
  bool captionShown = false;
  if (!suspended) {
    // Measured after scale, anchor and text are set, so it describes the caption as it would be
    // drawn. One that sticks out of the selection or preview is hidden, not cut.
    const QRectF room = previewCaptionItem->captionsBoundingRect();
    captionShown = m_hasSelection ? QRectF(selection).contains(room)
                                  : !m_previewRect.isNull() && QRectF(m_previewRect).contains(room);
  }
  if (previewCaptionItem->isVisible() != captionShown)
    previewCaptionItem->setVisible(captionShown);
}

void PreviewPageView::syncStateFrom(ZoomView *source, const DependentView &entry) {
  auto *from = qobject_cast<PreviewPageView *>(source);
  if (from == nullptr) {
    ZoomSelectView::syncStateFrom(source, entry);
    return;
  }
  // These are in place before the base sync, so whatever that call triggers in this view already
  // sees the source's press and delay state.
  resetByPress = from->resetByPress;
  resetPressTime = from->resetPressTime;
  previewDelayed = from->previewDelayed;
  ZoomSelectView::syncStateFrom(source, entry);
  // The rectangle is in pixels of the source view's image and means something here only when the
  // image is shared too.
  if (entry.syncImage)
    m_previewRect = from->m_previewRect;
  variantName = from->variantName;
  filteredShown = from->filteredShown;
  previewRequested = from->previewRequested;
  updateOverlayItems(true);
}

void PreviewPageView::setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) {
  if (imageItem != nullptr) {
    // The base deletes the old image item with its children: the overlays leave it first.
    selectionFrameItem->setParentItem(nullptr);
    previewFrameItem->setParentItem(nullptr);
    previewFrameDashItem->setParentItem(nullptr);
    previewCaptionItem->setParentItem(nullptr);
    progressBar->setParentItem(nullptr);
    // The old rectangle belongs to the image going away. While it is null and nothing is selected,
    // frames and caption stay hidden.
    if (!keepView)
      m_previewRect = QRect();
  }
  // Raised just for the base call, so code run from inside it can tell a change of image from a
  // change by the user.
  settingSrcImage = true;
  ZoomSelectView::setSrcImage(src, mask, maskRect, keepView);
  settingSrcImage = false;
  // Without a new image the overlays stay top-level items of the scene, and the next call has
  // nothing to detach.
  if (imageItem != nullptr) {
    progressBar->setParentItem(imageItem);
    progressBar->setZValue(kProgressBarZ);
    previewCaptionItem->setParentItem(imageItem);
    previewCaptionItem->setZValue(kCaptionZ);
    selectionFrameItem->setParentItem(imageItem);
    selectionFrameItem->setZValue(kSelectionFrameZ);
    previewFrameItem->setParentItem(imageItem);
    previewFrameItem->setZValue(kPreviewFrameZ);
    previewFrameDashItem->setParentItem(imageItem);
    previewFrameDashItem->setZValue(kPreviewDashZ);
  }
}

// --- mouse ---

void PreviewPageView::handleMousePress(QMouseEvent *e, bool &handled) {
  ZoomSelectView::handleMousePress(e, handled);
  if (handled)
    return;
  // With a selection, a pan or scroll bar drag keeps the filtered image; without one, a left press
  // always compares. mouseReleaseEvent tests the same condition in another form, and the two must
  // stay in agreement.
  if (e->button() == Qt::LeftButton && !(m_hasSelection && (panning || scrollBarDrags > 0))) {
    // Holding the button compares with the unfiltered image.
    setUseAlt(false);
    repaintImage();
    refreshMouseCoords();
    syncDependentViews();
    updateOverlayItems(true);
  } else {
    updateOverlayItems(false);
  }
  e->accept();
}

void PreviewPageView::mouseReleaseEvent(QMouseEvent *e) {
  const bool left = e->button() == Qt::LeftButton;
  // Tested before the base handler runs, since that may end the pan and change the answer. With
  // filteredShown off, the release leaves the unfiltered image in place.
  if (left && (!m_hasSelection || (!panning && scrollBarDrags <= 0))) {
    setUseAlt(filteredShown);
    repaintImage();
    refreshMouseCoords();
    syncDependentViews();
  }
  ZoomSelectView::mouseReleaseEvent(e);
  // Dependent views copy this flag in syncStateFrom, and the sync above may have handed them true;
  // clearing it needs a sync of its own.
  if (resetByPress) {
    resetByPress = false;
    syncDependentViews();
  }
  updateOverlayItems(true);
  if (left)
    recalculationAnnounced = false;
}

void PreviewPageView::mouseDoubleClickEvent(QMouseEvent *e) {
  ZoomSelectView::mouseDoubleClickEvent(e);
  // The first click's held-back request is dropped: the double-click put a selection.
  previewDelayed = false;
  delayTimer.stop();
}

void PreviewPageView::putSelection(QPoint p) {
  const QSize image = imageSize();
  if (image.isEmpty())
    return;
  auto rounded = [](const QRectF &a) { return QSize(int(std::lround(a.width())), int(std::lround(a.height()))); };
  QSize visible = rounded(visibleImageArea(0));
  QSize widget = size();
  // The result is one view's own size, not the least width joined to the least height: 800×300
  // gives way to 600×900.
  for (const DependentView &entry : dependents) {
    if (entry.view == nullptr)
      continue;
    const QSize other = rounded(entry.view->visibleImageArea(0));
    if (other.width() < visible.width() || other.height() < visible.height())
      visible = other;
    if (entry.view->width() < widget.width() || entry.view->height() < widget.height())
      widget = entry.view->size();
  }
  // The smallest view of its layout puts half its visible area.
  if (width() <= widget.width() + 1 && height() <= widget.height() + 1)
    visible /= 2;
  int wMin = 0, hMin = 0, wMax = 0, hMax = 0;
  smallestSizeClass(wMin, hMin);
  largestSizeClass(wMax, hMax);
  // The visible size is capped at the largest class and kept above the smallest: with classes from
  // 64 to 512, 800 gives 512 and 40 gives 65.
  int w = std::min(visible.width(), wMax) > wMin ? std::min(visible.width(), wMax) : wMin + 1;
  int h = std::min(visible.height(), hMax) > hMin ? std::min(visible.height(), hMax) : hMin + 1;
  const QPointF c = mapToScene(p);
  const int left = int(c.x() - w / 2);
  const int top = int(c.y() - h / 2);
  // The cut comes after centring, so left and top may still belong to the larger size; the clamp
  // below works with the final one.
  if (w >= image.width())
    w = image.width();
  if (h >= image.height())
    h = image.height();
  // Leaves before any state changes, so putting the area that is already selected emits no signal.
  if (m_hasSelection && QRect(left, top, w, h) == selection)
    return;
  // Clamped with the size being put, so the area touches the border instead of running past it.
  const QPoint topLeft = clampSelectionTopLeft(QPoint(left, top), QSize(w, h));
  // Ends a drag in progress, so that later mouse moves don't go on reshaping the new selection.
  // The fields are complete before the signal, as its receivers read them.
  dragging = changedInOperation = creating = false;
  m_hasSelection = true;
  selection = QRect(topLeft, QSize(w, h));
  updateCursor(true, c);
  emit selectionChanged(Bool(false));
  syncDependentViews();
}
