// The base of the page toolbars.
#include "ui/widgets/CommonToolbar.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

namespace {

// The row's distance from the right edge and the gap between items.
constexpr int kRightMargin = 8;
constexpr int kItemGap = 2;
// How often a resting tool tip is refreshed.
constexpr int kToolTipRefreshMs = 100;

// Size in layout units; fractions are cut off, so 33 device pixels at ratio 2 count as 16.
QSize logicalSize(const QPixmap &pixmap) {
  const double ratio = pixmap.devicePixelRatio();
  return QSize(static_cast<int>(pixmap.width() / ratio), static_cast<int>(pixmap.height() / ratio));
}

} // namespace

CommonToolbar::CommonToolbar(QWidget *parent) : QWidget(parent), DPICapable(this) {}

QWidget *CommonToolbar::editorForm() const {
  return page != nullptr ? page->editorWindow() : nullptr;
}

ZITask *CommonToolbar::task() const {
  return page != nullptr ? page->currentTask() : nullptr;
}

QWidget *CommonToolbar::buttonsContainer() {
  return nullptr;
}

void CommonToolbar::connectToEditorForm() {
  // Connected by signature string because the form is known only as a QWidget, which does not
  // declare this signal; the name is looked up at run time.
  if (QWidget *form = editorForm())
    connect(form, SIGNAL(controlsStateChanged()), this, SLOT(updateControlsState()));
}

void CommonToolbar::updateControlsState() {}

QPoint CommonToolbar::itemPosition(int index) const {
  int total = 0;
  for (const ToolbarItem &item : items)
    total += logicalSize(item.pixmap).width();
  // Three items 16 wide in a toolbar 200 wide start at 200 - 8 - 48 - 6 + 2 = 140, then 158 and
  // 176, so the last ends at 192. Adding one gap back is needed because n items have n - 1 gaps.
  int x = width() - kRightMargin - total - kItemGap * items.size() + kItemGap;
  for (auto it = items.cbegin(); it != items.cend() && it.key() < index; ++it)
    x += logicalSize(it->pixmap).width() + kItemGap;
  const int itemHeight = items.contains(index) ? logicalSize(items.value(index).pixmap).height() : 0;
  return QPoint(x, static_cast<int>((height() - itemHeight) * 0.5));
}

void CommonToolbar::paintEvent(QPaintEvent *event) {
  QWidget::paintEvent(event);
  if (items.isEmpty())
    return;
  QPainter painter(this);
  for (auto it = items.cbegin(); it != items.cend(); ++it)
    painter.drawPixmap(itemPosition(it.key()), it->pixmap);
}

bool CommonToolbar::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip && !items.isEmpty()) {
    // The hit test uses the live cursor position, while the tip is placed at the position carried
    // by the event.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
      const QRect area(itemPosition(it.key()), logicalSize(it->pixmap));
      if (!area.contains(mouse)) // edges included
        continue;
      const QPoint globalPos = static_cast<QHelpEvent *>(event)->globalPos();
      QToolTip::showText(globalPos, it->toolTip, this);
      lastToolTipPos = globalPos;
      // The toolbar is the timer's context, so a pending refresh is dropped if it is destroyed
      // first.
      QTimer::singleShot(kToolTipRefreshMs, this, &CommonToolbar::onRefreshToolTipTimeout);
      return true;
    }
  }
  return QWidget::event(event);
}

// Posts a new tool tip event that runs through event() again, which shows the item's current text
// and rearms the timer. The cycle ends once the mouse has moved or the tip is hidden.
void CommonToolbar::onRefreshToolTipTimeout() {
  const QPoint cursor = QCursor::pos();
  if (cursor != lastToolTipPos || !QToolTip::isVisible())
    return;
  // The event queue takes ownership of the event, so it must be allocated on the heap.
  QCoreApplication::postEvent(this, new QHelpEvent(QEvent::ToolTip, mapFromGlobal(cursor), cursor));
}
