// The profile page's view: the sample area framed in its size class's pen, with a hint box and a warning line.
#include "ui/viewer/ProfilePageView.h"

#include "ui/viewer/OwnDrawGraphicsItem.h"
#include "ui/viewer/ProfilePageHintGraphicsItem.h"
#include "ui/viewer/ZoomViewProgressBar.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QFont>

#include <cmath>

namespace {

// The overlays sit under the caption (6): the progress bar lowest, the frame above it.
constexpr double kProgressBarZ = 2;
constexpr double kHintItemZ = 4;
constexpr int kHintPixelSize = 11;
// A selection larger than every class: a half-transparent red hairline.
const QColor kNoClassColor(255, 15, 15, 127);

} // namespace

ProfilePageView::ProfilePageView(QWidget *parent, bool isMainView)
    : ZoomSelectView(parent, isMainView), outlinePen(QBrush(Qt::black), 1) {
  framePen.setJoinStyle(Qt::MiterJoin);
  outlinePen.setCosmetic(true);
  // Created without a parent, as there is no image item yet; setSrcImage hangs it under the image.
  hintItem = new ProfilePageHintGraphicsItem(nullptr, &m_scene);
  hintItem->setVisible(false);
  hintItem->setPen(framePen);
  hintItem->setBrush(hintBrush);
  QFont font;
  font.setPixelSize(kHintPixelSize);
  hintItem->setFont(font);
  // Without a stylist the progress bar keeps the colours it already has.
  if (ApplicationStylist *stylist = ApplicationStylist::instance()) {
    QColor first, second;
    stylist->profileSelectionColors(first, second);
    progressBar->setColors(first, second);
  }
}

void ProfilePageView::updateOverlayItems(bool showProgress) {
  // Only the progress bar is handled here; the frame depends on selection, classes and colours,
  // and updateFrame is called where those change.
  if (showProgress)
    updateProgressBar(!panning && scrollBarDrags <= 0 && progress != 100, visibleImageArea(0));
}

void ProfilePageView::updateCaption() {
  ZoomSelectView::updateCaption();
  // The item places its text next to the frame in device pixels and has to know the zoom for that.
  hintItem->setScale(currentZoom());
  updateOverlayItems(true);
}

void ProfilePageView::syncStateFrom(ZoomView *source, const DependentView &entry) {
  ZoomSelectView::syncStateFrom(source, entry);
  updateOverlayItems(true);
}

void ProfilePageView::setSrcImage(const Image *src, const Image *mask, const QRect &maskRect, bool keepView) {
  // The base deletes the old image item with its children: the overlays leave it first.
  if (imageItem != nullptr) {
    hintItem->setParentItem(nullptr);
    progressBar->setParentItem(nullptr);
  }
  ZoomSelectView::setSrcImage(src, mask, maskRect, keepView);
  // If there is no new image, both items stay in the scene without a parent until a later call
  // attaches them.
  if (imageItem != nullptr) {
    hintItem->setParentItem(imageItem);
    hintItem->setZValue(kHintItemZ);
    progressBar->setParentItem(imageItem);
    progressBar->setZValue(kProgressBarZ);
  }
  updateOverlayItems(true);
}

QColor ProfilePageView::selectionFrameColor() {
  return framePen.color();
}

bool ProfilePageView::keepsSelectionInView() {
  return false;
}

void ProfilePageView::onSelectionChanged(Bool inProgress) {
  ZoomSelectView::onSelectionChanged(inProgress);
  // Hint box and warning are drawn by this same item, so they disappear with the selection
  // whatever their own flags say. The frame comes last because its class is picked by the new
  // selection's size.
  hintItem->setVisible(m_hasSelection);
  hintItem->setRect(selection);
  updateFrame();
}

void ProfilePageView::addSizeClass(const SizeClass &sizeClass) {
  ZoomSelectView::addSizeClass(sizeClass);
  updateFrame();
}

void ProfilePageView::clearSizeClasses() {
  ZoomSelectView::clearSizeClasses();
  updateFrame();
}

void ProfilePageView::updateFrame() {
  const SizeClass *found = nullptr;
  // The first class that reaches the selection in width or in height is taken: 5×40 matches an
  // 11×11 class through its width. The order in which classes were added therefore decides.
  for (const SizeClass &sizeClass : sizeClasses)
    if (sizeClass.size.width() >= selection.width() || sizeClass.size.height() >= selection.height()) {
      found = &sizeClass;
      break;
    }
  if (found != nullptr) {
    // Automatic placement replaces only the colour; line style and width still come from the
    // class.
    const QColor color = autoPlaced ? frameLightColor : found->frameColor;
    if (framePen.style() == Qt::PenStyle(found->penStyle) && framePen.width() == found->penWidth &&
        framePen.color() == color)
      return;
    framePen.setStyle(Qt::PenStyle(found->penStyle));
    framePen.setWidth(found->penWidth);
    framePen.setColor(color);
    // An automatically placed frame gets its dark outline whether or not the class asks for one.
    if (autoPlaced) {
      outlinePen.setStyle(Qt::SolidLine);
      outlinePen.setColor(frameDarkColor);
    } else if (found->hasOutline) {
      outlinePen.setStyle(Qt::SolidLine);
      outlinePen.setColor(found->outlineColor);
    } else {
      outlinePen.setStyle(Qt::NoPen);
    }
  } else {
    // Reached when the selection exceeds every class in both dimensions, and also while the list
    // is empty. The line is solid, one wide and without outline, even for automatic placement.
    const QColor color = autoPlaced ? frameLightColor : kNoClassColor;
    if (framePen.style() == Qt::SolidLine && framePen.width() == 1 && framePen.color() == color)
      return;
    framePen.setStyle(Qt::SolidLine);
    framePen.setWidth(1);
    framePen.setColor(color);
    outlinePen.setStyle(Qt::NoPen);
  }
  hintItem->setPen(framePen);
  hintItem->setOutlineColor(outlinePen.color());
  // NoPen serves as the "no outline" mark: the colour is passed on regardless, and this flag
  // decides whether it is drawn.
  hintItem->setOutlineEnabled(outlinePen.style() != Qt::NoPen);
}

void ProfilePageView::showHint(const QColor &textColor, const QColor &backgroundColor, const QString &text) {
  // Text and colours are set before the box is switched on, so it doesn't appear with the previous
  // hint's content.
  hintItem->setText(text);
  hintItem->setTextColor(textColor);
  hintItem->setTextBackground(QBrush(backgroundColor));
  hintItem->setTextVisible(true);
}

void ProfilePageView::hideHint() {
  hintItem->setTextVisible(false);
}

void ProfilePageView::showHintWarning(const QColor &color, const QString &text) {
  hintItem->setWarningText(text);
  hintItem->setWarningColor(color);
  // Separate from the hint box's flag: either can be shown without the other, but both need a
  // selection, as the item is hidden without one.
  hintItem->setWarningVisible(true);
}

void ProfilePageView::hideHintWarning() {
  hintItem->setWarningVisible(false);
}

void ProfilePageView::setFrameLightColor(const QColor &color) {
  frameLightColor = color;
  // While the selection is not automatically placed, the frame's colour comes from its class, and
  // the new value waits until a later updateFrame needs it.
  updateFrame();
}

void ProfilePageView::setFrameDarkColor(const QColor &color) {
  frameDarkColor = color;
  updateFrame();
}

void ProfilePageView::putSelection(QPoint p) {
  const QSize image = imageSize();
  // Nothing to put a selection on.
  if (image.isEmpty())
    return;
  int w = putSize.width(), h = putSize.height();
  // One bad dimension discards both: 50×0 gives the largest class's size, not 50 by its height.
  if (w <= 0 || h <= 0)
    largestSizeClass(w, h);
  const QPointF c = mapToScene(p);
  // Half the size is an integer division and the result is cut off: width 51 around 200.5 gives
  // 200.5 − 25 = 175.5, so 175.
  const int left = static_cast<int>(c.x() - w / 2);
  const int top = static_cast<int>(c.y() - h / 2);
  // A size larger than the image shrinks to it only after centring; the clamp then finds the
  // position for the final size.
  if (w >= image.width())
    w = image.width();
  if (h >= image.height())
    h = image.height();
  // Clamped with the size being put, so the area touches the border instead of running past it.
  const QPoint topLeft = clampSelectionTopLeft(QPoint(left, top), QSize(w, h));
  // A drag in progress ends here, so the mouse doesn't go on changing the area just put. Flag and
  // rectangle must both be set before the signal, because onSelectionChanged builds the frame from
  // them.
  dragging = changedInOperation = creating = false;
  m_hasSelection = true;
  selection = QRect(topLeft, QSize(w, h));
  updateCursor(true, c);
  emit selectionChanged(Bool(false));
  syncDependentViews();
}
