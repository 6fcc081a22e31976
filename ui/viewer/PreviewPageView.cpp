// The noise-filter page's view: the source image with the filtered preview inside the preview rectangle.
#include "ui/viewer/PreviewPageView.h"

#include "engine/foundation/Image.h"
#include "host/core/ZoltImageOptions.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/HintGraphicsItem.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"
#include "ui/viewer/ZoomViewLabelGraphicsItem.h"
#include "ui/viewer/ZoomViewProgressBar.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QMouseEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The dashed frame: 5 screen pixels on, 5 off.
constexpr double kDashLength = 5;
// The centred rectangle leaves at least 5 % of the visible width and height uncovered.
constexpr double kCentredShare = 0.95;
// Pixels around the viewport that the uncapped centred rectangle also covers.
constexpr int kCentredMargin = 8;

// Halves go upward for negative values too: -2.5 becomes -2.
int64_t roundHalfUp(double v) {
  return int64_t(std::floor(v + 0.5));
}

/// The frame through the top-left corners of the corner pixels.
QRectF previewFrameRect(const QRect &r) {
  // QRect's right and bottom are inclusive, so x 10 with width 5 ends at 14 and the frame is 4
  // wide.
  return QRectF(r.x(), r.y(), r.right() - r.left(), r.bottom() - r.top());
}

/// A null rectangle contains nothing; the border counts as inside.
bool holds(const QRect &outer, const QRect &inner) {
  return !outer.isNull() && outer.contains(inner);
}

/// The preview options; the compiled-in defaults before the options exist.
void previewOptions(bool &limit, int64_t &maxPixels) {
  // Built once, on the first call. The cast yields null both for absent options and for options of
  // another type, and either way the defaults apply.
  static const ZoltImageOptions defaults(nullptr);
  const auto *options = dynamic_cast<const ZoltImageOptions *>(globalOptions);
  if (options == nullptr)
    options = &defaults;
  limit = options->m_maxPreviewPixelsLimitSize;
  maxPixels = options->m_maxPreviewPixels;
}

} // namespace

PreviewPageView::PreviewPageView(QWidget *parent, bool isMainView) : ZoomSelectView(parent, isMainView) {
  selectionPen.setJoinStyle(Qt::MiterJoin);
  selectionFrameItem = new HintGraphicsItem(nullptr, &m_scene);
  selectionFrameItem->setVisible(false);
  selectionFrameItem->setPen(selectionPen);
  // Two outlines share one rectangle: white dashes over solid black, visible on light and dark
  // images alike. The dashed one is added last and so lies on top.
  previewFrameItem = new QGraphicsRectItem();
  previewFrameDashItem = new QGraphicsRectItem();
  QPen solid(Qt::black);
  // Flat caps keep dashes and gaps equal; other caps would lengthen each dash into its gap.
  solid.setCapStyle(Qt::FlatCap);
  previewFrameItem->setPen(solid);
  QPen dashed(Qt::white);
  dashed.setCapStyle(Qt::FlatCap);
  dashed.setDashPattern({kDashLength, kDashLength});
  previewFrameDashItem->setPen(dashed);
  for (QGraphicsRectItem *item : {previewFrameItem, previewFrameDashItem}) {
    item->setVisible(false);
    m_scene.addItem(item);
  }
  previewCaptionItem = new ZoomViewLabelGraphicsItem(nullptr, &m_scene);
  previewCaptionItem->setVisible(false);
  if (ApplicationStylist *stylist = ApplicationStylist::instance()) {
    QColor first, second;
    stylist->previewSelectionColors(first, second);
    progressBar->setColors(first, second);
  }
  connect(this, &ZoomSelectView::selectionAboutToBeResetOnLeftPress, this,
          &PreviewPageView::onSelectionAboutToBeResetOnLeftPress);
  connect(this, &ZoomSelectView::selectionMoved, this, &PreviewPageView::onSelectionMoved);
  delayTimer.setSingleShot(true);
  connect(&delayTimer, &QTimer::timeout, this, &PreviewPageView::onDelayedPreviewRequest);
  // Milliseconds from one timer shared by all views and started on first use. Only differences
  // between two readings matter.
  clock = [] {
    static QElapsedTimer timer;
    if (!timer.isValid())
      timer.start();
    return int64_t(timer.elapsed());
  };
}

// --- small helpers ---

bool PreviewPageView::useAlt() const {
  return drawer != nullptr && drawer->useAlt;
}

// Stricter than useAlt, which may be set while no preview has arrived yet.
bool PreviewPageView::showsPreviewImage() const {
  return drawer != nullptr && drawer->useAlt && drawer->altImage != nullptr;
}

// Clears the rectangle, both images and the stamp together, so the drawer never pairs an image
// with a foreign rectangle. The useAlt switch is left to the caller.
void PreviewPageView::dropPreviewImage() {
  if (drawer == nullptr)
    return;
  drawer->altRect = QRect();
  drawer->altImage = nullptr;
  drawer->altFreqImage = nullptr;
  drawer->altStamp = 0;
}

void PreviewPageView::repaintImage() {
  if (imageItem != nullptr)
    imageItem->update();
}

bool PreviewPageView::overlaysSuspended() const {
  return changedInOperation || panning || scrollBarDrags > 0;
}

// --- the preview rectangle ---

void PreviewPageView::setPreviewRect(const QRect &r) {
  // Kept for the comparison below, as the member is overwritten at once.
  const QRect old = m_previewRect;
  m_previewRect = r;
  previewFrameItem->setRect(previewFrameRect(r));
  previewFrameDashItem->setRect(previewFrameRect(r));
  // A selection must match exactly, but a centred rectangle inside the old one keeps the image,
  // which still covers it. Going from 100 x 100 to an inner 50 x 50 therefore drops nothing.
  const bool changed = m_hasSelection ? r != old : !holds(old, r);
  if (changed && drawer != nullptr) {
    dropPreviewImage();
    setUseAlt(filteredShown);
    repaintImage();
    syncDependentViews();
  }
  previewRequested = true;
  int64_t remaining = 0;
  // The press that cleared the selection may begin a double click, so the request waits out that
  // interval. With 400 ms allowed and the press 150 ms ago, 250 ms remain.
  if (resetByPress && resetPressTime >= 0 && !m_hasSelection)
    remaining = int64_t(QApplication::doubleClickInterval()) - (clock() - resetPressTime);
  const bool delayed = remaining > 0;
  if (filteredShown) {
    if (mainView)
      emit previewRectChanged(Bool(delayed));
    updateOverlayItems(false);
  } else if (changed) {
    updateOverlayItems(false);
  }
  const bool wasDelayed = previewDelayed;
  previewDelayed = delayed;
  // A timer left running after the delay has ended does no harm, since its slot returns when
  // previewDelayed is false.
  if (delayed && mainView)
    delayTimer.start(int(std::min<int64_t>(remaining, INT_MAX)));
  // Any sync above ran before the flag changed, so a flip needs one of its own.
  if (wasDelayed != delayed)
    syncDependentViews();
}

// Returns true only if setPreviewRect ran. A new rectangle within the current one is ignored
// unless `force` is set, and an identical one unless `reRequestSame` is.
bool PreviewPageView::updateCentredPreviewRect(bool force, bool reRequestSame) {
  if (drawer == nullptr || drawer->source == nullptr)
    return false;
  const QSize image = imageSize();
  // Rounds outward to whole pixels and clips to the image, with inclusive corners: 2.7 to 10.2
  // becomes 2 to 11. An area off the image comes out empty and is rejected below.
  auto pixels = [&](const QRectF &a) {
    const int left = int(std::max(0.0, std::trunc(a.x())));
    const int top = int(std::max(0.0, std::trunc(a.y())));
    const int right = int(std::min(double(image.width() - 1), std::trunc(std::ceil(a.x() + a.width()))));
    const int bottom = int(std::min(double(image.height() - 1), std::trunc(std::ceil(a.y() + a.height()))));
    return QRect(QPoint(left, top), QPoint(right, bottom));
  };
  const QRect A = pixels(visibleImageArea(kCentredMargin));
  const QRect B = pixels(visibleImageArea(0));
  if (A.isEmpty() || B.isEmpty())
    return false;
  QRect R = A;
  bool limit = true;
  int64_t maxPixels = 0;
  previewOptions(limit, maxPixels);
  // Over the limit, the rectangle takes the shape of the visible part B. For 800 x 600 and 100000
  // pixels, the height is the root of 75000, cut to 273, and the width 364, together 99372 pixels.
  if (limit && int64_t(A.width()) * A.height() > maxPixels) {
    const int64_t w = B.width(), h = B.height();
    const double product = std::max(0.0, double(maxPixels) * (double(h) / double(w)));
    int64_t t = std::min(int64_t(std::sqrt(product)), roundHalfUp(kCentredShare * double(h)));
    int64_t c = t * w / h;
    // Rounding the height cap can push the width past its share. For 20 x 10 the height 9.5
    // becomes 10 and the width 20, so the width is set to 19 and the height to 9.
    if (double(c) > kCentredShare * double(w)) {
      c = roundHalfUp(kCentredShare * double(w));
      t = h * c / w;
    }
    // A limit of 0, 1 or below still leaves one pixel to preview.
    c = std::max<int64_t>(1, c);
    t = std::max<int64_t>(1, t);
    if (c != A.width() || t != A.height()) {
      // An odd remainder puts the extra pixel on the right, which keeps the width exactly c.
      const int left = B.left() + int((w - c) / 2);
      const int right = B.right() - int((w - c + 1) / 2);
      const int top = B.top() + int((h - t) / 2);
      R = QRect(QPoint(left, top), QPoint(right, top + int(t) - 1));
    }
  }
  if (R == m_previewRect) {
    if (!reRequestSame)
      return false;
    setPreviewRect(R);
    return true;
  }
  // The preview at hand already covers the area, so no new one is requested.
  if (!force && holds(m_previewRect, R))
    return false;
  setPreviewRect(R);
  return true;
}

// A selection takes precedence. Without one, both flags are set so that even an unchanged
// rectangle is requested again.
void PreviewPageView::refreshPreviewRect() {
  if (drawer == nullptr)
    return;
  if (m_hasSelection)
    setPreviewRect(selection);
  else
    updateCentredPreviewRect(true, true);
}

void PreviewPageView::onDelayedPreviewRequest() {
  if (!previewDelayed || resetPressTime < 0)
    return;
  // Early: the request waits for the next trigger.
  if (clock() - resetPressTime < int64_t(QApplication::doubleClickInterval()))
    return;
  // Cleared before the refresh, so setPreviewRect sees no change of the flag and skips its extra
  // sync.
  previewDelayed = false;
  refreshPreviewRect();
}

void PreviewPageView::onSelectionAboutToBeResetOnLeftPress() {
  resetByPress = true;
  // Start of the waiting time that setPreviewRect and onDelayedPreviewRequest measure.
  resetPressTime = clock();
}

void PreviewPageView::onSelectionMoved() {
  if (!mainView)
    return;
  // Remembered so that onSelectionChanged requests again even when the rectangle ends up the same;
  // listeners have been told to expect it.
  recalculationAnnounced = true;
  emit previewWillNeedToBeRecalculated();
}

void PreviewPageView::onSelectionChanged(Bool inProgress) {
  ZoomSelectView::onSelectionChanged(inProgress);
  selectionFrameItem->setVisible(m_hasSelection);
  selectionFrameItem->setRect(selection);
  // Waits for the end of a drag, so intermediate rectangles cause no requests, and stays out while
  // a source image is being set.
  if (!settingSrcImage && !inProgress) {
    if (m_hasSelection)
      setPreviewRect(selection);
    else
      updateCentredPreviewRect(false, recalculationAnnounced && previewRequested);
  }
  updateOverlayItems(true);
}

void PreviewPageView::onVisibleAreaChanged(Bool panInProgress) {
  ZoomSelectView::onVisibleAreaChanged(panInProgress);
  if (drawer == nullptr)
    return;
  // The preview rectangle follows the selection, not the viewport, so scrolling moves only the
  // overlays.
  if (m_hasSelection) {
    updateOverlayItems(true);
    return;
  }
  if (panInProgress) {
    // The preview does not cover what the pan uncovers: the source alone until the pan ends.
    if (showsPreviewImage()) {
      setUseAlt(false);
      repaintImage();
      syncDependentViews();
    }
  } else if (!updateCentredPreviewRect(drawer->altImage == nullptr || previewRequested, false) &&
             drawer->useAlt != filteredShown) {
    // The old preview again; every scroll step ends here, so only a switch repaints the whole image.
    setUseAlt(filteredShown);
    repaintImage();
    syncDependentViews();
  }
  updateOverlayItems(true);
}

// --- handing over, captions, switches ---

void PreviewPageView::setPreviewImage(const QRect &rect, const Image *preview, const Image *previewFreqImage,
                                      const QString &name) {
  if (drawer == nullptr)
    return;
  // A result counts only if its rectangle is still the current one and the preview is shown. A
  // late result for an earlier rectangle falls through and also discards the preview held.
  if (rect == m_previewRect && filteredShown && preview != nullptr) {
    previewRequested = false;
    drawer->altRect = rect;
    drawer->altImage = preview;
    drawer->altStamp = preview->contentStamp;
    drawer->altFreqImage = previewFreqImage;
    repaintImage();
    variantName = name;
    updateOverlayItems(false);
    // The picture changed under a resting mouse, so the position is read from the system instead
    // of an event.
    updateCursor(true, mapToScene(viewport()->mapFromGlobal(QCursor::pos())));
    syncDependentViews();
    return;
  }
  dropPreviewImage();
  setUseAlt(filteredShown);
  repaintImage();
  syncDependentViews();
  updateOverlayItems(false);
}

void PreviewPageView::setVariantName(const QString &name) {
  if (name == variantName)
    return;
  variantName = name;
  updateOverlayItems(false);
  syncDependentViews();
}

void PreviewPageView::hideFilteredPreview() {
  if (drawer == nullptr)
    return;
  // The preview image stays in the drawer, so showing it again needs no recalculation unless a
  // request is open.
  filteredShown = false;
  setUseAlt(false);
  repaintImage();
  updateOverlayItems(true);
  syncDependentViews();
}

void PreviewPageView::showFilteredPreview() {
  if (drawer == nullptr)
    return;
  // Must precede the refresh: setPreviewRect emits its signal only while this is set, and requests
  // made while hidden were merely noted in previewRequested.
  filteredShown = true;
  setUseAlt(true);
  repaintImage();
  if (previewRequested)
    refreshPreviewRect();
  updateOverlayItems(true);
  syncDependentViews();
}
