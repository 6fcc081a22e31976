// The zoomable image view: construction, zoom and fit, layout, visible area, caption, progress and images.
#include "ui/viewer/ZoomView.h"

#include "engine/foundation/Image.h"
#include "task/CustomEventType.h"
#include "task/ImageWithLevels.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/DisplayLevels.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"
#include "ui/viewer/ZoomViewProgressBar.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// The values rise with the index, and the rest of the code relies on it: zoomIn and zoomOut step
// by one index, and zoomFit takes the first fitting entry from the top down. Index 8 is the 1:1
// zoom.
constexpr double kZooms[13] = {0.05, 0.1, 0.125, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.5, 1, 2, 3, 4, 8};
constexpr int kZoomCount = 13;
constexpr int kLastZoomIndex = 12;
// Indices 9..12 magnify.
constexpr int kFirstMagnifyingIndex = 9;
// Indexed by componentMode. Entry 0 is never shown as a caption, because updateCaption hides the
// caption in that mode.
const char *const kModeNames[19] = {"Normal", "R",      "G",        "B",         "Y",        "Cr",     "Cb",
                                    "Y High", "Y Mid",  "Y Low",    "Cr High",   "Cr Mid",   "Cr Low", "Cb High",
                                    "Cb Mid", "Cb Low", "Y Assist", "Cr Assist", "Cb Assist"};
// The caption sits above the image (z 0) and the selection frames.
constexpr double kCaptionZ = 6;

int g_syncEventType = 0;

// Relative comparison with a tolerance of 1e-12 of the smaller magnitude. Near 100, a difference
// of 1e-11 passes (10 <= 100) and one of 1e-9 fails (1000 > 100). Zero equals nothing but zero,
// since the right side is then 0.
bool fuzzyEqual(double a, double b) {
  return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

} // namespace

ZoomView::SyncDependentViewsStateEvent::SyncDependentViewsStateEvent(int v, const QVector<ZoomView *> &list)
    : QEvent(eventType()), value(v) {
  // The event waits in the queue, and a view may be destroyed before it is delivered. QPointer
  // turns null in that case, and event() skips such entries.
  for (ZoomView *view : list)
    views.push_back(QPointer<ZoomView>(view));
}

QEvent::Type ZoomView::SyncDependentViewsStateEvent::eventType() {
  registerCustomEventType(&g_syncEventType);
  return QEvent::Type(g_syncEventType);
}

ZoomView::ZoomView(QWidget *parent, bool isMainView) : QGraphicsView(parent), DPICapable(this), mainView(isMainView) {
  caption = new ZoomViewLabelGraphicsItem(nullptr, &m_scene);
  caption->setVisible(false);
  progressBar = new ZoomViewProgressBar(nullptr, this);
  progressBar->setVisible(false);
  setScene(&m_scene);
  // Moves must arrive without a pressed button too, so that the pointer position can be followed
  // while hovering.
  setMouseTracking(true);
  viewport()->grabGesture(Qt::PanGesture);
  viewport()->grabGesture(Qt::PinchGesture);
  // Qt must not shift the contents by itself when the transform or the size changes: applyZoom
  // scrolls to its own anchor and switches to centre anchoring just for the time it needs it.
  setTransformationAnchor(QGraphicsView::NoAnchor);
  setResizeAnchor(QGraphicsView::NoAnchor);
  setContextMenuPolicy(Qt::CustomContextMenu);
  updateBackground();
  setFrameShape(QFrame::NoFrame);
  updateScrollBarPolicies();
  SyncDependentViewsStateEvent::eventType();
  connect(horizontalScrollBar(), &QScrollBar::sliderPressed, this, &ZoomView::onScrollBarPressed);
  connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, &ZoomView::onScrollBarPressed);
  connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, &ZoomView::onScrollBarReleased);
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, &ZoomView::onScrollBarReleased);
  // Connected during construction, so this slot runs before receivers that connect directly to the
  // signal later; they find the caption already updated.
  connect(this, &ZoomView::visibleAreaChanged, this, &ZoomView::onVisibleAreaChanged);
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    connect(stylist, &ApplicationStylist::styleApplied, this, &ZoomView::onStylistStyleChanged);
}

ZoomView::~ZoomView() {
  // From here on checkVisibleArea returns at once, so scrolling or layout caused by the teardown
  // emits no visibleAreaChanged.
  destroying = true;
  // The bar goes while the scene (which may own its rectangles) still exists.
  delete progressBar;
  progressBar = nullptr;
  // The item stays in the scene after this body ends, so it must lose its pointer before the
  // drawer is deleted.
  if (imageItem != nullptr)
    imageItem->drawer = nullptr;
  delete drawer;
  drawer = nullptr;
  dependents.clear();
}

// Gives -1 for an index outside the table instead of reading past it.
double ZoomView::zoomValue(int index) {
  return index >= 0 && index < kZoomCount ? kZooms[index] : -1.0;
}

int ZoomView::zoomCount() {
  return kZoomCount;
}

// Nearest by plain difference, not by ratio: 0.7 gives index 7 (0.5 is 0.2 away, 1 is 0.3 away).
// The strict comparison keeps the lower index on a tie, so 1.5 gives index 8 (zoom 1), not 9.
int ZoomView::nearestZoomIndex(double factor) {
  int best = 0;
  for (int i = 1; i < kZoomCount; ++i)
    if (std::abs(kZooms[i] - factor) < std::abs(kZooms[best] - factor))
      best = i;
  return best;
}

QString ZoomView::componentModeName(int mode) {
  return mode >= 0 && mode < 19 ? QString::fromLatin1(kModeNames[mode]) : QString();
}

// Moves the start and never shortens the length. For the range 0..100 and length 30, start 80
// becomes 70, start -5 becomes 0 and start 40 stays.
int ZoomView::clampInterval(int rangeStart, int rangeLength, int start, int length) {
  if (start < rangeStart)
    return rangeStart;
  if (start + length > rangeStart + rangeLength)
    return rangeStart + rangeLength - length;
  return start;
}

void ZoomView::updateBackground() {
  if (ApplicationStylist *stylist = ApplicationStylist::instance())
    setBackgroundBrush(QBrush(stylist->viewerBackgroundColor(palette())));
}

void ZoomView::onStylistStyleChanged() {
  updateBackground();
}

// --- zoom ---

bool ZoomView::setZoomIndex(int index) {
  // An unchanged index neither signals nor lays out again, which also stops views that pass their
  // zoom to each other from going round in circles.
  if (index == zoomIndex)
    return false;
  // The index is stored without a range check; callers pass 0 to 12, as zoomIn, zoomOut and
  // zoomFit do.
  zoomIndex = index;
  // Receivers run before relayout, so they see the new index while the view's transform is still
  // the old one.
  emit zoomIndexChanged(zoomIndex);
  relayout();
  return true;
}

void ZoomView::zoomIn() {
  if (zoomIndex < kLastZoomIndex)
    setZoomIndex(zoomIndex + 1);
}

void ZoomView::zoomOut() {
  if (zoomIndex > 0)
    setZoomIndex(zoomIndex - 1);
}

void ZoomView::changeZoom(int index) {
  setZoomIndex(index);
}

void ZoomView::zoomFit() {
  zoomFit(true);
}

void ZoomView::zoomFit(bool allowZoomIn) {
  if (imageItem == nullptr)
    return;
  // A hidden view may not have its final size yet. The request is remembered, and showEvent or
  // resizeEvent repeats it; a later request replaces an earlier one.
  if (!isVisible()) {
    pendingZoomFit = true;
    pendingAllowZoomIn = allowZoomIn;
    return;
  }
  const QRectF bounds = imageItem->boundingRect();
  // The smallest zoom is also the answer when the image fits at no zoom.
  int chosen = 0;
  // From the largest zoom down, so the first fit is the best one. A 1000 × 800 image in a 640 ×
  // 480 view fails at 1 and fits at 0.5 (500 × 400), giving index 7. The size compared is the
  // widget's, not the viewport's, so shown scroll bars don't lower the result.
  for (int i = kLastZoomIndex; i >= 0; --i) {
    if (i >= kFirstMagnifyingIndex && !allowZoomIn)
      continue;
    if (bounds.width() * kZooms[i] <= width() && bounds.height() * kZooms[i] <= height()) {
      chosen = i;
      break;
    }
  }
  setZoomIndex(chosen);
}

void ZoomView::applyZoom() {
  const double factor = currentZoom();
  const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
  // Zooming around the pointer applies just while the pointer is over the viewport; otherwise the
  // centre of the view is kept.
  if (zoomAtMouse && viewport()->rect().contains(cursor)) {
    // Taken before the policies and the transform change, as both can move the anchor on screen.
    const QPoint p0 = mapFromScene(anchorScenePos);
    updateScrollBarPolicies();
    // scale() multiplies the current transform, so without the reset the zoom factors would pile
    // up.
    resetTransform();
    scale(factor, factor);
    const QPoint p1 = mapFromScene(anchorScenePos);
    const int dx = p1.x() - p0.x();
    // Scrolling by the anchor's shift brings it back under the pointer: if it went from 100 to
    // 150, adding 50 moves the contents 50 pixels back. In a right-to-left layout the horizontal
    // bar runs the other way, hence the sign. setValue clamps to the bar's range, so near a border
    // the anchor may still move.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + (isRightToLeft() ? -dx : dx));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + p1.y() - p0.y());
  } else {
    // Qt keeps the centre in place while this anchor is set; the former anchor is put back
    // afterwards.
    const ViewportAnchor anchor = transformationAnchor();
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    updateScrollBarPolicies();
    resetTransform();
    scale(factor, factor);
    setTransformationAnchor(anchor);
  }
}

void ZoomView::relayout() {
  if (imageItem == nullptr)
    return;
  // Scrolling and resizing during the zoom would each report an intermediate area. The depth
  // counter mutes checkVisibleArea until the layout is finished.
  ++relayoutDepth;
  applyZoom();
  // The image has moved under a pointer that may be still. A made-up move without buttons lets the
  // mouse handler, including a subclass's override, work with the new position.
  QMouseEvent move(QEvent::MouseMove, viewport()->mapFromGlobal(QCursor::pos()), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  mouseMoveEvent(&move);
  updateCaption();
  --relayoutDepth;
  // Must follow the decrement, or it would return without checking.
  checkVisibleArea();
  // checkVisibleArea syncs just when the area or pan state changed; this call passes on the zoom
  // in the other case too.
  syncDependentViews();
}

void ZoomView::updateScrollBarPolicies() {
  // Changing a policy can resize the viewport, and resizeEvent calls this method again; the flag
  // cuts that recursion off.
  if (m_inPolicyUpdate)
    return;
  m_inPolicyUpdate = true;
  // Clears the flag on each way out, including the early return below.
  struct Reset {
    bool &flag;
    ~Reset() { flag = false; }
  } reset{m_inPolicyUpdate};
  if (imageItem == nullptr || scrollBarsHidden || drawer == nullptr || drawer->source == nullptr) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return;
  }
  const int e = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Adds back the space taken by a bar that is shown now, so the decision doesn't depend on the
  // present state and the bars don't flicker on and off.
  const double aw = viewport()->width() + (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? e : 0);
  const double ah = viewport()->height() + (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? e : 0);
  const double W = double(drawer->source->width) * currentZoom();
  const double H = double(drawer->source->height) * currentZoom();
  const bool horizontalAlone = W > aw;
  const bool verticalAlone = H > ah;
  // One bar takes room from the other direction. With a 100 × 100 area, a bar extent of 16 and a
  // 90 × 150 image, the height needs the vertical bar, which leaves 84 for a width of 90, so the
  // horizontal bar is shown as well.
  const bool horizontal = horizontalAlone || (verticalAlone && W > aw - e);
  const bool vertical = verticalAlone || (horizontal && H > ah - e);
  setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

QRectF ZoomView::visibleImageArea(int margin) {
  // The margin is in viewport pixels and widens the port before mapping, so its size in the image
  // depends on the zoom.
  const QRect port = viewport()->rect().adjusted(-margin, -margin, margin, margin);
  const QRectF mapped = mapToScene(port).boundingRect();
  // Without an image these values put the right and bottom edges at -2 or less, so the result has
  // negative width and height.
  double w = -1, h = -1;
  if (drawer != nullptr && drawer->source != nullptr) {
    w = double(drawer->source->width);
    h = double(drawer->source->height);
  }
  // Clipped to pixel indices 0 to width - 1, so a wholly visible image 100 pixels wide gives a
  // width of 99, not 100.
  const double left = std::max(0.0, mapped.left());
  const double top = std::max(0.0, mapped.top());
  const double right = std::min(mapped.right(), w - 1);
  const double bottom = std::min(mapped.bottom(), h - 1);
  return QRectF(left, top, right - left, bottom - top);
}

void ZoomView::checkVisibleArea() {
  if (relayoutDepth > 0 || destroying)
    return;
  const QRectF area = visibleImageArea(0);
  const bool panInProgress = panning || scrollBarDrags > 0;
  // The pan state counts as a change of its own: a pan that ends without further movement is still
  // reported, so receivers learn that it is over.
  if (fuzzyEqual(area.x(), visibleArea.x()) && fuzzyEqual(area.y(), visibleArea.y()) &&
      fuzzyEqual(area.width(), visibleArea.width()) && fuzzyEqual(area.height(), visibleArea.height()) &&
      panInProgress == reportedPanInProgress)
    return;
  // Stored before the signal, so a nested call from a receiver finds nothing new and doesn't emit
  // again.
  visibleArea = area;
  reportedPanInProgress = panInProgress;
  emit visibleAreaChanged(Bool(panInProgress));
  syncDependentViews();
}

void ZoomView::scrollToImagePoint(const QPoint &p) {
  if (drawer == nullptr || drawer->source == nullptr)
    return;
  const QRectF area = visibleImageArea(0);
  // The clip to width − 1 keeps the divisors at least 1; computed in double (maximum × x passes 2^31).
  const double spanX = std::max(1.0, double(drawer->source->width) - area.width());
  const double spanY = std::max(1.0, double(drawer->source->height) - area.height());
  // Brings the point to about the left edge of the view. With a width of 1000, a visible width of
  // 199 and a bar maximum of 800, x = 400 gives 800 * 400 / 801, cut to 399. Values past the range
  // are clamped by the bar.
  horizontalScrollBar()->setValue(int(double(horizontalScrollBar()->maximum()) * p.x() / spanX));
  verticalScrollBar()->setValue(int(double(verticalScrollBar()->maximum()) * p.y() / spanY));
  checkVisibleArea();
}

void ZoomView::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  // The pan steps check the area themselves.
  if (!panning)
    checkVisibleArea();
}

void ZoomView::onScrollBarPressed() {
  // Pressing a slider already changes the pan state, so the check below emits visibleAreaChanged,
  // and the caption is hidden before anything scrolls.
  ++scrollBarDrags;
  checkVisibleArea();
}

void ZoomView::onScrollBarReleased() {
  // Held at 0 so that a release without a counted press can't make later drags look finished.
  scrollBarDrags = std::max(0, scrollBarDrags - 1);
  checkVisibleArea();
}

void ZoomView::onVisibleAreaChanged(Bool) {
  updateCaption();
  updateOverlayItems(true);
}

// --- overlays ---

void ZoomView::updateCaption() {
  if (drawer == nullptr || drawer->source == nullptr) {
    caption->setVisible(false);
    return;
  }
  const QRectF area = visibleImageArea(0);
  caption->setScale(currentZoom());
  // The caption sits at the bottom right of the visible area, kept inside the image even if no
  // part of it is in view.
  const double x = std::max(0.0, std::min(double(drawer->source->width) - 1, area.right()));
  const double y = std::max(0.0, std::min(double(drawer->source->height) - 1, area.bottom()));
  caption->setAnchor(3, x, y);
  if (componentMode == 0) {
    caption->setVisible(false);
    return;
  }
  QString text = componentModeName(componentMode);
  if (imageUpdating && componentMode >= 7)
    text = tr("Updating - ") + text;
  caption->setText(text);
  // Hidden during a pan or slider drag; the check at the end of a slider drag brings it back
  // through onVisibleAreaChanged.
  caption->setVisible(!panning && scrollBarDrags <= 0);
}

void ZoomView::updateOverlayItems(bool) {}

void ZoomView::updateProgressBar(bool show, const QRectF &area) {
  if (drawer == nullptr) {
    progressBar->setVisible(false);
    return;
  }
  const double zoom = currentZoom();
  QRectF r = visibleImageArea(0) & area;
  // Eight viewport pixels high at any zoom: 16 scene units at zoom 0.5, 1 at zoom 8.
  r.setHeight(8.0 / zoom);
  // The obscured rectangle is in viewport coordinates and is mapped to the scene first. If it
  // covers the bar's left end, the bar starts at its right side; otherwise the bar ends where it
  // begins. A bar from 0 to 100 with 60 to 120 obscured shrinks to 0 to 60.
  if (!obscuredRect.isNull()) {
    const QRectF n(mapToScene(obscuredRect.topLeft()), mapToScene(obscuredRect.bottomRight()));
    if (n.intersects(r)) {
      if (n.left() <= r.left())
        r.setLeft(n.right());
      else
        r.setWidth(n.left() - r.left());
    }
  }
  progressBar->setGeometry(r, zoom);
  if (show && progress != -1) {
    progressBar->setValue(progress);
    viewport()->update();
    progressBar->setVisible(true);
  } else {
    progressBar->setVisible(false);
  }
}

void ZoomView::setProgress(int percent) {
  // -1 means no progress to show. It is let through even when repeated, so the overlays are
  // refreshed each time.
  if (percent != -1 && percent == progress)
    return;
  progress = percent;
  updateOverlayItems(true);
  syncDependentViews();
}

// --- levels, modes and images ---

bool ZoomView::updateDisplayLevels() {
  if (drawer == nullptr || drawer->source == nullptr)
    return false;
  // Both limits stay 0 when the image has no pixels or lacks one of its three planes; the levels
  // are then computed from that empty range.
  float m = 0.0f, M = 0.0f;
  // The range cache is all getValueRange writes; the view reads the image on the toolkit's thread only.
  Image *source = const_cast<Image *>(drawer->source);
  if (source->hasPixels && source->planes[0] != nullptr && source->planes[1] != nullptr && source->planes[2] != nullptr)
    source->getValueRange(&m, &M);
  return applyDisplayLevels(*drawer,
                            computeDisplayLevels(componentMode, levelAdjustment, m, M, source->sampleType, freqImage));
}

void ZoomView::setViewerMode(int mode, int newFreqMode) {
  if (mode == componentMode && newFreqMode == freqMode)
    return;
  // The view keeps its own copy of the modes, as there may be no drawer yet; setSrcImage hands
  // them to a new one. The copy must be set before updateDisplayLevels, which reads it.
  componentMode = mode;
  freqMode = newFreqMode;
  if (drawer != nullptr) {
    drawer->componentMode = mode;
    drawer->freqMode = newFreqMode;
    updateDisplayLevels();
    if (imageItem != nullptr)
      imageItem->update();
    updateCaption();
  }
}

void ZoomView::setLevelAdjustment(int value) {
  if (value == levelAdjustment)
    return;
  levelAdjustment = value;
  if (updateDisplayLevels() && imageItem != nullptr)
    imageItem->update();
  syncDependentViews();
}

void ZoomView::setFreqImage(const ImageWithLevels *image) {
  // Just the pointer is kept, here and in the drawer, so the image must live until another one or
  // null is set.
  freqImage = image;
  if (drawer != nullptr) {
    drawer->freqImage = image;
    updateDisplayLevels();
  }
  if (imageItem != nullptr)
    imageItem->update();
  syncDependentViews();
  updateCaption();
}

void ZoomView::setImageUpdating(bool updating) {
  imageUpdating = updating;
  if (drawer != nullptr) {
    syncDependentViews();
    updateCaption();
  }
}

void ZoomView::setUseAlt(bool useAlt) {
  if (drawer == nullptr || drawer->useAlt == useAlt)
    return;
  drawer->useAlt = useAlt;
  emit useAltToggled(useAlt);
}

void ZoomView::takeZoomFrom(ZoomView *other) {
  if (other != nullptr)
    setZoomIndex(other->zoomIndex);
}

// With keepView the item and drawer stay and just the source is swapped, so zoom and scroll
// position survive. Otherwise both are rebuilt and the view is laid out anew. The source and mask
// are held by pointer and must outlive their use here.
void ZoomView::setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) {
  if (imageItem != nullptr && !keepView) {
    // Deleting a graphics item deletes its children, so the caption is detached first; it is used
    // again for the next image.
    caption->setParentItem(nullptr);
    m_scene.removeItem(imageItem);
    delete imageItem;
    imageItem = nullptr;
    delete drawer;
    drawer = nullptr;
  }
  if (src != nullptr) {
    if (drawer != nullptr) {
      drawer->source = src;
    } else {
      drawer = new BresenhamDrawer(src);
      // The setters reach just an existing drawer, so a new one has to be given the values the
      // view has remembered.
      drawer->componentMode = componentMode;
      drawer->freqMode = freqMode;
      drawer->freqImage = freqImage;
      imageItem = new SrcImageGraphicsItem(drawer, nullptr, &m_scene);
    }
    imageItem->setBounds(QRectF(0, 0, double(src->width), double(src->height)));
    updateDisplayLevels();
  }
  if (drawer != nullptr) {
    drawer->mask = mask;
    drawer->maskRect = maskRect;
    // The scene is exactly the image, which is what hitTest relies on. Without a drawer the
    // rectangle is empty and each position counts as outside.
    m_scene.setSceneRect(0, 0, double(drawer->source->width), double(drawer->source->height));
  } else {
    m_scene.setSceneRect(0, 0, 0, 0);
  }
  updateScrollBarPolicies();
  // (-1, -1) stands for no pixel, as in pixelValuesAt; the old position may not exist in the new
  // image.
  updateMouseCoords(QPointF(-1, -1));
  if (src != nullptr) {
    caption->setParentItem(imageItem);
    caption->setZValue(kCaptionZ);
    // relayout syncs the dependent views itself, so the explicit call is needed just when the
    // layout is kept.
    if (keepView)
      syncDependentViews();
    else
      relayout();
    srcImage = src;
  } else {
    syncDependentViews();
  }
  emit srcImageChanged(src);
  if (!keepView)
    updateCaption();
  if (imageItem != nullptr)
    imageItem->update();
}

// --- the rest of the own virtuals ---

void ZoomView::hitTest(const QPointF &scenePos) {
  hitCode = m_scene.sceneRect().contains(scenePos) ? 0 : -1;
}

// An active pan wins over a held space key. The pixmap and hot spot outputs are left untouched for
// these standard shapes.
void ZoomView::cursorShape(int *shape, QString *, int *, int *) {
  if (panning)
    *shape = Qt::ClosedHandCursor;
  else if (spaceHeld && panEnabled)
    *shape = Qt::OpenHandCursor;
  else
    *shape = Qt::ArrowCursor;
}

bool ZoomView::isMouseIdle() {
  return !panning;
}

bool ZoomView::isWorkingWithSelection() {
  return false;
}

QSize ZoomView::selectionSize() {
  return QSize(0, 0);
}

bool ZoomView::hasSelection() {
  return false;
}

bool ZoomView::canFollowAnchor() {
  return isMouseIdle();
}

bool ZoomView::isNotPanning() {
  return !panning;
}

QRect ZoomView::selectionRect() {
  return QRect(0, 0, -1, -1);
}

QColor ZoomView::selectionFrameColor() {
  return QColor(0, 0, 0, 0);
}

void ZoomView::pixelValuesAt(const QPoint &pos, float *r, float *g, float *b, float *a, int *sampleType) {
  *r = *g = *b = *a = 0.0f;
  *sampleType = 0;
  if (drawer == nullptr)
    return;
  // For (-1, -1) the channel values stay 0, but the sample type below is still filled in.
  if (pos != QPoint(-1, -1))
    drawer->pixelValuesAt(pos.x(), pos.y(), r, g, b, a, sampleType);
  // The type reported follows the image being displayed: the alternative one when it is switched
  // on and present, otherwise the source.
  if (drawer->useAlt && drawer->altImage != nullptr)
    *sampleType = int(drawer->altImage->sampleType);
  else if (drawer->source != nullptr)
    *sampleType = int(drawer->source->sampleType);
}

// --- toolkit events ---

bool ZoomView::event(QEvent *e) {
  if (e->type() == SyncDependentViewsStateEvent::eventType()) {
    auto *sync = static_cast<SyncDependentViewsStateEvent *>(e);
    // Value 0 also ends a hold: the counter of each listed view that still exists drops by one
    // before the sync below, so that sync already sees the lowered counters.
    if (sync->value == 0)
      for (const QPointer<ZoomView> &view : sync->views)
        if (!view.isNull())
          --view->syncBlock;
    syncDependentViews();
    return true;
  }
  return QGraphicsView::event(e);
}

void ZoomView::paintEvent(QPaintEvent *e) {
  // Once the view is painted, a fit still waiting is dropped, so it can't override the zoom later.
  pendingZoomFit = false;
  QGraphicsView::paintEvent(e);
  emit painted(this);
}

void ZoomView::resizeEvent(QResizeEvent *e) {
  resizing = true;
  QGraphicsView::resizeEvent(e);
  if (pendingZoomFit) {
    // Cleared before the call because zoomFit sets it again if the view is still hidden; clearing
    // afterwards would lose the request.
    pendingZoomFit = false;
    zoomFit(pendingAllowZoomIn);
  }
  updateScrollBarPolicies();
  checkVisibleArea();
  resizing = false;
}

void ZoomView::showEvent(QShowEvent *e) {
  QGraphicsView::showEvent(e);
  // The view counts as visible by now, so zoomFit runs instead of storing the request again.
  if (pendingZoomFit) {
    pendingZoomFit = false;
    zoomFit(pendingAllowZoomIn);
  }
}

void ZoomView::dragEnterEvent(QDragEnterEvent *e) {
  // Keeps the drag from the scene and lets Qt offer it to the parent widget.
  e->ignore();
}

void ZoomView::dropEvent(QDropEvent *e) {
  e->ignore();
}

void ZoomView::postSyncDependentViewsState(ZoomView *target, int value, const QVector<ZoomView *> &views) {
  // Posted, not sent, so the sync runs after the current handlers return to the event loop. Qt's
  // queue owns the event and discards it if the target is destroyed first.
  if (target != nullptr)
    QCoreApplication::postEvent(target, new SyncDependentViewsStateEvent(value, views), Qt::NormalEventPriority);
}
