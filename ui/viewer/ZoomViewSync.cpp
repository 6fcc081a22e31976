// The zoom view's split-view synchronisation: state, scroll position and centre from the main view.
#include "ui/viewer/ZoomView.h"

#include "engine/foundation/Image.h"
#include "task/ImageWithLevels.h"
#include "ui/viewer/BresenhamDrawer.h"
#include "ui/viewer/OwnDrawGraphicsItem.h"

#include <QCursor>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace {

/// Widget sizes within one pixel of each other.
bool nearEqual(const QWidget *a, const QWidget *b) {
  return std::abs(a->width() - b->width()) <= 1 && std::abs(a->height() - b->height()) <= 1;
}

} // namespace

// Pushes this view's state into its dependents. A view whose own `syncBlock` is raised pushes
// nothing, so two views that list each other do not keep updating one another: while A syncs B, a
// call of this method on B returns at once.
void ZoomView::syncDependentViews() {
  if (syncBlock > 0)
    return;
  // The loop runs over a copy because syncing emits signals, and a slot that adds or removes
  // dependents would otherwise disturb the iteration.
  const QVector<DependentView> copy = dependents;
  for (const DependentView &entry : copy) {
    if (entry.view == nullptr || entry.view->syncBlock > 0)
      continue;
    ++entry.view->syncBlock;
    entry.view->syncStateFrom(this, entry);
    --entry.view->syncBlock;
  }
}

// The order of the steps matters: image and zoom have to match before the scroll step, since
// `syncScrollPosition` gives up when image sizes or zoom indexes differ. `changed` gathers whether
// a repaint is needed, which is then asked for once near the end.
void ZoomView::syncStateFrom(ZoomView *source, const DependentView &entry) {
  if (source == nullptr)
    return;
  bool changed = false;
  // 1. The image and the band image.
  if (entry.syncImage) {
    if (drawer == nullptr && source->drawer != nullptr) {
      setSrcImage(source->drawer->source, source->drawer->mask, source->drawer->maskRect, false);
      changed = true;
    } else if (drawer != nullptr && source->drawer == nullptr) {
      setSrcImage(nullptr, nullptr, QRect(), false);
    } else if (drawer != nullptr && source->drawer != nullptr && drawer->source != source->drawer->source) {
      setSrcImage(source->drawer->source, source->drawer->mask, source->drawer->maskRect, false);
      changed = true;
    }
    // Copied always; a repaint only when it is another image (no repaint when nothing changed).
    if (drawer != nullptr && source->drawer != nullptr) {
      // Compared before the two assignments below, which would otherwise hide the difference.
      changed = changed || freqImage != source->freqImage || drawer->freqImage != source->drawer->freqImage;
      freqImage = source->freqImage;
      drawer->freqImage = source->drawer->freqImage;
    }
  }
  // 2. Levels.
  levelAdjustment = source->levelAdjustment;
  // The call stands left of `||` so that it runs even when `changed` is already true.
  changed = updateDisplayLevels() || changed;
  // 3. Pan state and progress.
  spaceHeld = source->spaceHeld;
  panning = source->panning;
  scrollBarDrags = source->scrollBarDrags;
  if (entry.syncProgress)
    progress = source->progress;
  // 4. Zoom.
  if (zoomIndex != source->zoomIndex) {
    zoomIndex = source->zoomIndex;
    emit zoomIndexChanged(zoomIndex);
    relayout();
  }
  // 5. Scroll position.
  if (!entry.followAnchor || source->hasSelection()) {
    // Unless forced, this waits until the source has stopped resizing. With `followAnchor` set and
    // no selection in the source, the branch below aligns on the anchor instead, or leaves the
    // position alone when the anchor cannot be followed.
    if ((entry.scrollSyncWhenSettled && !source->resizing) || entry.forceScrollSync)
      syncScrollPosition(source, entry.copyScroll ? 0 : 1);
  } else if (source->canFollowAnchor()) {
    syncScrollPosition(source, 2);
  }
  // 6. The preview.
  if (entry.syncImage && drawer != nullptr && source->drawer != nullptr) {
    const BresenhamDrawer &from = *source->drawer;
    const unsigned stamp = from.altImage != nullptr ? from.altImage->contentStamp : 0;
    // The content stamp is compared as well as the pointer, because the same Image object can get
    // new content: same pointer, stamp 7 against a stored 6, still counts as a new preview.
    if (from.altImage != drawer->altImage || from.altRect != drawer->altRect || drawer->altStamp != stamp) {
      drawer->altImage = from.altImage;
      drawer->altRect = from.altImage != nullptr ? from.altRect : QRect();
      drawer->altStamp = stamp;
      // The old band image belonged to the replaced preview; the next check takes over the
      // source's, if it has one.
      drawer->altFreqImage = nullptr;
      changed = true;
    }
    if (from.altFreqImage != drawer->altFreqImage) {
      drawer->altFreqImage = from.altFreqImage;
      changed = true;
    }
    if (imageUpdating != source->imageUpdating) {
      imageUpdating = source->imageUpdating;
      changed = true;
    }
  }
  // 7. The preview switch.
  if (drawer != nullptr && source->drawer != nullptr && drawer->useAlt != source->drawer->useAlt) {
    drawer->useAlt = source->drawer->useAlt;
    emit useAltToggled(drawer->useAlt);
    changed = true;
  }
  if (changed && imageItem != nullptr) {
    imageItem->update();
    updateCaption();
  }
  // 8.
  updateCursor(true, mapToScene(viewport()->mapFromGlobal(QCursor::pos())));
  checkVisibleArea();
}

// Mode 0 copies the scroll values, mode 1 aligns the viewport centres, mode 2 centres this view on
// the source's anchor.
void ZoomView::syncScrollPosition(ZoomView *source, int mode) {
  if (source == nullptr || drawer == nullptr || source->drawer == nullptr || drawer->source == nullptr ||
      source->drawer->source == nullptr)
    return;
  // Scroll values count pixels of the zoomed image, so they compare only at equal image size and
  // zoom index.
  if (drawer->source->width != source->drawer->source->width ||
      drawer->source->height != source->drawer->source->height || zoomIndex != source->zoomIndex)
    return;
  QScrollBar *h = horizontalScrollBar();
  QScrollBar *v = verticalScrollBar();
  if (mode == 0) {
    // This view may scroll less far than the source: a source value of 900 with a maximum of 700
    // here gives 700.
    const int x = std::clamp(source->horizontalScrollBar()->value(), 0, h->maximum());
    const int y = std::clamp(source->verticalScrollBar()->value(), 0, v->maximum());
    if (x != h->value())
      h->setValue(x);
    if (y != v->value())
      v->setValue(y);
    return;
  }
  const QPoint c = syncCentreFrom(source, mode);
  // Views whose sizes differ by at most a pixel use the smallest size among them, so that rounding
  // does not leave them a pixel apart.
  int cw = width(), ch = height();
  for (const DependentView &entry : dependents)
    if (entry.view != nullptr && nearEqual(entry.view, this)) {
      cw = std::min(cw, entry.view->width());
      ch = std::min(ch, entry.view->height());
    }
  // Takes half the visible size off the centre to get the left edge; viewport minus widget width
  // accounts for frame and scroll bar. With cw 800, viewport 781 and width 801 the half is (800 +
  // 781 - 801 - 1) / 2 = 389, so a centre at 1000 scrolls to 611.
  int x = std::clamp(c.x() - (cw + viewport()->width() - width() - 1) / 2, 0, h->maximum());
  int y = std::clamp(c.y() - (ch + viewport()->height() - height() - 1) / 2, 0, v->maximum());
  for (const DependentView &entry : dependents)
    if (entry.view != nullptr && nearEqual(entry.view, this)) {
      // Maximum plus viewport width is the content width, so this caps the value at what the
      // dependent can reach too: 700 + 781 - 785 = 696.
      x = std::min(x, h->maximum() + viewport()->width() - entry.view->viewport()->width());
      y = std::min(y, v->maximum() + viewport()->height() - entry.view->viewport()->height());
    }
  if (x != h->value())
    h->setValue(x);
  if (y != v->value())
    v->setValue(y);
}

// Returns the point to align on in the source's scrolled content. Mode 1 uses the same half-size
// formula as `syncScrollPosition`, so two views of equal size end on equal scroll values.
QPoint ZoomView::syncCentreFrom(ZoomView *source, int mode) {
  QPoint q;
  if (mode == 2) {
    q = source->mapFromScene(source->anchorScenePos);
  } else {
    int cw = source->width(), ch = source->height();
    for (const DependentView &entry : dependents)
      if (entry.view != nullptr && nearEqual(entry.view, source)) {
        cw = std::min(cw, entry.view->width());
        ch = std::min(ch, entry.view->height());
      }
    q = QPoint((cw + source->viewport()->width() - source->width() - 1) / 2,
               (ch + source->viewport()->height() - source->height() - 1) / 2);
  }
  // Positive only when the content is smaller than the viewport and has a margin, which must come
  // off: centre 390, scroll 0 and origin 100 give 290. A negative origin is already covered by the
  // scroll value and counts as 0.
  const QPoint o = source->mapFromScene(QPointF(0, 0));
  return q + QPoint(source->horizontalScrollBar()->value(), source->verticalScrollBar()->value()) -
         QPoint(std::max(0, o.x()), std::max(0, o.y()));
}
